// The reference platform's sync API over real HTTP on loopback:
// - push round trips: one operation per request on a kept-alive connection,
//   as the desktop client pushes its queue (items/s = pushes per second);
// - pull throughput: pages of 200 operations read from the start of a log of
//   10,000 and decoded into PulledOperation (items/s = operations per second);
// - pull and apply: the sync engine restoring the same 10,000 operations into
//   a fresh local database through the platform transport (items/s =
//   operations applied per second).

#include "base/Clock.h"
#include "app/Application.h"
#include "base/EventLoop.h"
#include "server/Admin.h"
#include "server/PlatformConfig.h"
#include "server/PlatformServer.h"
#include "server/sync/SqliteSyncStore.h"
#include "sync/Checksum.h"
#include "sync/SyncRecords.h"
#include "sync/SyncEngine.h"
#include "sync/PlatformSyncTransport.h"
#include "support/MigratedDatabase.h"
#include "http/HttpClient.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace halvern;

namespace {

namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// The seeded demo account is given this password, and the constructor signs in with it, so the two
// must stay the same.
constexpr const char* kPassword = "bench-password-1";
// ensurePullLog pushes kPullLogSize / 100 batches of 100 and sets pullEnd from the full count, so
// this must stay a multiple of 100.
constexpr int kPullLogSize = 10000;

// One kept-alive HTTP connection to the server.
class Client {
public:
    // m_context is declared before m_socket, so it already exists when the socket is built on it;
    // the connect blocks and throws if nothing listens on the port.
    explicit Client(unsigned short port) : m_socket(m_context), m_port(port)
    {
        m_socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    }

    // Sends one request and blocks for its response on the same connection. An empty token or
    // device leaves that header out, and a null body sends no body. Any status of 300 or more
    // throws with the status, target and body, so callers only ever get the parsed body of a
    // success.
    Json send(bhttp::verb verb, const std::string& target, const Json* body, const std::string& token,
        const std::string& device)
    {
        // 11 is HTTP/1.1, which keeps the connection open by default.
        bhttp::request<bhttp::string_body> request {verb, target, 11};
        request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(m_port));
        if (!token.empty())
            request.set(bhttp::field::authorization, "Bearer " + token);
        if (!device.empty())
            request.set("x-device-id", device);
        if (body) {
            request.set(bhttp::field::content_type, "application/json");
            request.body() = dumpJson(*body);
        }
        // Sets Content-Length from the body, so the server can find where each request ends on the
        // reused connection.
        request.prepare_payload();
        bhttp::write(m_socket, request);
        bhttp::response<bhttp::string_body> response;
        // m_buffer outlives the call, so bytes read past one response are kept for the next read.
        bhttp::read(m_socket, m_buffer, response);
        if (response.result_int() >= 300)
            throw std::runtime_error(fmt::format("{} {}: {}", response.result_int(), target, response.body()));
        return Json::parse(response.body());
    }

private:
    boost::asio::io_context m_context;
    tcp::socket m_socket;
    boost::beast::flat_buffer m_buffer;
    unsigned short m_port;
};

// The platform over a throw-away data folder, serving on its own thread,
// with a signed-in builder and a registered device.
class BenchPlatform {
public:
    // The pid in the folder name keeps benchmark processes that run at the same time on separate
    // databases.
    BenchPlatform()
        : m_dir(std::filesystem::temp_directory_path() / ("halvern-bench-sync-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_dir);
        // Each setup step calls .value(), so a failure stops construction instead of leaving a
        // half-built platform to benchmark.
        auto config = server::loadOrCreateConfig(m_dir).value();
        // An hour-long access token lets the single token from login last through every benchmark.
        config.accessTokenLifetime = std::chrono::hours(1);
        m_identity = std::move(server::IdentityStore::open(m_dir / server::kIdentityDatabaseFile).value());
        server::seedDemo(*m_identity, std::string(kPassword)).value();
        m_sync = std::move(server::SqliteSyncStore::open(m_dir / server::kSyncDatabaseFile).value());
        m_server = std::make_unique<server::PlatformServer>(m_loop, *m_identity, *m_sync, m_clock, config);
        // Port 0 lets the system choose a free port; listen returns the one it chose.
        m_port = m_server->listen("127.0.0.1", 0).value();
        // The server answers on m_loop, so this thread must be running before the blocking login
        // below or that call would never be answered.
        m_thread = std::thread([this] { m_loop.run(); });

        // Signs in and registers kDevice, which every later request names in x-device-id.
        Client client(m_port);
        Json login {{"email", "marco.feeney@example.com"}, {"password", kPassword}, {"client_id", config.clientId}};
        auto tokens = client.send(bhttp::verb::post, "/auth/login", &login, "", "");
        token = tokens["access_token"].get<std::string>();
        userId = tokens["user"]["id"].get<std::string>();
        Json device {{"device_id", kDevice}, {"hostname", "bench"}, {"device_name", "Bench"}};
        client.send(bhttp::verb::post, "/api/devices/register", &device, token, kDevice);
    }

    // Stops and joins the loop thread before the server and stores are destroyed, and the server
    // goes before the stores it was built on. The data folder is removed last, and errors are
    // ignored.
    ~BenchPlatform()
    {
        m_loop.stop();
        m_thread.join();
        m_server.reset();
        m_sync.reset();
        m_identity.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    unsigned short port() const { return m_port; }

    // A create-note operation for the signed-in user and kDevice, stamped with the current time.
    sync::SyncOperationEnvelope envelope(const std::string& operationId, const std::string& entityId)
    {
        sync::SyncOperationEnvelope env;
        env.operationId = operationId;
        env.organizationId = "org-example";
        env.userId = userId;
        env.deviceId = kDevice;
        env.entityType = "note";
        env.entityId = entityId;
        env.operationType = sync::SyncOperation::Create;
        env.timestamp = m_clock.now();
        env.payload = Json {{"id", entityId}, {"entityType", "NOTE"}, {"entityId", entityId},
            {"name", "Site note " + entityId},
            {"data", {{"text", "Slab poured on level 2; formwork stripped on the east side."}, {"projectId", "prj-1"}}}};
        // The checksum is computed over the finished payload, so any change to the payload has to
        // come before this line.
        env.checksum = sync::checksumPayload(env.payload);
        return env;
    }

    // The log the pull benchmarks read: 10,000 operations pushed in batches of 100.
    void ensurePullLog(Client& client)
    {
        // The log is written once per process: pullEnd stays 0 until it exists, and the shared
        // platform keeps it for every later pull benchmark.
        if (pullEnd != 0)
            return;
        auto status = client.send(bhttp::verb::get, "/api/sync/status", nullptr, token, kDevice);
        // The log starts at the server's current cursor, so operations pushed before it, such as
        // the push benchmark's, fall before pullStart.
        pullStart = std::stoll(status["server_cursor"].get<std::string>());
        for (int batch = 0; batch < kPullLogSize / 100; ++batch) {
            Json operations = Json::array();
            for (int i = 0; i < 100; ++i) {
                // Zero-padded batch and index, for example batch 3, item 7 gives
                // bench-pull-0003-007, so all 10,000 ids differ.
                auto id = fmt::format("bench-pull-{:04}-{:03}", batch, i);
                operations.push_back(envelope(id, id).toJson());
            }
            Json body {{"operations", std::move(operations)}};
            client.send(bhttp::verb::post, "/api/sync/push", &body, token, kDevice);
        }
        // pullEnd assumes the cursor moves by one for each operation pushed; the pull benchmarks
        // stop once they reach it.
        pullEnd = pullStart + kPullLogSize;
    }

    static constexpr const char* kDevice = "bench-device";
    std::string token;
    std::string userId;
    std::int64_t pullStart = 0;
    std::int64_t pullEnd = 0;

private:
    std::filesystem::path m_dir;
    SystemClock m_clock;
    EventLoop m_loop;
    std::unique_ptr<server::IdentityStore> m_identity;
    std::unique_ptr<server::SqliteSyncStore> m_sync;
    std::unique_ptr<server::PlatformServer> m_server;
    std::thread m_thread;
    unsigned short m_port = 0;
};

// A function-local static is built on first use by whichever benchmark runs first and destroyed at
// exit. Every benchmark shares its server, token and log.
BenchPlatform& platform()
{
    static BenchPlatform instance;
    return instance;
}

void BM_PushRoundTrip(benchmark::State& state)
{
    auto& bench = platform();
    Client client(bench.port());
    // Static, so the counter keeps climbing across the repeated calls the benchmark library makes
    // to this function and every push gets a new id.
    static int next = 0;
    for (auto _ : state) {
        auto id = fmt::format("bench-push-{:08}", next++);
        Json body {{"operations", Json::array({bench.envelope(id, id).toJson()})}};
        auto answer = client.send(bhttp::verb::post, "/api/sync/push", &body, bench.token, BenchPlatform::kDevice);
        if (answer["results"][0]["status"] != "APPLIED")
            state.SkipWithError("the push was not applied");
    }
    // One push per iteration, so items per second is pushes per second.
    state.SetItemsProcessed(state.iterations());
}
// Real time, because most of each push is spent waiting on the server thread rather than on this
// thread's CPU.
BENCHMARK(BM_PushRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PullThroughput(benchmark::State& state)
{
    auto& bench = platform();
    Client client(bench.port());
    bench.ensurePullLog(client);
    std::int64_t decoded = 0;
    for (auto _ : state) {
        // Every iteration reads the whole log from its start: 10,000 operations at 200 per page is
        // 50 requests.
        std::string cursor = std::to_string(bench.pullStart);
        for (;;) {
            auto page = sync::PullResult::fromJson(client.send(bhttp::verb::get,
                "/api/sync/pull?limit=200&cursor=" + cursor, nullptr, bench.token, BenchPlatform::kDevice));
            if (!page) {
                state.SkipWithError("a page could not be decoded");
                return;
            }
            decoded += static_cast<std::int64_t>(page->operations.size());
            cursor = page->syncToken;
            // Stops when the server reports no more pages or the cursor reaches pullEnd, so
            // operations pushed after the log are never counted.
            if (!page->hasMore || std::stoll(cursor) >= bench.pullEnd)
                break;
        }
    }
    // decoded sums over all iterations, so items per second is operations decoded per second.
    state.SetItemsProcessed(decoded);
}
BENCHMARK(BM_PullThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// A second desktop restoring the log: every page fetched, scope-checked,
// applied to its module records, recorded in its history and acknowledged.
void BM_PullAndApply(benchmark::State& state)
{
    auto& bench = platform();
    {
        // Registers a second device, so the engine pulls as another desktop would. The block scope
        // closes this connection before the loop starts.
        Client client(bench.port());
        bench.ensurePullLog(client);
        Json device {{"device_id", "bench-restore"}, {"hostname", "bench"}, {"device_name", "Bench restore"}};
        client.send(bhttp::verb::post, "/api/devices/register", &device, bench.token, "bench-restore");
    }
    // The engine gets its own event loop and thread, separate from the platform's server loop.
    EventLoop loop;
    std::thread thread([&loop] { loop.run(); });
    http::HttpClient http;
    std::int64_t applied = 0;
    for (auto _ : state) {
        // The fresh database and engine are built with timing paused, so each iteration times only
        // the pull of the log.
        state.PauseTiming();
        auto db = std::make_unique<test::MigratedDatabase>();
        // Start at the benchmark's log rather than at whatever earlier pushes left.
        db->repositories().settings.set(sync::SyncEngine::kPullCursorKey, std::to_string(bench.pullStart)).value();
        sync::ChangeQueue queue;
        sync::SyncEngineOptions options;
        options.kinds = &app::recordKinds();
        options.repositories = [&db]() -> Result<database::Repositories*> { return &db->repositories(); };
        options.transport = [&]() -> std::shared_ptr<sync::ISyncTransport> {
            return std::make_shared<sync::PlatformSyncTransport>(
                http, [&] { return "http://127.0.0.1:" + std::to_string(bench.port()); },
                [&]() -> Task<std::optional<std::string>> { co_return bench.token; },
                [&] { return std::optional<sync::SyncContext>({"org-example", bench.userId, "bench-restore"}); },
                db->clock);
        };
        options.isOnline = [] { return true; };
        options.getDeviceId = [] { return std::optional<std::string>("bench-restore"); };
        options.session = [&] { return sync::SyncSessionIdentity {bench.userId, {"builder"}}; };
        sync::SyncEngine engine(loop, queue, db->clock, std::move(options));
        state.ResumeTiming();

        // runSync blocks until the whole pull has finished on the engine's loop.
        auto outcome = loop.runSync(engine.pull("bench-restore"));
        if (!outcome) {
            state.SkipWithError(outcome.error().message.c_str());
            // Breaking out still reaches the stop and join below, so the local loop's thread is
            // never left running.
            break;
        }
        applied += outcome->pulled;
        state.PauseTiming();
        // Tearing down the database is also kept out of the timing.
        db.reset();
        state.ResumeTiming();
    }
    // The thread holds a reference to the local loop, so the loop is stopped and the thread joined
    // before either goes out of scope.
    loop.stop();
    thread.join();
    state.SetItemsProcessed(applied);
}
BENCHMARK(BM_PullAndApply)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
