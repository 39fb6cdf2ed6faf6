#pragma once

#include "base/Task.h"
#include "base/Json.h"
#include "commands/CommandRegistry.h"
#include "module/Module.h"
#include "native/Platform.h"

#include <functional>
#include <optional>
#include <string>

namespace halvern::native {

using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> readEnvironment(const char* name);

// The machine's and the user's names as the operating system keeps them
// (gethostname and the password database), when it answers.
struct SystemNames {
    std::optional<std::string> hostname;
    std::optional<std::string> username;
};
using SystemNamesReader = std::function<SystemNames()>;
SystemNames readSystemNames();

// {os, arch, hostname, username, appVersion}, in that order. The operating
// system's own names come first; the environment is the fallback, because a
// desktop session does not always export HOSTNAME or USER.
Json hostMetadata(const EnvironmentReader& environment = readEnvironment,
    const SystemNamesReader& system = readSystemNames);

// Keys of the credential store that belong to the core (the session and its
// chunks, the app PIN). The page's secure-store commands refuse them.
bool isCoreOwnedSecretKey(std::string_view key);
// {appDataDir, appLogDir, databasePath}, in that order.
Result<Json> appPaths(const IPathResolver& paths);

// The native area: host_metadata, app_paths and the three secure_store_
// commands, under the names the page has always used.
module::Definition module();

} // namespace halvern::native
