/*
 * Builds the "native" command area and the helpers behind it: host metadata, the per-user paths,
 * and a secure store that the page can use only for its own keys. module() returns a definition
 * whose install step resolves the path resolver and the credential store and provides an empty
 * SaveDialogs. It then registers five commands. Each secure-store command checks its key with
 * pageOwnedKey before any store call, and runs that call through loop.blocking. hostMetadata
 * prefers the names the operating system reports, then falls back to environment variables and
 * then to a fixed text.
 */
#include "native/NativeCommands.h"

#include "base/AppInfo.h"
#include "base/EventLoop.h"
#include "database/Migrations.h"
#include "native/SaveDialog.h"

#include <cstdlib>
#include <string_view>

#ifndef _WIN32
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace halvern::native {


// Appends a full stop and the application identifier to the key, so an empty key gives a name that
// starts with the full stop.
std::string credentialTargetName(std::string_view key)
{
    std::string target(key);
    target += '.';
    target += app::kAppIdentifier;
    return target;
}

std::optional<std::string> readEnvironment(const char* name)
{
    // An unset variable gives nullopt. A variable that is set but empty gives an empty string, and
    // firstSet returns that as it stands.
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

SystemNames readSystemNames()
{
    SystemNames names;
#ifndef _WIN32
    // Passing one byte less than the zeroed buffer keeps the last byte as a terminator, even if
    // the name is cut short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        names.hostname = std::string(host);
    // sysconf returns -1 when it knows no limit, and the buffer then falls back to 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r can return 0 with found null when the effective user has no entry, so found is
    // checked as well. Only a non-empty name is kept.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name
        && found->pw_name[0] != '\0')
        names.username = std::string(found->pw_name);
#endif
    // On Windows both names stay empty, so hostMetadata falls back to the environment.
    return names;
}

bool isCoreOwnedSecretKey(std::string_view key)
{
    // The session vault keeps "identity.session.v1" and its chunks
    // ("identity.session.v1.<generation>.<n>"); the PIN lives under "security.".
    for (std::string_view prefix : {std::string_view("identity."), std::string_view("security.")}) {
        // The full stop is part of each prefix, so "identity.session.v1.3.0" is refused while
        // "identityX" and a bare "security" are allowed.
        if (key.starts_with(prefix))
            return true;
    }
    return false;
}

Json hostMetadata(const EnvironmentReader& environment, const SystemNamesReader& system)
{
    auto names = system();
    // The order is the OS name if it is non-empty, then the first variable, then the second, then
    // the fallback. For example, with no OS username and USERNAME unset, the value of USER is
    // used.
    auto firstSet = [&](const std::optional<std::string>& own, const char* first, const char* second,
                        const char* fallback) {
        if (own && !own->empty())
            return *own;
        if (auto value = environment(first))
            return *value;
        if (auto value = environment(second))
            return *value;
        return std::string(fallback);
    };
    Json metadata = Json::object();
    metadata["os"] = app::kOsName;
    metadata["arch"] = app::kArch;
    metadata["hostname"] = firstSet(names.hostname, "COMPUTERNAME", "HOSTNAME", "windows-desktop");
    metadata["username"] = firstSet(names.username, "USERNAME", "USER", "unknown");
    metadata["appVersion"] = app::kVersion;
    return metadata;
}

Result<Json> appPaths(const IPathResolver& paths)
{
    auto dataDir = paths.appDataDir();
    // A data-dir failure returns before the log dir is asked, and each error keeps its source as a
    // prefix.
    if (!dataDir)
        return Error::failed("app_data_dir: " + dataDir.error().message);
    auto logDir = paths.appLogDir();
    if (!logDir)
        return Error::failed("app_log_dir: " + logDir.error().message);
    Json result = Json::object();
    result["appDataDir"] = dataDir->string();
    result["appLogDir"] = logDir->string();
    // The database path is only joined to the data dir. Nothing is created or checked on disk.
    result["databasePath"] = (*dataDir / database::kHalvernDatabaseFile).string();
    return result;
}

namespace native_detail {
Result<std::string> pageOwnedKey(const Json& args)
{
    // The key is validated in a fixed order: empty keys get invalidArgument, then
    // application-owned keys get permission.
    auto key = args["key"].get<std::string>();
    if (key.empty())
        return Error::invalidArgument("secure_store: `key` must not be empty");
    if (isCoreOwnedSecretKey(key))
        return Error::permission("secure_store: the key \"" + key
            + "\" belongs to the application and cannot be read or changed from here");
    return key;
}
} // namespace native_detail

using native_detail::pageOwnedKey;

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::required;
    auto hostMetadataType = Type::object({required("os", Type::text()), required("arch", Type::text()),
        required("hostname", Type::text()), required("username", Type::text()), required("appVersion", Type::text())})
                                .named("HostMetadata", "This machine and this build.");
    auto appPathsType = Type::object({required("appDataDir", Type::text()), required("appLogDir", Type::text()),
        required("databasePath", Type::text())})
                            .named("AppPaths", "The per-user folders and the database file.");
    // This one field spec is shared by all three secure_store_ commands, so its description
    // reaches the page for each of them.
    auto key = required("key", Type::text(), "The page's own key; the application's keys are refused.");

    module::Definition definition;
    definition.area = "native";
    definition.needs = {module::ServiceKey::of<IPathResolver>("native::IPathResolver"),
        module::ServiceKey::of<ICredentialStore>("native::ICredentialStore")};
    // The window's save dialog; installed by the host when it has a window.
    definition.provides = {module::ServiceKey::of<SaveDialogs>("native::SaveDialogs")};
    definition.ownCommandNames = {"host_metadata", "app_paths", "secure_store_set", "secure_store_get", "secure_store_delete"};
    // The types are captured by value because install runs after module() returns. The command
    // lambdas capture the services that context hands out, not locals of this lambda.
    definition.install = [=](module::ModuleContext& context) {
        auto& loop = context.loop();
        auto& paths = context.need<IPathResolver>();
        auto& credentials = context.need<ICredentialStore>();
        auto& commands = context.commands();
        // No chooser is installed here, so available() stays false until the host installs one.
        context.provide(std::make_unique<SaveDialogs>());

        commands.add(CommandSpec {"host_metadata", Type::object({}), hostMetadataType},
            [](const Json&) -> Task<Result<Json>> { co_return hostMetadata(); });

        commands.add(CommandSpec {"app_paths", Type::object({}), appPathsType},
            [&paths](const Json&) -> Task<Result<Json>> { co_return appPaths(paths); });

        commands.add(CommandSpec {"secure_store_set", Type::object({key, required("value", Type::text())}), Type::null()},
            [&loop, &credentials](const Json& args) -> Task<Result<Json>> {
                // A refused key ends the command with its error before the store is touched.
                auto key = HALVERN_CO_TRY(pageOwnedKey(args));
                auto value = args["value"].get<std::string>();
                // The blocking lambda captures key and value by reference. They stay valid because
                // the coroutine frame lives across the co_await.
                HALVERN_CO_TRY(co_await loop.blocking([&] { return credentials.set(key, value); }));
                co_return Json(nullptr);
            });

        commands.add(CommandSpec {"secure_store_get", Type::object({key}), Type::text().orNull()},
            [&loop, &credentials](const Json& args) -> Task<Result<Json>> {
                auto key = HALVERN_CO_TRY(pageOwnedKey(args));
                auto found = HALVERN_CO_TRY(co_await loop.blocking([&] { return credentials.get(key); }));
                // A missing entry is not an error. It becomes JSON null, which matches the
                // text-or-null result type.
                if (!found)
                    co_return Json(nullptr);
                co_return Json(*found);
            });

        commands.add(CommandSpec {"secure_store_delete", Type::object({key}), Type::null()},
            [&loop, &credentials](const Json& args) -> Task<Result<Json>> {
                auto key = HALVERN_CO_TRY(pageOwnedKey(args));
                // Removing a key that has no entry succeeds, so this delete can be repeated.
                HALVERN_CO_TRY(co_await loop.blocking([&] { return credentials.remove(key); }));
                co_return Json(nullptr);
            });
    };
    return definition;
}

} // namespace halvern::native
