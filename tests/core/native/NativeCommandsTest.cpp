/*
 * Checks three native helpers: host metadata built from an injected environment lookup and a
 * system-name source, the test for secret-store keys reserved to the core, and the joining of
 * application paths from a path resolver. Each input is injected through lambdas or a fixed
 * resolver, so results do not depend on the machine, except in the second metadata test, which
 * reads the real host name on purpose.
 */
#include "TestSupport.h"

#include "native/NativeCommands.h"

#include <gtest/gtest.h>

#include <map>

#include <unistd.h>

using namespace halvern;
using namespace halvern::native;

TEST(HostMetadata, FollowsTheEnvironmentFallbacksInKeyOrder)
{
    // One row per scenario: the names the operating system reports, the environment variables
    // visible, and the hostname and username the metadata must end up with.
    struct Case {
        SystemNames system;
        std::map<std::string, std::string> environment;
        const char* hostname;
        const char* username;
    };
    // The operating system's own names win over the environment, which a
    // desktop session often does not export at all.
    const Case cases[] = {
        {{"site-laptop", "dana"}, {{"COMPUTERNAME", "SITE-PC"}, {"USER", "d"}}, "site-laptop", "dana"},
        {{"site-laptop", std::nullopt}, {{"USER", "d"}}, "site-laptop", "d"},
        {{}, {{"COMPUTERNAME", "SITE-PC"}, {"HOSTNAME", "box"}, {"USERNAME", "dana"}, {"USER", "d"}}, "SITE-PC", "dana"},
        {{}, {{"HOSTNAME", "box"}, {"USER", "d"}}, "box", "d"},
        {{}, {}, "windows-desktop", "unknown"},
    };
    for (const auto& c : cases) {
        auto metadata = hostMetadata(
            [&](const char* name) -> std::optional<std::string> {
                auto it = c.environment.find(name);
                if (it == c.environment.end())
                    return std::nullopt;
                return it->second;
            },
            [&] { return c.system; });
        // In the third case the system gives nothing, so COMPUTERNAME is taken before HOSTNAME and
        // USERNAME before USER; with nothing at all, both fall back to fixed defaults.
        EXPECT_EQ(metadata["hostname"], c.hostname);
        EXPECT_EQ(metadata["username"], c.username);
        std::vector<std::string> keys;
        for (const auto& [key, value] : metadata.items())
            keys.push_back(key);
        // The key order is asserted as well as the values, so new keys or reordering break this
        // check.
        EXPECT_EQ(keys, (std::vector<std::string> {"os", "arch", "hostname", "username", "appVersion"}));
        EXPECT_EQ(metadata["appVersion"], "1.0.9");
    }
}

TEST(HostMetadata, ReadsThisMachinesOwnNamesWithoutTheEnvironment)
{
    // With no system-name source passed, the machine's own names are expected; the environment
    // answers nothing, so the hostname can only come from the operating system.
    auto metadata = hostMetadata([](const char*) -> std::optional<std::string> { return std::nullopt; });
    char host[256] = {};
    // Passing one byte less than the zeroed buffer keeps a final terminator even if gethostname
    // truncates.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(metadata["hostname"], std::string(host));
    // The account name differs per machine, so only the fallback is ruled out.
    EXPECT_NE(metadata["username"], "unknown");
}

TEST(SecureStoreKeys, TheCoresOwnKeysAreSetApart)
{
    for (const char* key : {"identity.session.v1", "identity.session.v1.g1.0", "security.pin.hash", "security.pin.salt"})
        EXPECT_TRUE(isCoreOwnedSecretKey(key)) << key;
    // Near misses must fail: a bare prefix, the key after another segment, and the words joined
    // without a dot.
    for (const char* key : {"ui.draft", "identity", "my.identity.session", "securitypin"})
        EXPECT_FALSE(isCoreOwnedSecretKey(key)) << key;
}

namespace {
// Returns the given results unchanged, so each resolver can be made to succeed or fail
// independently.
struct FixedPaths final : IPathResolver {
    FixedPaths(Result<std::filesystem::path> d, Result<std::filesystem::path> l) : data(std::move(d)), logs(std::move(l)) {}
    Result<std::filesystem::path> data;
    Result<std::filesystem::path> logs;
    Result<std::filesystem::path> appDataDir() const override { return data; }
    Result<std::filesystem::path> appLogDir() const override { return logs; }
};
} // namespace

TEST(AppPaths, JoinsTheDatabaseAndPrefixesResolverErrors)
{
    FixedPaths good {std::filesystem::path("/d"), std::filesystem::path("/d/logs")};
    auto paths = appPaths(good);
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(paths->dump(), R"({"appDataDir":"/d","appLogDir":"/d/logs","databasePath":"/d/halvern.db"})");

    FixedPaths noData {Error::failed("no home"), std::filesystem::path("/d/logs")};
    // Each resolver failure is prefixed with the call that failed, and the data directory is
    // checked before the log directory.
    EXPECT_EQ(appPaths(noData).error().message, "app_data_dir: no home");
    FixedPaths noLogs {std::filesystem::path("/d"), Error::failed("no home")};
    EXPECT_EQ(appPaths(noLogs).error().message, "app_log_dir: no home");
}
