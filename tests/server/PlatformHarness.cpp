/*
 * Starts the real platform server inside a test process and sends it HTTP requests.
 * RunningPlatform opens the identity, sync and telemetry stores in a data folder and hands them to
 * a PlatformServer on a loopback port the system picks. It then runs the event loop on a thread of
 * its own until it is destroyed. DemoPlatform prepares that folder first, loading or creating the
 * configuration and seeding the demo accounts over a short-lived connection, and can stop and
 * restart the server over the same files. The row readers open their own connections beside the
 * running server, and send makes one blocking HTTP/1.1 exchange per fresh connection.
 */
#include "server/PlatformHarness.h"

#include "server/Admin.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <stdexcept>

namespace halvern::server::harness {

namespace harness_detail {
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;
} // namespace harness_detail

RunningPlatform::RunningPlatform(const std::filesystem::path& dataDir, PlatformConfig config, const Clock& clock)
{
    // Each failed open throws before the loop thread exists, so the stores opened so far are
    // closed by their member destructors and no thread is left to join.
    auto store = IdentityStore::open(dataDir / kIdentityDatabaseFile);
    if (!store)
        throw std::runtime_error("identity store: " + store.error().message);
    m_store = std::move(*store);
    auto sync = SqliteSyncStore::open(dataDir / kSyncDatabaseFile);
    if (!sync)
        throw std::runtime_error("sync store: " + sync.error().message);
    m_sync = std::move(*sync);
    auto telemetry = TelemetryStore::open(dataDir / kTelemetryDatabaseFile, clock);
    if (!telemetry)
        throw std::runtime_error("telemetry store: " + telemetry.error().message);
    m_telemetry = std::move(*telemetry);
    // The server is given references to the stores, which is why the destructor releases the
    // server before any of them.
    m_server = std::make_unique<PlatformServer>(m_loop, *m_store, *m_sync, clock, std::move(config));
    m_server->setTelemetryStore(m_telemetry.get());
    // Port 0 lets the system choose a free port; listen answers the port actually bound, which
    // port() then reports.
    auto listening = m_server->listen("127.0.0.1", 0);
    if (!listening)
        throw std::runtime_error(listening.error().message);
    m_port = *listening;
    // The loop thread starts last, once every object its handlers can reach has been built.
    m_thread = std::thread([this] { m_loop.run(); });
}

RunningPlatform::~RunningPlatform()
{
    // The loop's thread ends before the server and the store go, so no
    // handler can touch them half-destroyed; the loop itself goes last.
    m_loop.stop();
    // stop() makes run() return, and join waits for that, so nothing runs on the loop while the
    // members below are released.
    m_thread.join();
    m_server.reset();
    m_sync.reset();
    m_telemetry.reset();
    m_store.reset();
}

DemoPlatform::DemoPlatform(std::chrono::seconds accessTokenLifetime, std::function<void(IdentityStore&)> seedMore,
    const Clock* clock)
    : m_clock(clock ? clock : &m_systemClock)
{
    // The lifetime passed in replaces whatever the loaded configuration held, so a DemoPlatform
    // built with the default issues access tokens lasting 900 seconds.
    auto loaded = loadOrCreateConfig(m_dir.path());
    if (!loaded)
        throw std::runtime_error("platform configuration: " + loaded.error().message);
    auto config = std::move(*loaded);
    config.accessTokenLifetime = accessTokenLifetime;
    {
        // The server opens the store itself; this connection closes first.
        auto store = IdentityStore::open(m_dir / kIdentityDatabaseFile);
        if (!store)
            throw std::runtime_error("identity store: " + store.error().message);
        auto seeded = seedDemo(**store, std::string(kDemoPassword));
        if (!seeded)
            throw std::runtime_error("demo accounts: " + seeded.error().message);
        // seedMore runs before start, so anything it adds is already in the database when the
        // server opens its own connection.
        if (seedMore)
            seedMore(**store);
    }
    start(std::move(config));
}

void DemoPlatform::start(PlatformConfig config)
{
    // The previous server is torn down before the new one opens the same files, which closes its
    // port; the new server may bind a different port, so m_port is read again.
    m_platform.reset();
    m_config = std::move(config);
    // m_config is passed as an lvalue into a by-value parameter, so the server gets a copy and
    // config() keeps answering what was started.
    m_platform = std::make_unique<RunningPlatform>(m_dir.path(), m_config, *m_clock);
    m_port = m_platform->port();
}

namespace harness_detail {

// Opens a fresh connection on each call. ADD_FAILURE is non-fatal: the test keeps running with an
// empty result, so a later size or content check fails as well.
std::vector<Json> rowsOf(const std::filesystem::path& file, const std::string& sql, const database::Params& params)
{
    auto db = database::Database::open(file);
    if (!db) {
        ADD_FAILURE() << file << ": " << db.error().message;
        return {};
    }
    auto result = (*db)->select(sql, params);
    if (!result) {
        ADD_FAILURE() << sql << ": " << result.error().message;
        return {};
    }
    return std::move(*result);
}

} // namespace harness_detail

std::vector<Json> DemoPlatform::syncRows(std::string sql, database::Params params)
{
    return harness_detail::rowsOf(m_dir / kSyncDatabaseFile, sql, params);
}

std::vector<Json> DemoPlatform::telemetryRows(std::string sql, database::Params params)
{
    return harness_detail::rowsOf(m_dir / kTelemetryDatabaseFile, sql, params);
}

std::vector<Json> DemoPlatform::rows(std::string sql, database::Params params)
{
    // Does the same as rowsOf for the identity database, with the failure naming that database
    // rather than a path.
    auto db = database::Database::open(m_dir / kIdentityDatabaseFile);
    if (!db) {
        ADD_FAILURE() << "identity database: " << db.error().message;
        return {};
    }
    auto result = (*db)->select(sql, params);
    if (!result) {
        ADD_FAILURE() << sql << ": " << result.error().message;
        return {};
    }
    return std::move(*result);
}

HttpAnswer send(unsigned short port, std::string method, std::string target, std::optional<Json> body,
    std::string bearer, Headers headers)
{
    namespace bhttp = harness_detail::bhttp;
    // Each call has its own io_context and socket; connect, write and read are called without an
    // error code, so Boost throws on a refused connection or a broken exchange.
    boost::asio::io_context context;
    harness_detail::tcp::socket socket(context);
    socket.connect(harness_detail::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));

    // The 11 is the HTTP version, 1.1.
    bhttp::request<bhttp::string_body> request {bhttp::string_to_verb(method), target, 11};
    request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(bhttp::field::connection, "close");
    if (!bearer.empty())
        request.set(bhttp::field::authorization, "Bearer " + bearer);
    // set replaces any field already present, so an extra header with the same name overrides Host
    // or Authorization.
    for (const auto& [name, value] : headers)
        request.set(name, value);
    if (body) {
        request.set(bhttp::field::content_type, "application/json");
        // A JSON string such as "email=dana" goes out as the bare text email=dana, still labelled
        // application/json.
        request.body() = body->is_string() ? body->get<std::string>() : dumpJson(*body);
    }
    // Sets Content-Length from the body, or marks the request as having none.
    request.prepare_payload();
    bhttp::write(socket, request);

    boost::beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> response;
    bhttp::read(socket, buffer, response);
    // The server may already have closed its side after answering a Connection: close request, so
    // a shutdown error is not a test failure.
    boost::system::error_code ignored;
    socket.shutdown(harness_detail::tcp::socket::shutdown_both, ignored);

    HttpAnswer answer;
    answer.status = static_cast<int>(response.result_int());
    answer.text = response.body();
    answer.contentType = std::string(response[bhttp::field::content_type]);
    // Parsing without exceptions gives a discarded value for an empty or non-JSON body; it becomes
    // null, so body["error"] reads as null instead of throwing.
    Json parsed = Json::parse(answer.text, nullptr, false);
    answer.body = parsed.is_discarded() ? Json() : parsed;
    return answer;
}

} // namespace halvern::server::harness
