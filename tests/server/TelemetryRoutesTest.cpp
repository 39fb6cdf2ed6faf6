#include "server/PlatformHarness.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::server::harness;

// Named rather than anonymous: every test file shares one unity build.
namespace telemetry_routes_test {

Json goodEvent()
{
    return Json {{"user_id", "3f2b8c1e-9a4d-4e7b-8c21-0d5f6a7b8c9d"}, {"event_type", "hvn.screen_view"},
        {"metadata", {{"screen", "/projects/:id"}, {"demo", false}}}, {"timestamp", "2026-12-13T10:00:00.000Z"},
        {"server_id", "halvern-linux"}};
}

Json goodHeartbeat()
{
    return Json {{"install_id", "3f2b8c1e-9a4d-4e7b-8c21-0d5f6a7b8c9d"}, {"product", "halvern-desktop"},
        {"version", "1.0.9"}, {"platform", "linux"}, {"arch", "x86_64"}, {"demo", false}, {"date", "2026-12-13"}};
}

} // namespace telemetry_routes_test

using namespace telemetry_routes_test;

TEST(TelemetryRoutes, AcceptWellFormedStatisticsAndRefuseEverythingElse)
{
    DemoPlatform platform;
    EXPECT_EQ(post(platform.port(), "/api/telemetry/events", goodEvent()).status, 204);
    EXPECT_EQ(post(platform.port(), "/api/telemetry/heartbeat", goodHeartbeat()).status, 204);
    // A second heartbeat of the day is accepted and kept once.
    EXPECT_EQ(post(platform.port(), "/api/telemetry/heartbeat", goodHeartbeat()).status, 204);
    EXPECT_EQ(platform.telemetryRows("SELECT * FROM heartbeats").size(), 1u);

    struct Case {
        const char* what;
        const char* target;
        Json body;
        int status;
    };
    auto event = [](const char* field, Json value) {
        Json body = goodEvent();
        body[field] = std::move(value);
        return body;
    };
    auto heartbeat = [](const char* field, Json value) {
        Json body = goodHeartbeat();
        body[field] = std::move(value);
        return body;
    };
    const Case cases[] = {
        {"an install id that is not a UUID", "/api/telemetry/events", event("user_id", "dana.whitlock@example.com"), 400},
        {"an event type outside the product's", "/api/telemetry/events", event("event_type", "screen_view"), 400},
        {"metadata that is a document", "/api/telemetry/events", event("metadata", {{"project", {{"name", "x"}}}}), 400},
        {"metadata that is not an object", "/api/telemetry/events", event("metadata", "x"), 400},
        {"a timestamp that is not a time", "/api/telemetry/events", event("timestamp", "yesterday"), 400},
        {"a body that is not an object", "/api/telemetry/events", Json("[1,2]"), 400},
        {"a body above 8 KiB", "/api/telemetry/events", event("server_id", std::string(9000, 'x')), 413},
        {"a date that is not a date", "/api/telemetry/heartbeat", heartbeat("date", "2026-13-45"), 400},
        {"a demo mark that is not a flag", "/api/telemetry/heartbeat", heartbeat("demo", "no"), 400},
        {"a missing product", "/api/telemetry/heartbeat", Json {{"install_id", goodHeartbeat()["install_id"]}}, 400},
        // Identity data, which the client removes before sending.
        {"an e-mail address in a value", "/api/telemetry/events",
            event("metadata", {{"message", "no access for dana.whitlock@example.com"}}), 400},
        {"an access token in a value", "/api/telemetry/events",
            event("metadata", {{"header", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl"}}), 400},
        {"a bearer credential", "/api/telemetry/events", event("metadata", {{"auth", "Bearer abc.def"}}), 400},
        {"a tenant id in a value", "/api/telemetry/events",
            event("metadata", {{"workspace", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}}), 400},
        {"a field named for a tenant", "/api/telemetry/events", event("metadata", {{"tenant_id", "t-1"}}), 400},
        {"a field named for an e-mail", "/api/telemetry/events", event("metadata", {{"userEmail", "hidden"}}), 400},
        {"a field named for a token", "/api/telemetry/events", event("metadata", {{"access_token", 5}}), 400},
        {"identity in the server id", "/api/telemetry/events", event("server_id", "dana@example.com"), 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post(platform.port(), c.target, c.body).status, c.status) << c.what;

    EXPECT_EQ(send(platform.port(), "GET", "/api/telemetry/events").status, 405);
    // Nothing refused was stored.
    EXPECT_EQ(platform.telemetryRows("SELECT * FROM events").size(), 1u);
}

TEST(TelemetryRoutes, AnInstallIsLimitedToItsEventsPerWindow)
{
    test::TempDir dir;
    ManualClock clock(*Timestamp::parse("2026-12-13T10:00:00.000Z"));
    auto store = server::TelemetryStore::open(dir.path() / "telemetry.db", clock);
    ASSERT_TRUE(store);
    Json other = goodEvent();
    other["user_id"] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    for (std::size_t i = 0; i < server::TelemetryStore::kMaxEventsPerWindow; ++i)
        ASSERT_EQ((*store)->event(goodEvent()).status, server::http::status::no_content) << i;
    auto over = (*store)->event(goodEvent());
    EXPECT_EQ(over.status, server::http::status::too_many_requests);
    EXPECT_NE(over.body["error"].get<std::string>().find("Too many usage events"), std::string::npos);
    EXPECT_EQ((*store)->event(other).status, server::http::status::no_content) << "another install has its own window";

    clock.advance(server::TelemetryStore::kEventWindow);
    EXPECT_EQ((*store)->event(goodEvent()).status, server::http::status::no_content) << "a new window";
    auto stored = (*store)->events();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), server::TelemetryStore::kMaxEventsPerWindow + 2);
}
