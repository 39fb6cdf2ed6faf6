#pragma once

#include "TestSupport.h"
#include "base/Clock.h"
#include "base/EventLoop.h"
#include "base/Json.h"
#include "database/Database.h"
#include "server/PlatformConfig.h"
#include "server/PlatformServer.h"
#include "server/identity/IdentityStore.h"
#include "server/sync/SqliteSyncStore.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvern::server::harness {

// The real server on 127.0.0.1 and a free port, with its own loop on its own
// thread, over the identity and sync databases in the given folder, reading
// the time from the clock (which must outlive it).
class RunningPlatform {
public:
    RunningPlatform(const std::filesystem::path& dataDir, PlatformConfig config, const Clock& clock);
    ~RunningPlatform();

    unsigned short port() const { return m_port; }

private:
    EventLoop m_loop;
    std::unique_ptr<IdentityStore> m_store;
    std::unique_ptr<SqliteSyncStore> m_sync;
    std::unique_ptr<TelemetryStore> m_telemetry;
    std::unique_ptr<PlatformServer> m_server;
    std::thread m_thread;
    unsigned short m_port = 0;
};

// The password of every demo account a DemoPlatform seeds.
inline constexpr const char* kDemoPassword = "correct-horse-battery";

// The reference platform on a free loopback port over a data folder of its
// own: a fresh configuration and the demo workspaces and users, all with
// kDemoPassword. Password hashing is slow by design, so tests make do with
// these accounts and whatever `seedMore` adds before the server starts. The
// server reads the system clock unless a clock (outliving the platform) is given.
class DemoPlatform {
public:
    explicit DemoPlatform(std::chrono::seconds accessTokenLifetime = std::chrono::seconds(900),
        std::function<void(IdentityStore&)> seedMore = {}, const Clock* clock = nullptr);

    // Both stay the same after stop(), when nothing answers there any more.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    unsigned short port() const { return m_port; }
    const PlatformConfig& config() const { return m_config; }
    const std::filesystem::path& dataDir() const { return m_dir.path(); }

    // Rows of the identity database, read over a second connection while the
    // server runs; a query that fails fails the test and yields no rows.
    std::vector<Json> rows(std::string sql, database::Params params = {});
    // The same for the sync database.
    std::vector<Json> syncRows(std::string sql, database::Params params = {});
    // The same for the usage statistics received.
    std::vector<Json> telemetryRows(std::string sql, database::Params params = {});

    // Stops answering: the port closes, as when the service is unreachable.
    void stop() { m_platform.reset(); }
    // Starts again over the same folder, as the next launch of the server
    // would, with the given configuration.
    void start(PlatformConfig config);

private:
    test::TempDir m_dir;
    SystemClock m_systemClock;
    const Clock* m_clock = nullptr;
    PlatformConfig m_config;
    std::unique_ptr<RunningPlatform> m_platform;
    unsigned short m_port = 0;
};

struct HttpAnswer {

    int status = 0;
    Json body;         // null when the body is empty or not JSON
    std::string text;  // the body as received
    std::string contentType;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request over a fresh connection, as a plain HTTP client would send it.
// A body that is a JSON string is sent as its bare text (for bodies that are
// not JSON at all).
HttpAnswer send(unsigned short port, std::string method, std::string target, std::optional<Json> body = std::nullopt,
    std::string bearer = {}, Headers headers = {});

inline HttpAnswer get(unsigned short port, std::string target, std::string bearer = {})
{
    return send(port, "GET", std::move(target), std::nullopt, std::move(bearer));
}

inline HttpAnswer post(unsigned short port, std::string target, Json body, std::string bearer = {})
{
    return send(port, "POST", std::move(target), std::move(body), std::move(bearer));
}

// The same with the bearer token as it came in a JSON answer.
inline HttpAnswer get(unsigned short port, std::string target, const Json& bearer)
{
    return get(port, std::move(target), bearer.get<std::string>());
}

inline HttpAnswer post(unsigned short port, std::string target, Json body, const Json& bearer)
{
    return post(port, std::move(target), std::move(body), bearer.get<std::string>());
}

} // namespace halvern::server::harness
