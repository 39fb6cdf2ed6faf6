#pragma once

#include "base/EventLoop.h"
#include "base/Json.h"
#include "commands/CommandRegistry.h"
#include "native/Platform.h"

#include <functional>
#include <optional>
#include <string>

namespace halvern::native {

using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> readEnvironment(const char* name);

// {os, arch, hostname, username, appVersion}, in that order.
Json hostMetadata(const EnvironmentReader& environment = readEnvironment);
// {appDataDir, appLogDir, databasePath}, in that order.
Result<Json> appPaths(const IPathResolver& paths);

// Registers host_metadata, app_paths and the three secure_store_ commands.
void registerNativeCommands(commands::CommandRegistry& registry, EventLoop& loop, const IPathResolver& paths,
    ICredentialStore& credentials);

} // namespace halvern::native
