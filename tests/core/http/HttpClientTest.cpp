#include "TestSupport.h"
#include "http/HttpClient.h"
#include "logging/Logger.h"
#include "support/TestHttpServer.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

using namespace halvern;
using http::HttpBody;
using http::HttpClient;
using http::HttpRequest;
using http::HttpResult;
using test::RecordedRequest;
using test::TestResponse;

// Named rather than anonymous: every test file shares one unity build.
namespace http_client_test {

class HttpClientTest : public ::testing::Test {
protected:
    HttpResult send(HttpRequest request) { return loop.runSync(client.send(std::move(request))); }

    static HttpRequest request(std::string method, std::string url)
    {
        HttpRequest request;
        request.method = std::move(method);
        request.url = std::move(url);
        return request;
    }

    // The newest record of the given logger with the given message.
    static std::optional<logging::LogRecord> lastRecord(std::string_view scope, std::string_view msg)
    {
        auto records = logging::LogRegistry::instance().recent();
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (it->scope == scope && it->msg == msg)
                return *it;
        }
        return std::nullopt;
    }

    // A port on loopback where nothing listens.
    static unsigned short closedPort()
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        return acceptor.local_endpoint().port();
    }

    EventLoop loop;
    test::RunningLoop running {loop};
    test::TestHttpServer server;
    HttpClient client {"halvern.cloud"};
};

// Echoes what arrived, so that one answer shows both directions.
TestResponse echo(const RecordedRequest& request)
{
    auto response = TestResponse::json(200,
        Json {{"method", request.method}, {"contentType", request.header("Content-Type").value_or("")},
            {"trace", request.header("x-trace").value_or("")}, {"body", request.body}});
    response.headers.emplace_back("X-Request-Count", "1");
    return response;
}

} // namespace http_client_test

using namespace http_client_test;

TEST_F(HttpClientTest, JsonBodiesGoOutAsJsonAndJsonAnswersAreParsed)
{
    server.on("/echo", echo);
    auto outgoing = request("POST", server.url("/echo"));
    outgoing.headers.set("X-Trace", "abc-1");
    outgoing.body = Json {{"name", "Site \"A\""}, {"amountCents", 125000}, {"tags", {"roof", "slab"}}};

    auto [result, resumedOnCore] = loop.runSync([&]() -> Task<std::pair<HttpResult, bool>> {
        auto answer = co_await client.send(outgoing);
        co_return std::pair<HttpResult, bool> {std::move(answer), loop.onCoreThread()};
    }());

    EXPECT_TRUE(resumedOnCore) << "the caller did not resume on the core thread";
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body["method"], "POST");
    EXPECT_EQ(result->body["contentType"], "application/json");
    EXPECT_EQ(result->body["trace"], "abc-1");
    EXPECT_EQ(Json::parse(result->body["body"].get<std::string>()),
        (Json {{"name", "Site \"A\""}, {"amountCents", 125000}, {"tags", {"roof", "slab"}}}));
    // Response fields are found whatever the case of the name.
    EXPECT_EQ(result->headers.get("x-request-count"), "1");
    EXPECT_EQ(result->headers.get("CONTENT-TYPE"), "application/json");
}

TEST_F(HttpClientTest, TextAndBytesPassAsTheyAreAndNonJsonAnswersStayText)
{
    server.on("/echo", echo);
    server.on("/plain", [](const RecordedRequest&) { return TestResponse::text(200, "not json {"); });

    auto csv = request("PUT", server.url("/echo"));
    csv.headers.set("content-type", "text/csv");
    csv.body = HttpBody::text("a,b\n1,\"2\"\n");
    auto sent = send(csv);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    EXPECT_EQ(sent->body["method"], "PUT");
    EXPECT_EQ(sent->body["contentType"], "text/csv") << "the caller's content type was replaced";
    EXPECT_EQ(sent->body["body"], "a,b\n1,\"2\"\n");

    auto binary = request("POST", server.url("/echo"));
    binary.headers.set("Content-Type", "application/octet-stream");
    binary.body = HttpBody::bytes(std::vector<std::uint8_t> {0x00, 0xFF, 0x10, 0x00});
    ASSERT_TRUE(send(binary).ok());
    EXPECT_EQ(server.requests().back().body, std::string("\x00\xFF\x10\x00", 4)) << "bytes were altered on the way";

    auto plain = send(request("GET", server.url("/plain")));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->bodyText, "not json {");
    EXPECT_EQ(plain->body, Json("not json {"));
}

TEST_F(HttpClientTest, StatusRuleAcceptsTwoHundredsOnlyAndKeepsTheRefusedResponse)
{
    server.onAny([](const RecordedRequest& request) {
        int status = std::stoi(request.path.substr(std::string("/status/").size()));
        auto response = status == 204 ? TestResponse::text(204, "") : TestResponse::json(status, Json {{"code", status}});
        if (status == 302)
            response.headers.emplace_back("Location", "/landed");
        return response;
    });

    struct Case {
        int status;
        bool ok;
    };
    for (auto [status, ok] : {Case {200, true}, Case {204, true}, Case {299, true}, Case {302, false},
             Case {401, false}, Case {404, false}, Case {409, false}, Case {500, false}}) {
        SCOPED_TRACE(status);
        auto result = send(request("GET", server.url("/status/" + std::to_string(status))));
        EXPECT_EQ(result.ok(), ok);
        EXPECT_EQ(result.status(), status);
        if (!ok) {
            EXPECT_EQ(result.error().message, "Request failed with status code " + std::to_string(status));
            ASSERT_NE(result.refusedResponse(), nullptr);
            EXPECT_EQ(result.refusedResponse()->body["code"], status);
        }
    }
    for (const auto& seen : server.requests())
        EXPECT_NE(seen.path, "/landed") << "a redirect was followed";

    // A caller may widen the rule.
    auto lenient = request("GET", server.url("/status/404"));
    lenient.acceptStatus = [](int status) { return status == 404; };
    auto result = send(lenient);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->body["code"], 404);
}

TEST_F(HttpClientTest, TimeOutEndsARequestToAHangingServerWithoutHoldingUpOthers)
{
    server.on("/hang", [](const RecordedRequest&) { return TestResponse::hanging(); });
    server.on("/quick", [](const RecordedRequest&) { return TestResponse::json(200, Json {{"quick", true}}); });

    auto outcome = loop.runSync([&]() -> Task<std::pair<bool, std::string>> {
        auto hung = std::make_shared<std::optional<HttpResult>>();
        auto slow = request("GET", server.url("/hang"));
        slow.timeoutMs = 1500;
        loop.spawn<HttpResult>(client.send(std::move(slow)),
            [hung](std::exception_ptr, std::optional<HttpResult> result) { *hung = std::move(result); });

        // Transfers run side by side: the quick one is answered while the
        // other still waits for its server.
        auto quick = co_await client.send(request("GET", server.url("/quick")));
        bool quickFirst = quick.ok() && !hung->has_value();
        while (!hung->has_value())
            co_await loop.sleep(std::chrono::milliseconds(20));
        co_return std::pair {quickFirst, (*hung)->ok() ? std::string("ok") : (*hung)->error().message};
    }());

    EXPECT_TRUE(outcome.first) << "a hanging request held up another one";
    EXPECT_NE(outcome.second.find("timed out"), std::string::npos) << outcome.second;
    auto warning = lastRecord("http", "native HTTP request failed");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->data["path"], "/hang");
}

TEST(HttpScope, AllowsThePlatformTheOutsideServicesAndLoopbackOnly)
{
    struct Case {
        const char* url;
        bool allowed;
        const char* host; // named in the refusal
    };
    const Case cases[] = {
        {"https://halvern.cloud/", true, ""},
        {"https://api.halvern.cloud/v1/sync?cursor=1", true, ""},
        {"HTTPS://Identity.HALVERN.cloud:8443/auth/login", true, ""},
        {"https://a.b.halvern.cloud/x", true, ""},
        {"https://api.open-meteo.com/v1/forecast?latitude=-27.4", true, ""},
        {"https://archive-api.open-meteo.com/v1/archive", true, ""},
        {"https://nominatim.openstreetmap.org/search?q=Brisbane", true, ""},
        {"http://localhost:1420/", true, ""},
        {"http://127.0.0.1:11434/api/tags", true, ""},
        {"http://127.0.0.1/", true, ""},
        // Look-alikes of the platform domain.
        {"https://evilhalvern.cloud/", false, "evilhalvern.cloud"},
        {"https://halvern.cloud.evil.example/", false, "halvern.cloud.evil.example"},
        {"https://api.halvern.cloud./", false, "api.halvern.cloud."},
        {"https://halvern.cloud@evil.example/", false, "evil.example"},
        {"https://api.halvern.cloud:443@evil.example/", false, "evil.example"},
        {"https://evil.example#@api.halvern.cloud/", false, "evil.example"},
        {"https://evil.example?.halvern.cloud", false, "evil.example"},
        {"https://evil.example\\@api.halvern.cloud/", false, ""},
        {"https://user:secret@api.halvern.cloud/", false, "api.halvern.cloud"},
        // Right host, wrong scheme.
        {"http://api.halvern.cloud/", false, "api.halvern.cloud"},
        {"http://api.open-meteo.com/v1/forecast", false, "api.open-meteo.com"},
        {"https://localhost/", false, "localhost"},
        {"https://127.0.0.1:8080/", false, "127.0.0.1"},
        {"ftp://api.halvern.cloud/file", false, "api.halvern.cloud"},
        {"file:///etc/passwd", false, ""},
        {"javascript:alert(1)", false, ""},
        // Other hosts, including other loopback spellings and sub-domains of
        // the outside services.
        {"https://example.com/", false, "example.com"},
        {"https://evil.api.open-meteo.com/", false, "evil.api.open-meteo.com"},
        {"http://localhost.evil.example/", false, "localhost.evil.example"},
        {"http://[::1]:8080/", false, "[::1]"},
        {"http://127.0.0.2/", false, "127.0.0.2"},
        {"http://0.0.0.0/", false, "0.0.0.0"},
        {"", false, ""},
        {"not a url", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto checked = http::checkHttpScope(c.url, "halvern.cloud");
        EXPECT_EQ(checked.ok(), c.allowed);
        if (!checked.ok()) {
            EXPECT_NE(checked.error().code, ErrorCode::Failed);
            EXPECT_NE(checked.error().message.find(c.host), std::string::npos) << checked.error().message;
        }
    }
}

TEST_F(HttpClientTest, RefusedRequestsNeverReachTheNetwork)
{
    server.onAny(echo);
    auto loopbackOverTls = request("GET", "https://127.0.0.1:" + std::to_string(server.port()) + "/x");
    auto injected = request("GET", server.url("/x"));
    injected.headers.set("X-Trace", "a\r\nX-Injected: 1");
    auto badMethod = request("GE T", server.url("/x"));
    auto elsewhere = request("GET", "https://evil.example/x");

    for (const auto& refused : {loopbackOverTls, injected, badMethod, elsewhere}) {
        SCOPED_TRACE(refused.url + " " + refused.method);
        auto result = send(refused);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.status(), 0);
        EXPECT_NE(result.error().code, ErrorCode::Failed);
    }
    EXPECT_EQ(server.connectionCount(), 0u) << "a refused request opened a connection";

    // The same client still serves a request in scope.
    auto allowed = send(request("GET", "http://localhost:" + std::to_string(server.port()) + "/x"));
    EXPECT_TRUE(allowed.ok()) << (allowed.ok() ? "" : allowed.error().message);
}

TEST_F(HttpClientTest, FailureWarningsNameMethodHostAndPathButNoSecrets)
{
    auto port = closedPort();
    auto unreachable = request("POST", "http://127.0.0.1:" + std::to_string(port) + "/sync/pull?token=SECRET-Q");
    unreachable.headers.set("Authorization", "Bearer SECRET-H");
    unreachable.body = Json {{"password", "SECRET-B"}};
    auto result = send(unreachable);
    ASSERT_FALSE(result.ok());

    auto warning = lastRecord("http", "native HTTP request failed");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, logging::Level::Warn);
    EXPECT_EQ(warning->data["method"], "POST");
    EXPECT_EQ(warning->data["host"], "127.0.0.1");
    EXPECT_EQ(warning->data["path"], "/sync/pull");
    EXPECT_EQ(warning->data["error"], result.error().message);

    auto refused = send(request("GET", "https://evil.example/cb?code=SECRET-R"));
    ASSERT_FALSE(refused.ok());
    auto refusal = lastRecord("http", "native HTTP request failed");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->data["host"], "evil.example");
    EXPECT_EQ(refusal->data["path"], "/cb");
    EXPECT_EQ(refused.error().message.find("SECRET"), std::string::npos);

    EXPECT_EQ(logging::LogRegistry::instance().exportText().find("SECRET"), std::string::npos)
        << "a query, header or body reached the log";
}

TEST_F(HttpClientTest, ClosingTheClientEndsTransfersInFlightWithAnError)
{
    server.on("/hang", [](const RecordedRequest&) { return TestResponse::hanging(); });
    auto closing = std::make_unique<HttpClient>("halvern.cloud");
    auto ended = std::make_shared<std::optional<HttpResult>>();
    loop.spawn<HttpResult>(closing->send(request("GET", server.url("/hang"))),
        [ended](std::exception_ptr, std::optional<HttpResult> result) { *ended = std::move(result); });
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));

    closing.reset();
    auto message = loop.runSync([&]() -> Task<std::string> {
        for (int i = 0; i < 500 && !ended->has_value(); ++i)
            co_await loop.sleep(std::chrono::milliseconds(10));
        co_return ended->has_value() && !(*ended)->ok() ? (*ended)->error().message : std::string("still waiting");
    }());
    EXPECT_EQ(message, "the HTTP client has stopped");
}

TEST_F(HttpClientTest, AnswersNestedBeyondTheLimitAreRefusedWhileDeepTextInStringsIsNot)
{
    // 100,000 levels: copying or destroying such a value recurses past the stack.
    server.on("/deep", [](const RecordedRequest&) {
        return TestResponse::text(200, std::string(100000, '[') + std::string(100000, ']'));
    });
    server.on("/quoted", [](const RecordedRequest&) {
        return TestResponse::json(200, Json {{"note", std::string(1000, '[')}});
    });

    auto deep = send(request("GET", server.url("/deep")));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().code, ErrorCode::InvalidArgument);
    EXPECT_NE(deep.error().message.find("nested deeper than 64 levels"), std::string::npos) << deep.error().message;

    auto quoted = send(request("GET", server.url("/quoted")));
    ASSERT_TRUE(quoted.ok()) << quoted.error().message;
    EXPECT_EQ(quoted->body["note"].get<std::string>().size(), 1000u);
}
