#include "native/NativeCommands.h"

#include "app/AppInfo.h"
#include "database/Migrations.h"

#include <cstdlib>

namespace halvern::native {

using commands::ArgSpec;

std::string credentialTargetName(std::string_view key)
{
    std::string target(key);
    target += '.';
    target += app::kAppIdentifier;
    return target;
}

std::optional<std::string> readEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

Json hostMetadata(const EnvironmentReader& environment)
{
    auto firstSet = [&](const char* first, const char* second, const char* fallback) {
        if (auto value = environment(first))
            return *value;
        if (auto value = environment(second))
            return *value;
        return std::string(fallback);
    };
    Json metadata = Json::object();
    metadata["os"] = app::kOsName;
    metadata["arch"] = app::kArch;
    metadata["hostname"] = firstSet("COMPUTERNAME", "HOSTNAME", "windows-desktop");
    metadata["username"] = firstSet("USERNAME", "USER", "unknown");
    metadata["appVersion"] = app::kVersion;
    return metadata;
}

Result<Json> appPaths(const IPathResolver& paths)
{
    auto dataDir = paths.appDataDir();
    if (!dataDir)
        return Error::failed("app_data_dir: " + dataDir.error().message);
    auto logDir = paths.appLogDir();
    if (!logDir)
        return Error::failed("app_log_dir: " + logDir.error().message);
    Json result = Json::object();
    result["appDataDir"] = dataDir->string();
    result["appLogDir"] = logDir->string();
    result["databasePath"] = (*dataDir / database::kHalvernDatabaseFile).string();
    return result;
}

void registerNativeCommands(commands::CommandRegistry& registry, EventLoop& loop, const IPathResolver& paths,
    ICredentialStore& credentials)
{
    registry.add("host_metadata", {}, [](const Json&) -> Task<Result<Json>> { co_return hostMetadata(); });

    registry.add("app_paths", {}, [&paths](const Json&) -> Task<Result<Json>> { co_return appPaths(paths); });

    registry.add("secure_store_set", {ArgSpec {"key"}, ArgSpec {"value"}},
        [&loop, &credentials](const Json& args) -> Task<Result<Json>> {
            auto key = args["key"].get<std::string>();
            auto value = args["value"].get<std::string>();
            auto stored = co_await loop.blocking([&] { return credentials.set(key, value); });
            if (!stored)
                co_return stored.error();
            co_return Json(nullptr);
        });

    registry.add("secure_store_get", {ArgSpec {"key"}}, [&loop, &credentials](const Json& args) -> Task<Result<Json>> {
        auto key = args["key"].get<std::string>();
        auto found = co_await loop.blocking([&] { return credentials.get(key); });
        if (!found)
            co_return found.error();
        if (!found.value())
            co_return Json(nullptr);
        co_return Json(*found.value());
    });

    registry.add("secure_store_delete", {ArgSpec {"key"}}, [&loop, &credentials](const Json& args) -> Task<Result<Json>> {
        auto key = args["key"].get<std::string>();
        auto removed = co_await loop.blocking([&] { return credentials.remove(key); });
        if (!removed)
            co_return removed.error();
        co_return Json(nullptr);
    });
}

} // namespace halvern::native
