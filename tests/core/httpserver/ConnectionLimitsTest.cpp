/*
 * Runs an HttpServer on a loopback port with a small test service and drives it through raw
 * sockets to check its connection limits. The tests check that idle and trickling clients do not
 * starve a prompt request, that headers must finish within the header timeout, which connections a
 * full server evicts or refuses, and that a large file is streamed from disk byte for byte.
 * LimitsServer owns the loop, the service and the server, and starts the loop only after listening
 * succeeds. Its destructor stops the loop before the members are torn down.
 */
#include "TestSupport.h"
#include "base/EventLoop.h"
#include "httpserver/HttpServer.h"
#include "support/RawHttp.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

using namespace halvern;
using namespace std::chrono_literals;
using test::RawConnection;
using test::rawRequest;

// Named rather than anonymous: every test file shares one unity build.
namespace connection_limits_test {

// "/" answers "ok" at once; "/hold" answers after 1.5 s (a connection being
// served); "/file" sends the file the test names, from disk.
class LimitsService final : public httpserver::HttpService {
public:
    // Every request is admitted with the same value, so the tests exercise the connection limits
    // and not admission.
    httpserver::Admission admit(const httpserver::RequestHead&) override { return httpserver::Admission::admit(0); }

    Task<std::optional<httpserver::Response>> handle(httpserver::Request request, httpserver::Connection connection) override
    {
        // Read once up front, so each response below is built with the request's HTTP version.
        unsigned version = request.version();
        if (request.target() == "/hold") {
            // The timer runs on the connection stream's executor, so the wait suspends only this
            // connection's coroutine while it counts as being served.
            boost::asio::steady_timer timer(connection.stream().get_executor(), 1500ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        if (request.target() == "/file") {
            httpserver::Response head {httpserver::http::status::ok, version};
            head.set(httpserver::http::field::content_type, "application/octet-stream");
            // sendFile writes the head and the body itself, so when it succeeds nullopt tells the
            // server there is nothing more to send. A false result, as for a missing file, falls
            // through to a 404.
            if (co_await httpserver::sendFile(connection, std::move(head), file))
                co_return std::nullopt;
            co_return httpserver::plainText(httpserver::http::status::not_found, "gone", version);
        }
        co_return httpserver::plainText(httpserver::http::status::ok, "ok", version);
    }

    // Path of the file that /file serves; tests set it while the server is running and before they
    // send the request.
    std::string file;
};

class LimitsServer {
public:
    explicit LimitsServer(httpserver::Limits limits)
        : service(std::make_shared<LimitsService>())
        , server(loop.context(), service, limits, "test")
    {
        // Port 0 lets the system choose a free port; the tests read it back through server.port().
        auto port = server.listen(boost::asio::ip::make_address("127.0.0.1"), 0);
        if (!port)
            throw std::runtime_error(port.error().message);
        // The loop thread starts only once listening has succeeded; a failed listen throws before
        // any loop runs.
        running = std::make_unique<test::RunningLoop>(loop);
    }
    // Stopping the loop first means no handler runs while the server, service and loop are
    // destroyed in reverse declaration order.
    ~LimitsServer() { running.reset(); }

    std::string request(std::string_view target) const
    {
        return rawRequest("GET", target, {"Host: 127.0.0.1"});
    }

    // Declared first so it is built before, and destroyed after, the server that uses its context.
    EventLoop loop;
    std::shared_ptr<LimitsService> service;
    httpserver::HttpServer server;
    std::unique_ptr<test::RunningLoop> running;
};

} // namespace connection_limits_test

using namespace connection_limits_test;

TEST(ConnectionLimits, IdleAndSlowClientsDoNotKeepACallOut)
{
    LimitsServer server(httpserver::Limits {}); // browser mode's limits
    constexpr int kIdle = 200;
    constexpr int kSlow = 200;
    std::vector<std::unique_ptr<RawConnection>> hostile;
    for (int i = 0; i < kIdle; ++i)
        hostile.push_back(std::make_unique<RawConnection>(server.server.port()));
    for (int i = 0; i < kSlow; ++i) {
        hostile.push_back(std::make_unique<RawConnection>(server.server.port()));
        // The head ends inside an unfinished header line, so the server can never finish parsing
        // it.
        hostile.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    // The slow ones go on sending a byte now and then.
    for (int i = kIdle; i < kIdle + kSlow; ++i)
        hostile[static_cast<std::size_t>(i)]->send("x");

    // Timing starts only after all 400 hostile connections exist, so it measures how long the
    // genuine call waits behind them.
    auto started = std::chrono::steady_clock::now();
    RawConnection call(server.server.port());
    call.send(server.request("/"));
    auto answer = call.read(10s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(answer) << "the call was neither answered nor refused";
    EXPECT_EQ(answer->status, 200) << answer->body;
    // The time is reported, not judged: this machine is shared.
    // bench/idle-slow-connections.mjs measures it against a quiet server.
    RecordProperty("answered_after_ms", static_cast<int>(took.count()));
    // A positive eviction count shows the server made room by closing waiting connections.
    EXPECT_GT(server.server.evictedConnections(), 0u) << "waiting connections made room";
}

TEST(ConnectionLimits, HeadersMustArriveInTimeEvenWhenTrickled)
{
    httpserver::Limits limits;
    limits.headerTimeout = 300ms;
    LimitsServer server(limits);

    RawConnection silent(server.server.port());
    EXPECT_TRUE(silent.closedWithin(5s)) << "a connection that sends nothing is closed";

    RawConnection trickle(server.server.port());
    trickle.send("GET / HTTP/1.1\r\n");
    auto started = std::chrono::steady_clock::now();
    bool closed = false;
    // Each round sends one byte, then waits up to 50 ms for a close. The loop ends on the close or
    // after 5 s; with the 300 ms header timeout the close is due after about six rounds.
    while (!closed && std::chrono::steady_clock::now() - started < 5s) {
        trickle.send("X");
        closed = trickle.closedWithin(50ms);
    }
    EXPECT_TRUE(closed) << "a byte every 50 ms does not keep a connection whose headers never end";

    // A prompt client is unaffected, and its kept-alive connection may wait
    // longer than the header time between requests.
    RawConnection prompt(server.server.port());
    prompt.send(server.request("/"));
    auto first = prompt.read(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // 500 ms is longer than the 300 ms header timeout, so a close here would mean the header timer
    // also ran between requests.
    std::this_thread::sleep_for(500ms);
    prompt.send(server.request("/"));
    auto second = prompt.read(5s);
    ASSERT_TRUE(second) << "the idle time between requests is not the header time";
    EXPECT_EQ(second->status, 200);
}

TEST(ConnectionLimits, AFullServerPushesOutIdleKeptAliveConnectionsFirstAndRefusesOnlyWhenAllAreServed)
{
    httpserver::Limits limits;
    // With two slots, partway and keptAlive fill the server, so the newcomer forces a choice
    // between them.
    limits.maxConnections = 2;
    LimitsServer server(limits);

    // The older connection is part-way through its headers; the newer one
    // has been answered and waits, kept alive.
    RawConnection partway(server.server.port());
    partway.send("GET / HTTP/1.1\r\n");
    // The pause makes partway clearly the older connection, so a choice by age alone would push it
    // out instead of keptAlive.
    std::this_thread::sleep_for(50ms);
    RawConnection keptAlive(server.server.port());
    keptAlive.send(server.request("/"));
    ASSERT_TRUE(keptAlive.read(5s));

    RawConnection newcomer(server.server.port());
    newcomer.send(server.request("/"));
    auto answered = newcomer.read(5s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(keptAlive.closedWithin(2s)) << "the idle kept-alive connection made room";
    // The blank line completes partway's headers; it is answered 200 only if it kept its slot.
    partway.send("Host: 127.0.0.1\r\n\r\n");
    auto finished = partway.read(5s);
    ASSERT_TRUE(finished) << "the connection in the middle of its request kept its place";
    EXPECT_EQ(finished->status, 200);
    // Closing both frees the two slots for the held phase.
    newcomer.close();
    partway.close();

    // Two connections being served: nothing can be pushed out.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.server.port()));
        held.back()->send(server.request("/hold"));
    }
    // Gives both /hold requests time to reach the handler, whose 1.5 s wait keeps them in service
    // when the refused connection arrives.
    std::this_thread::sleep_for(300ms);
    RawConnection refused(server.server.port());
    // Nothing is sent: the server answers 503 on its own when it cannot make room.
    auto busy = refused.read(5s);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    for (auto& connection : held) {
        auto done = connection->read(5s);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200);
    }
}

TEST(ConnectionLimits, AFileIsSentFromDiskWhateverItsSize)
{
    test::TempDir dir;
    // 3 MiB plus 17 bytes, so the size is not a round multiple of a power-of-two buffer.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    // A fixed seed makes the content the same on every run.
    std::mt19937 random(7);
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    auto path = dir.path() / "large.bin";
    // The temporary ofstream closes at the end of this statement, which flushes the file before
    // the server reads it.
    std::ofstream(path, std::ios::binary) << bytes;

    LimitsServer server(httpserver::Limits {});
    server.service->file = path.string();
    RawConnection client(server.server.port());
    client.send(server.request("/file"));
    auto answer = client.read(20s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers["content-length"], std::to_string(bytes.size()));
    EXPECT_EQ(answer->headers["content-type"], "application/octet-stream");
    EXPECT_TRUE(answer->body == bytes) << "the file arrived changed";
    // The server closes the connection after the file response, and the test checks that close.
    EXPECT_TRUE(client.closedWithin(2s));

    // The service reads the path on each request, so the change affects only the next connection.
    server.service->file = (dir.path() / "missing.bin").string();
    RawConnection again(server.server.port());
    again.send(server.request("/file"));
    auto missing = again.read(5s);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}
