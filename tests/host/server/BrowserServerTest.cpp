/*
 * Drives the browser server over real loopback sockets. `BrowserMode` creates an application with
 * a memory credential store, puts the server in front of it with a fresh random token and the
 * given limits, and listens on a port the system picks. It then runs the application's loop on its
 * own thread. Tests write raw HTTP through `RawConnection` and check the status, body, headers and
 * whether the server closed the socket. The last test calls `dispatchBridgeMessage` directly on
 * the loop, without HTTP.
 */
#include "TestSupport.h"
#include "Platform.h"
#include "native/Platform.h"
#include "server/BridgeDispatch.h"
#include "server/BrowserServer.h"
#include "support/RawHttp.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <thread>

using namespace halvern;
using namespace std::chrono_literals;
using test::RawAnswer;
using test::RawConnection;
using test::rawRequest;

namespace browser_server_test {

// browser mode over a demo session (memory only), its loop on its own thread.
class BrowserMode {
public:
    explicit BrowserMode(httpserver::Limits limits = {})
    {
        // A failure throws, so a setup problem ends the test with its message rather than leaving
        // null members.
        auto created = app::Application::create(app::Options {dir.path(), true, false},
            platform::createPathResolver(dir.path()), platform::createMemoryCredentialStore());
        if (!created)
            throw std::runtime_error(created.error().message);
        application = std::move(*created);
        // The server keeps the application by reference, so the application must outlive it.
        server = std::make_unique<host::BrowserServer>(*application, token, limits);
        // Port 0 lets the system choose a free port; `port()` reads the chosen one.
        auto listening = server->listen(0);
        if (!listening)
            throw std::runtime_error(listening.error().message);
        // Started only after listening succeeds, so requests can be served from then on.
        running = std::make_unique<test::RunningLoop>(application->loop());
    }

    ~BrowserMode()
    {
        // The loop thread stops first, then the server goes, both before the application and the
        // temporary directory, which are destroyed after this body.
        running.reset();
        server.reset();
    }

    unsigned short port() const { return server->port(); }
    std::string hostLine() const { return fmt::format("Host: 127.0.0.1:{}", port()); }
    std::string tokenLine() const { return "X-Halvern-Token: " + token; }

    // A call as the page makes it, over a fresh connection.
    std::optional<RawAnswer> invoke(std::string_view body)
    {
        // A fresh connection with `Connection: close`, so the answer ends when the server closes
        // the socket; no answer gives an empty optional.
        RawConnection connection(port());
        auto length = fmt::format("Content-Length: {}", body.size());
        connection.send(rawRequest("POST", "/api/invoke",
            {hostLine(), tokenLine(), "Content-Type: application/json", length, "Connection: close"}, body));
        return connection.read();
    }

    test::TempDir dir;
    // Each mode gets its own token, which `tokenLine` sends with each authorised request.
    std::string token = host::BrowserServer::randomToken();
    std::unique_ptr<app::Application> application;
    std::unique_ptr<host::BrowserServer> server;
    std::unique_ptr<test::RunningLoop> running;
};

// A call that must succeed, used to show the server still answers after a refusal.
constexpr std::string_view kMetadataCall = R"({"name":"host_metadata","args":{}})";

} // namespace browser_server_test

using namespace browser_server_test;

TEST(BrowserServer, RefusesADeeplyNestedCallAndKeepsAnswering)
{
    BrowserMode mode;
    // 100000 nested arrays, far beyond the 64-level limit named in the refusal.
    auto deep = mode.invoke(R"({"name":"host_metadata","args":)" + test::nestedArrays(100000) + "}");
    ASSERT_TRUE(deep) << "no answer: the process went down or closed the connection";
    EXPECT_EQ(deep->status, 400);
    EXPECT_EQ(deep->body, "The JSON text is nested deeper than 64 levels");

    // The same server still answers a normal call afterwards.
    auto next = mode.invoke(kMetadataCall);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(Json::parse(next->body)["ok"], true) << next->body;
}

TEST(BrowserServer, RefusesOnTheHeadersAloneWithoutWaitingForTheBody)
{
    BrowserMode mode;
    auto foreignOrigin = std::string("Origin: https://attacker.example");
    auto hugeLength = std::string("Content-Length: 1073741824");
    auto overLimit = fmt::format("Content-Length: {}", host::BrowserServer::kMaxInvokeBytes + 1);
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // The headers alone must decide: a foreign origin or host gives 403, no token gives 401, and a
    // body over the limit, or any body on a request that takes none, gives 413.
    const Case cases[] = {
        {"a foreign origin", rawRequest("POST", "/api/invoke", {mode.hostLine(), mode.tokenLine(), foreignOrigin, hugeLength}), 403},
        {"a foreign host", rawRequest("POST", "/api/invoke", {"Host: attacker.example", mode.tokenLine(), hugeLength}), 403},
        {"no token", rawRequest("POST", "/api/invoke", {mode.hostLine(), hugeLength}), 401},
        {"a body over the limit", rawRequest("POST", "/api/invoke", {mode.hostLine(), mode.tokenLine(), overLimit}), 413},
        {"a body where none is taken", rawRequest("GET", "/index.html", {mode.hostLine(), "Content-Length: 10"}), 413},
    };
    for (const auto& c : cases) {
        RawConnection connection(mode.port());
        // The announced body never comes.
        connection.send(c.request); // the headers only: the announced body never comes
        auto answer = connection.read(5s);
        ASSERT_TRUE(answer) << c.what << ": no answer before the body arrived";
        EXPECT_EQ(answer->status, c.status) << c.what << ": " << answer->body;
        // The server must close, not wait for a body it will not read.
        EXPECT_TRUE(connection.closedWithin(3s)) << c.what << ": the connection waits for a body it will not read";
    }
    auto tooLarge = RawConnection(mode.port());
    tooLarge.send(rawRequest("POST", "/api/invoke", {mode.hostLine(), mode.tokenLine(), overLimit}));
    // The refusal text ties `kMaxInvokeBytes` to 1 MiB.
    EXPECT_EQ(tooLarge.read()->body, "The request body is larger than 1 MiB");
}

TEST(BrowserServer, AnswersOversizedHeadersWith431)
{
    BrowserMode mode;
    RawConnection connection(mode.port());
    // A 40000-byte header is well over the 16 KiB named in the answer.
    connection.send(rawRequest("GET", "/", {mode.hostLine(), "X-Filler: " + std::string(40000, 'x')}));
    auto answer = connection.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 431);
    EXPECT_EQ(answer->body, "The request headers are larger than 16 KiB");

    auto next = mode.invoke(kMetadataCall);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST(BrowserServer, IdleConnectionsMakeRoomAndOnlyConnectionsBeingServedFillIt)
{
    httpserver::Limits limits;
    limits.maxConnections = 4;
    // Four places, so a handful of sockets fills the server.
    BrowserMode mode(limits);

    // Connections that never send a request hold no place against a call.
    std::vector<std::unique_ptr<RawConnection>> idle;
    // As many idle connections as there are places, none sending a request.
    for (std::size_t i = 0; i < limits.maxConnections; ++i)
        idle.push_back(std::make_unique<RawConnection>(mode.port()));
    auto call = mode.invoke(kMetadataCall);
    ASSERT_TRUE(call) << "the call was neither answered nor refused";
    EXPECT_EQ(call->status, 200);
    // The idle connection opened first is the one closed to make room for the call.
    EXPECT_TRUE(idle.front()->closedWithin(2s)) << "the oldest idle connection made room";
    idle.clear();

    // Event streams are being served: with every place taken by one, a new
    // connection is refused until one ends.
    std::vector<std::unique_ptr<RawConnection>> streams;
    // Each event stream is answered and stays open, so every place is taken by a connection being
    // served.
    for (std::size_t i = 0; i < limits.maxConnections; ++i) {
        streams.push_back(std::make_unique<RawConnection>(mode.port()));
        streams.back()->send(rawRequest("GET", "/api/events", {mode.hostLine(), mode.tokenLine()}));
        auto head = streams.back()->read(5s);
        ASSERT_TRUE(head);
        ASSERT_EQ(head->status, 200);
    }
    // Sends nothing; the server refuses it with 503 and closes it.
    RawConnection extra(mode.port());
    auto refused = extra.read(5s);
    ASSERT_TRUE(refused) << "the connection above the limit was neither answered nor closed";
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(extra.closedWithin(2s));

    streams.clear();
    std::optional<RawAnswer> after;
    // The server notices the closed streams on its own; polling every 20 ms for up to 150 tries,
    // about 3 s, allows for that.
    for (int attempt = 0; attempt < 150 && !(after && after->status == 200); ++attempt) {
        std::this_thread::sleep_for(20ms);
        after = mode.invoke(kMetadataCall);
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST(BrowserServer, EventStreamEndsWithItsSocket)
{
    // One connection at a time: the next request is only served once the
    // stream's connection has been let go.
    httpserver::Limits limits;
    // With a single place, the call below is served only after the stream's connection has been
    // released.
    limits.maxConnections = 1;
    BrowserMode mode(limits);
    {
        // Leaving this block closes the socket.
        RawConnection events(mode.port());
        events.send(rawRequest("GET", "/api/events", {mode.hostLine(), mode.tokenLine()}));
        auto head = events.read(5s);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->headers["content-type"], "text/event-stream");
    }
    std::optional<RawAnswer> after;
    // Three seconds is well under the 15 s ping, so the server must notice the closed socket
    // without a ping write failing.
    auto deadline = std::chrono::steady_clock::now() + 3s; // well inside the stream's 15 s ping
    while (std::chrono::steady_clock::now() < deadline && !(after && after->status == 200)) {
        std::this_thread::sleep_for(20ms);
        after = mode.invoke(kMetadataCall);
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << "the closed stream still holds its connection";
}

TEST(BridgeDispatch, RefusesMalformedMessagesWithAReasonAndCallsTheRest)
{
    BrowserMode mode;
    // Runs the dispatch coroutine on the application's loop and waits for its answer.
    auto dispatch = [&](std::string text) {
        return mode.application->loop().runSync(host::dispatchBridgeMessage(*mode.application, std::move(text)));
    };
    struct Case {
        const char* what;
        std::string text;
        const char* refusal;
    };
    // Each malformed message is refused with the reader's or bridge's reason; 1 MiB of text plus
    // the wrapper exceeds the size limit.
    const Case cases[] = {
        {"deep arguments", R"({"name":"host_metadata","args":)" + test::nestedArrays(100000) + "}",
            "The JSON text is nested deeper than 64 levels"},
        {"too large", R"({"name":"log","args":{"message":")" + std::string(1024 * 1024, 'x') + "\"}}",
            "The JSON text is larger than 1 MiB"},
        {"not JSON", "{name: host_metadata}", "The text is not valid JSON"},
        {"no name", R"({"args":{}})", "bridge messages are {\"name\": text, \"args\": object}"},
    };
    for (const auto& c : cases) {
        auto answer = dispatch(c.text);
        ASSERT_TRUE(answer.refusal) << c.what;
        EXPECT_EQ(answer.refusal->message, c.refusal) << c.what;
        // A refusal is also written as an envelope with ok false, code "invalid_argument" and the
        // same message.
        auto envelope = Json::parse(answer.envelope);
        EXPECT_EQ(envelope["ok"], false) << c.what;
        EXPECT_EQ(envelope["code"], "invalid_argument") << c.what;
        EXPECT_EQ(envelope["error"], c.refusal) << c.what;
    }

    auto called = dispatch(std::string(kMetadataCall));
    EXPECT_FALSE(called.refusal);
    EXPECT_EQ(Json::parse(called.envelope)["ok"], true) << called.envelope;
    // A command the page is not granted is an answer of the command, not a refusal of the message.
    auto denied = dispatch(R"({"name":"no.such.command","args":{}})");
    EXPECT_FALSE(denied.refusal);
    EXPECT_EQ(Json::parse(denied.envelope)["code"], "permission") << denied.envelope;
}
