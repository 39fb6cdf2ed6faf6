/*
 * Tests PlatformApi against a local test HTTP server: URLs built from a base with trailing
 * slashes, the JSON content type, a bearer token from a configured TokenSource, and a repeat after
 * a 401. The token source reads a shared FakeSession, and its refresh runs refreshSession, which
 * can wait until a given number of requests have reached the server so that concurrent calls all
 * queue behind one refresh. Coroutines run on the fixture's event loop through runSync or
 * spawnDetached.
 */
#include "TestSupport.h"
#include "api/PlatformApi.h"
#include "logging/Logger.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <set>

using namespace halvern;
using api::PlatformApi;
using api::TokenSource;
using http::HttpResult;
using test::RecordedRequest;
using test::TestResponse;

// Named rather than anonymous: every test file shares one unity build.
namespace platform_api_test {

// The session side of the token source: lives on the core thread.
struct FakeSession {
    // Holds the value served by getAccessToken until a successful refresh replaces it with "new".
    std::string token = "old";
    int refreshes = 0;
    // When set, every refresh fails with this message and the token stays as it was.
    std::optional<std::string> failRefresh;
};

// Holds a refresh back until the server has answered `held` requests, so that
// concurrent calls are all waiting on it when it completes.
Task<Result<std::string>> refreshSession(EventLoop& loop, test::TestHttpServer& server,
    std::shared_ptr<FakeSession> session, std::size_t held)
{
    // Counted before any waiting, so callers sharing one refresh show up as a single count.
    ++session->refreshes;
    // Polls for at most 400 × 5 ms, two seconds in all; with held 0 it passes straight through.
    for (int i = 0; i < 400 && server.requestCount() < held; ++i)
        co_await loop.sleep(std::chrono::milliseconds(5));
    co_await loop.sleep(std::chrono::milliseconds(50));
    if (session->failRefresh)
        co_return Error::failed(*session->failRefresh);
    session->token = "new";
    co_return session->token;
}

// The results vector is shared so that detached tasks can append to it while the test polls its
// size.
Task<void> callInto(PlatformApi& api, std::string path, std::shared_ptr<std::vector<HttpResult>> results)
{
    results->push_back(co_await api.get(std::move(path)));
}

class PlatformApiTest : public ::testing::Test {
protected:
    void registerSession(std::size_t held = 0)
    {
        TokenSource source;
        // Each call reads the session's current token, so calls made after a refresh carry the new
        // one.
        source.getAccessToken = [session = session]() -> Task<std::optional<std::string>> {
            co_return std::optional<std::string>(session->token);
        };
        // Captures this for the loop and the server, and held to say how many requests the refresh
        // waits for.
        source.refresh = [this, held]() { return refreshSession(loop, server, session, held); };
        platform.configureAuth(std::move(source));
    }

    // Answers 200 to the new token only.
    void requireNewToken()
    {
        server.onAny([](const RecordedRequest& request) {
            if (request.header("Authorization") == "Bearer new")
                return TestResponse::json(200, Json {{"path", request.path}});
            return TestResponse::json(401, Json {{"error", "token expired"}});
        });
    }

    // Walks from the newest record back, so the latest match is the one returned.
    static std::optional<logging::LogRecord> lastRecord(std::string_view scope, std::string_view msg)
    {
        auto records = logging::LogRegistry::instance().recent();
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (it->scope == scope && it->msg == msg)
                return *it;
        }
        return std::nullopt;
    }

    EventLoop loop;
    test::RunningLoop running {loop};
    test::TestHttpServer server;
    http::HttpClient client {"halvern.cloud"};
    // Built from a base ending in "//"; the first test shows the trailing slashes are dropped.
    PlatformApi platform {client, server.url("/api//")};
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
};

} // namespace platform_api_test

using namespace platform_api_test;

TEST_F(PlatformApiTest, ComposesUrlsAndSendsTheJsonTypeAndTheBearerToken)
{
    // Trailing slashes are trimmed here and again when the base is reconfigured.
    EXPECT_EQ(platform.baseUrl(), server.url("/api"));
    platform.reconfigureBaseUrl(server.url("/v2/"));
    EXPECT_EQ(platform.baseUrl(), server.url("/v2"));
    server.onAny([](const RecordedRequest& request) { return TestResponse::json(200, Json {{"seen", request.path}}); });

    // A path without a leading slash still joins under the base, and the query values are
    // percent-encoded: space as %20, & as %26, % as %25.
    auto anonymous = loop.runSync(platform.get("projects", {{"q", "Smith & Sons 100%"}, {"page", "2"}}));
    ASSERT_TRUE(anonymous.ok()) << anonymous.error().message;
    EXPECT_EQ(anonymous.json().value(), (Json {{"seen", "/v2/projects"}}));

    registerSession();
    auto signedIn = loop.runSync(platform.post("/sync/push", Json {{"ops", Json::array()}}));
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/v2/projects");
    EXPECT_EQ(seen[0].query, "q=Smith%20%26%20Sons%20100%25&page=2");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // Before registerSession no token source exists, so no Authorization header is sent.
    EXPECT_FALSE(seen[0].header("Authorization")) << "a token was sent without a source";
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].path, "/v2/sync/push");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer old");
    EXPECT_EQ(Json::parse(seen[1].body), (Json {{"ops", Json::array()}}));
}

TEST_F(PlatformApiTest, ConcurrentUnauthorisedCallsShareOneRefreshAndAreRepeatedWithTheNewToken)
{
    requireNewToken();
    // With held 2 the refresh waits until both first requests have reached the server and been
    // refused, so both calls are waiting on it.
    registerSession(2);
    auto results = std::make_shared<std::vector<HttpResult>>();
    loop.runSync([&]() -> Task<bool> {
        loop.spawnDetached(callInto(platform, "/projects", results));
        loop.spawnDetached(callInto(platform, "/clients", results));
        while (results->size() < 2)
            co_await loop.sleep(std::chrono::milliseconds(5));
        co_return true;
    }());

    EXPECT_EQ(session->refreshes, 1);
    ASSERT_EQ(results->size(), 2u);
    for (const auto& result : *results)
        EXPECT_TRUE(result.ok()) << result.error().message;

    auto seen = server.requests();
    // Two refused requests with the old token, then exactly one repeat of each with the new token,
    // in either order.
    ASSERT_EQ(seen.size(), 4u);
    std::multiset<std::string> retried;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].header("Authorization"), i < 2 ? "Bearer old" : "Bearer new");
        if (i >= 2)
            retried.insert(seen[i].path);
    }
    EXPECT_EQ(retried, (std::multiset<std::string> {"/api/clients", "/api/projects"}));
}

TEST_F(PlatformApiTest, ASecondUnauthorisedAnswerIsReturnedAsTheError)
{
    // Every answer is a 401, so the repeat made with the refreshed token is refused as well.
    server.onAny([](const RecordedRequest&) { return TestResponse::json(401, Json {{"error", "revoked"}}); });
    registerSession();

    auto result = loop.runSync(platform.del("/devices/d-1"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status(), 401);
    EXPECT_EQ(result.error().message, "Request failed with status code 401");
    EXPECT_EQ(session->refreshes, 1);
    auto seen = server.requests();
    // One original request and one repeat: a second 401 triggers no further refresh.
    ASSERT_EQ(seen.size(), 2u) << "the call was not repeated exactly once";
    EXPECT_EQ(seen[1].method, "DELETE");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer new");

    // Without a token source a 401 is simply the answer.
    platform.configureAuth(std::nullopt);
    auto anonymous = loop.runSync(platform.get("/devices"));
    EXPECT_EQ(anonymous.status(), 401);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(PlatformApiTest, AFailedRefreshIsLoggedAndTheOriginalErrorReturned)
{
    requireNewToken();
    session->failRefresh = "refresh token expired";
    registerSession();

    // The refresh fails, so the call is not repeated and the original 401 comes back as the error.
    auto result = loop.runSync(platform.get("/projects"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status(), 401);
    EXPECT_EQ(result.error().message, "Request failed with status code 401");
    // The refused response keeps the server's original body.
    ASSERT_NE(result.refusedResponse(), nullptr);
    EXPECT_EQ(result.refusedResponse()->body["error"], "token expired");
    EXPECT_EQ(server.requestCount(), 1u) << "the call was repeated without a new token";

    // The refresh error is logged as a warning in the api scope, with its message in the record's
    // data.
    auto warning = lastRecord("api", "token refresh failed during request retry");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, logging::Level::Warn);
    EXPECT_EQ(warning->data, (Json {{"error", "refresh token expired"}}));
}
