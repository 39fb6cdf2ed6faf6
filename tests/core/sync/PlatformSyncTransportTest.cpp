/*
 * Tests PlatformSyncTransport, which pushes queued changes, pulls pages of operations and
 * acknowledges them over HTTP, and the typed SyncClient beside it. The first fixture runs the
 * transport against local test servers that answer as scripted, hang, or lack sync routes. It
 * checks how each outcome becomes PushFailed, and whether it is marked rejected and with what
 * reason. The second fixture runs against the demo platform with three signed-in people, each test
 * registering fresh devices. It covers repeated pushes, conflicts and their resolution by an
 * administrator, refusals, numbering and grants, and answers lost through a fault proxy. In the
 * test names, rejected marks failures not worth retrying.
 */
#include "TestSupport.h"
#include "server/Admin.h"
#include "server/PlatformHarness.h"
#include "support/FaultProxy.h"
#include "support/TestHttpServer.h"
#include "sync/PlatformSyncTransport.h"
#include "sync/SyncClient.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::sync;

namespace sync_platform_transport_test {

// With the defaults, the id is built from recordId and version: "po-1001" and 1 give
// "op-po-1001-1".
SyncQueueItem queuedChange(std::string recordId = "po-1001", std::int64_t version = 1)
{
    SyncQueueItem item;
    item.id = "op-" + recordId + "-" + std::to_string(version);
    item.recordType = "purchase_order";
    item.recordId = std::move(recordId);
    item.operation = "CREATE";
    item.version = version;
    item.payload = R"({"name":"PO 1001","data":{"supplier":"sup-1"}})";
    item.createdAt = item.updatedAt = "2026-12-13T09:00:00.000Z";
    return item;
}

// Tenant, user and device, in SyncContext's field order.
const SyncContext kDanaOnDeviceA {"org-example", "usr-dana-whitlock", "device-a"};

// The transport under test over the application's HTTP client, on a loop of
// its own.
class SyncPlatformTransport : public ::testing::Test {
protected:
    // The token lambda reads the fixture's token member each time it is called, so a test can set
    // token before pushing. Passing std::nullopt as context builds a transport with no signed-in
    // session.
    std::unique_ptr<PlatformSyncTransport> transport(std::string baseUrl,
        std::optional<SyncContext> context = kDanaOnDeviceA, PlatformSyncTransport::Options options = {})
    {
        return std::make_unique<PlatformSyncTransport>(
            http, [baseUrl] { return baseUrl; },
            [this]() -> Task<std::optional<std::string>> { co_return token; },
            [context] { return context; }, clock, options);
    }

    EventLoop loop;
    test::RunningLoop running {loop};
    http::HttpClient http;
    SystemClock clock;
    // Unset unless a test sets it.
    std::optional<std::string> token;
};

} // namespace sync_platform_transport_test

using namespace sync_platform_transport_test;

// The missing context is caught locally: the push fails as rejected with reason no_context, and
// the server counts zero requests.
TEST_F(SyncPlatformTransport, WithoutASessionAPushIsRefusedBeforeAnythingIsSent)
{
    test::TestHttpServer server;
    auto noSession = transport(server.url(""), std::nullopt);
    auto result = loop.runSync(noSession->push(queuedChange()));
    EXPECT_EQ(result, PushResult(PushFailed {"No signed-in session context", true, std::string("no_context")}));
    EXPECT_EQ(server.requestCount(), 0u);
}

// The base url points at a path with no sync routes. Push, pull and ack all report
// kSyncApiMissing, and the push is marked rejected with reason sync_api_missing.
TEST_F(SyncPlatformTransport, APlatformWithoutSyncRoutesIsReportedAsMissingOnEveryExchange)
{
    server::harness::DemoPlatform platform;
    auto missing = transport(platform.url() + "/no-sync-here");
    auto pushed = loop.runSync(missing->push(queuedChange()));
    EXPECT_EQ(pushed, PushResult(PushFailed {std::string(kSyncApiMissing), true, std::string("sync_api_missing")}));

    auto pulled = loop.runSync(missing->pull("0", "device-a"));
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().message, kSyncApiMissing);
    auto acked = loop.runSync(missing->ack({"op-1"}, "device-a"));
    ASSERT_FALSE(acked);
    EXPECT_EQ(acked.error().message, kSyncApiMissing);
    // Nothing to acknowledge sends nothing, so it cannot fail.
    EXPECT_TRUE(loop.runSync(missing->ack({}, "device-a")));
}

// Answers the reference platform never gives, from a stand-in that sends them.
TEST_F(SyncPlatformTransport, AnswersWithoutAResultOrWithAServerErrorAreFailuresWorthRetrying)
{
    // Two 200 answers with no usable result both give "Empty server response"; the 500 passes its
    // error text through. None are rejected and none carry a reason.
    struct Case {
        test::TestResponse answer;
        std::string message;
    };
    const Case cases[] = {
        {test::TestResponse::json(200, Json {{"results", Json::array()}, {"sync_token", "9"}}), "Empty server response"},
        {test::TestResponse::json(200, Json::object()), "Empty server response"},
        {test::TestResponse::json(500, Json {{"error", "database is locked"}}), "database is locked"},
    };
    for (const auto& c : cases) {
        // A fresh server for each case, so one case's handler and requests do not carry into the
        // next.
        test::TestHttpServer server;
        server.onAny([answer = c.answer](const test::RecordedRequest&) { return answer; });
        auto result = loop.runSync(transport(server.url(""))->push(queuedChange()));
        EXPECT_EQ(result, PushResult(PushFailed {c.message, false, std::nullopt})) << c.message;
    }
}

TEST_F(SyncPlatformTransport, ASilentPlatformTimesOutAsAFailureWorthRetrying)
{
    test::TestHttpServer server;
    server.onAny([](const test::RecordedRequest&) { return test::TestResponse::hanging(); });
    token = "access-1";
    // The three Options values are passed here only for this test.
    auto slow = transport(server.url(""), kDanaOnDeviceA, {200, 200, 200});
    auto result = loop.runSync(slow->push(queuedChange()));
    auto* failed = std::get_if<PushFailed>(&result);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->rejected);
    EXPECT_FALSE(failed->message.empty());

    // The exchange carried the token it was given and this device's id.
    ASSERT_EQ(server.requestCount(), 1u);
    auto request = server.requests().front();
    EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(request.header("x-device-id"), "device-a");
}

namespace sync_platform_transport_test {

// The client's side of sync against the reference platform: one platform for
// the suite (sign-ins hash passwords, which is slow by design), the demo
// builder Marco, the administrator Dana and a viewer, each test with devices and records of its own.
class SyncClientOverPlatform : public ::testing::Test {
protected:
    struct Person {
        std::string userId;
        std::string tenantId;
        std::string token;
    };

    static void SetUpTestSuite()
    {
        // Before sign-ins, a viewer account is added to the same tenant. The ASSERT inside the
        // lambda only leaves the lambda.
        platform = new server::harness::DemoPlatform(std::chrono::seconds(3600), [](server::IdentityStore& store) {
            auto added = server::addUser(store, server::AddUserRequest {"vera.viewer@example.com", "Vera Viewer",
                                                    std::string(server::harness::kDemoPassword), "org-example", {"viewer"}});
            ASSERT_TRUE(added.ok()) << added.error().message;
        });
        // Each sign-in goes through the platform's login, once for the whole suite.
        marco = new Person(signIn("marco.feeney@example.com"));
        dana = new Person(signIn("dana.whitlock@example.com"));
        vera = new Person(signIn("vera.viewer@example.com"));
    }

    static void TearDownTestSuite()
    {
        delete marco;
        delete dana;
        delete vera;
        delete platform;
    }

    static Person signIn(const std::string& email)
    {
        auto answer = server::harness::post(platform->port(), "/auth/login",
            Json {{"email", email}, {"password", server::harness::kDemoPassword},
                {"client_id", platform->config().clientId}});
        EXPECT_EQ(answer.status, 200) << answer.text;
        return Person {answer.body["user"]["id"].get<std::string>(), answer.body["tenant_id"].get<std::string>(),
            answer.body["access_token"].get<std::string>()};
    }

    // The typed client as the person, over the shared platform client.
    struct Client {
        // Built over the fixture's shared HttpClient and always aimed at the platform directly. It
        // sets no device source; the conflict test adds one where it is needed.
        Client(http::HttpClient& http, const Person& person)
            : platformApi(http, platform->url())
            , api(platformApi)
        {
            api::TokenSource source;
            source.getAccessToken = [token = person.token]() -> Task<std::optional<std::string>> { co_return token; };
            platformApi.configureAuth(std::move(source));
        }
        api::PlatformApi platformApi;
        SyncClient api;
    };

    // A registered device of the person and the transport it syncs through.
    std::unique_ptr<PlatformSyncTransport> deviceOf(
        const Person& person, const std::string& deviceId, std::string baseUrl = platform->url())
    {
        Client client(http, person);
        auto registered = loop.runSync(client.api.registerServerDevice(
            DeviceRegistrationInput {deviceId, "site-laptop", "Site laptop", "Debian 12", "linux", "0.1.0"}));
        EXPECT_TRUE(registered) << registered.error().message;
        SyncContext context {person.tenantId, person.userId, deviceId};
        return std::make_unique<PlatformSyncTransport>(
            http, [baseUrl] { return baseUrl; },
            [token = person.token]() -> Task<std::optional<std::string>> { co_return token; },
            [context] { return std::optional<SyncContext>(context); }, clock);
    }

    // Builds a diary_entry change. version is the version the edit starts from: 0 for a create,
    // which the platform answers with 1.
    static SyncQueueItem change(std::string id, std::string recordId, std::string operation, std::int64_t version,
        Json payload)
    {
        SyncQueueItem item;
        item.id = std::move(id);
        item.recordType = "diary_entry";
        item.recordId = std::move(recordId);
        item.operation = std::move(operation);
        item.version = version;
        item.payload = dumpJson(payload);
        item.createdAt = item.updatedAt = "2026-12-13T09:00:00.000Z";
        return item;
    }

    // Every operation the device may pull from the cursor on, page by page.
    std::vector<PulledOperation> pullAll(PlatformSyncTransport& transport, const std::string& deviceId)
    {
        std::vector<PulledOperation> operations;
        std::string cursor = "0";
        for (;;) {
            auto page = loop.runSync(transport.pull(cursor, deviceId));
            EXPECT_TRUE(page) << page.error().message;
            if (!page)
                return operations;
            operations.insert(operations.end(), page->operations.begin(), page->operations.end());
            cursor = page->syncToken;
            if (!page->hasMore)
                return operations;
        }
    }

    static inline server::harness::DemoPlatform* platform = nullptr;
    static inline Person* marco = nullptr;
    static inline Person* dana = nullptr; // an administrator
    static inline Person* vera = nullptr;

    EventLoop loop;
    test::RunningLoop running {loop};
    http::HttpClient http;
    SystemClock clock;
};

} // namespace sync_platform_transport_test

TEST_F(SyncClientOverPlatform, APushedChangeIsPulledByAnotherDeviceOnceAndAcknowledged)
{
    auto laptop = deviceOf(*marco, "marco-laptop-1");
    auto tablet = deviceOf(*marco, "marco-tablet-1");
    auto create = change("op-diary-0001", "diary-1", "CREATE", 0, Json {{"name", "Pour day"}, {"data", {{"crew", 6}}}});

    // A create from version 0 completes as version 1.
    EXPECT_EQ(loop.runSync(laptop->push(create)), PushResult(PushComplete {1, std::nullopt}));
    // Sent again (the answer was lost, say): the same outcome, applied once,
    // marked as the platform's answer to a repeat.
    EXPECT_EQ(loop.runSync(laptop->push(create)), PushResult(PushComplete {1, std::nullopt, true}));

    // The other device sees exactly one operation for the record despite two pushes, carrying the
    // pushing device, the user and the payload.
    auto pulled = pullAll(*tablet, "marco-tablet-1");
    auto mine = std::count_if(pulled.begin(), pulled.end(), [](const auto& op) { return op.entityId == "diary-1"; });
    ASSERT_EQ(mine, 1);
    auto op = *std::find_if(pulled.begin(), pulled.end(), [](const auto& op) { return op.entityId == "diary-1"; });
    EXPECT_EQ(op.operationId, "op-diary-0001");
    EXPECT_EQ(op.entityVersion, 1);
    EXPECT_EQ(op.deviceId, "marco-laptop-1");
    EXPECT_EQ(op.userId, marco->userId);
    EXPECT_EQ(op.payload["data"]["crew"], 6);
    EXPECT_TRUE(loop.runSync(tablet->ack({op.operationId}, "marco-tablet-1")));
}

TEST_F(SyncClientOverPlatform, AStaleEditComesBackAsAConflictCarryingThePlatformsCopy)
{
    auto laptop = deviceOf(*marco, "marco-laptop-2");
    auto tablet = deviceOf(*marco, "marco-tablet-2");
    ASSERT_EQ(loop.runSync(laptop->push(change("op-diary-0101", "diary-2", "CREATE", 0, Json {{"name", "Frame"}}))),
        PushResult(PushComplete {1, std::nullopt}));
    // The tablet updates from version 1 to 2, so the laptop's later edit from version 1 is stale.
    ASSERT_EQ(loop.runSync(tablet->push(change("op-diary-0102", "diary-2", "UPDATE", 1, Json {{"name", "Frame up"}}))),
        PushResult(PushComplete {2, std::nullopt}));

    auto result = loop.runSync(laptop->push(change("op-diary-0103", "diary-2", "UPDATE", 1, Json {{"name", "Framing"}})));
    auto* conflict = std::get_if<PushConflict>(&result);
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->remoteVersion, 2);
    ASSERT_TRUE(conflict->conflictLevel && conflict->conflictId);
    EXPECT_EQ(conflict->message,
        fmt::format("Server conflict ({}) — remote v2 vs local v1", kConflictLevelKeys.key(*conflict->conflictLevel)));
    ASSERT_TRUE(conflict->remotePayload);
    EXPECT_EQ(Json::parse(*conflict->remotePayload)["name"], "Frame up");

    // The administrator settles it for the platform; every device pulls the outcome.
    // Conflicts are read and decided from a registered device.
    deviceOf(*dana, "dana-desk-2");
    Client admin(http, *dana);
    admin.api.setDeviceSource([] { return std::optional<std::string>("dana-desk-2"); });
    auto open = loop.runSync(admin.api.listServerConflicts("OPEN"));
    ASSERT_TRUE(open) << open.error().message;
    ASSERT_TRUE(std::any_of(open->begin(), open->end(), [&](const auto& c) { return c.conflictId == *conflict->conflictId; }));
    auto resolved = loop.runSync(admin.api.resolveServerConflict(*conflict->conflictId, ConflictResolution::Local));
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(resolved->conflict.status, ConflictStatus::Resolved);
    // Choosing Local keeps the laptop's "Framing" and makes it version 3, which the tablet then
    // pulls as the last operation for diary-2.
    EXPECT_EQ(resolved->serverVersion, 3);
    EXPECT_EQ(resolved->payload["name"], "Framing");
    auto pulled = pullAll(*tablet, "marco-tablet-2");
    auto last = std::find_if(pulled.rbegin(), pulled.rend(), [](const auto& op) { return op.entityId == "diary-2"; });
    ASSERT_NE(last, pulled.rend());
    EXPECT_EQ(last->entityVersion, 3);
    EXPECT_EQ(last->payload["name"], "Framing");
}

TEST_F(SyncClientOverPlatform, RefusalsAreFailuresNotWorthRetrying)
{
    auto viewerDevice = deviceOf(*vera, "vera-laptop-1");
    // A viewer's push is refused by the platform: rejected, with reason forbidden.
    EXPECT_EQ(loop.runSync(viewerDevice->push(change("op-diary-0201", "diary-3", "CREATE", 0, Json {{"name", "x"}}))),
        PushResult(PushFailed {"Rejected: forbidden", true, std::string("forbidden")}));

    auto laptop = deviceOf(*marco, "marco-laptop-3");
    Client admin(http, *dana);
    // Blocking is done by the administrator over the typed client. The laptop's next push and pull
    // are then refused as forbidden.
    auto blocked = loop.runSync(admin.api.blockDevice("marco-laptop-3"));
    ASSERT_TRUE(blocked) << blocked.error().message;
    EXPECT_EQ(blocked->trustLevel, TrustLevel::Blocked);
    auto result = loop.runSync(laptop->push(change("op-diary-0202", "diary-4", "CREATE", 0, Json {{"name", "y"}})));
    auto* failed = std::get_if<PushFailed>(&result);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message.starts_with("Forbidden: ")) << failed->message;
    // The message has text after the "Forbidden: " prefix.
    EXPECT_GT(failed->message.size(), std::string("Forbidden: ").size());
    EXPECT_TRUE(failed->rejected);
    EXPECT_EQ(failed->reason, "forbidden");
    auto pulled = loop.runSync(laptop->pull("0", "marco-laptop-3"));
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().reason, "forbidden");
}

TEST_F(SyncClientOverPlatform, TheTypedClientCoversNumberingGrantsAndInspection)
{
    Client admin(http, *dana);
    // Two allocations in the same scope follow one another: seq goes up by one and the numbers
    // differ.
    auto first = loop.runSync(admin.api.allocateNumber("project", {std::string("typed-client"), std::nullopt}));
    auto second = loop.runSync(admin.api.allocateNumber("project", {std::string("typed-client"), std::nullopt}));
    // Shows the error of whichever allocation failed.
    ASSERT_TRUE(first && second) << (first ? second.error().message : first.error().message);
    EXPECT_EQ(second->seq, first->seq + 1);
    EXPECT_NE(first->number, second->number);

    ScopeGrant grant {vera->userId, "PROJECT", "prj-typed-client", "read", "", std::nullopt};
    ASSERT_TRUE(loop.runSync(admin.api.createGrant(grant)));
    auto grants = loop.runSync(admin.api.listGrants());
    ASSERT_TRUE(grants) << grants.error().message;
    auto held = [&](const std::vector<ScopeGrant>& list) {
        return std::any_of(list.begin(), list.end(),
            [&](const auto& g) { return g.userId == vera->userId && g.scopeId == "prj-typed-client"; });
    };
    EXPECT_TRUE(held(*grants));
    auto inspection = loop.runSync(admin.api.inspectAccess(vera->userId));
    ASSERT_TRUE(inspection) << inspection.error().message;
    EXPECT_TRUE(held(inspection->grants));
    // The access inspection was made for the user alone, so it names no entity.
    EXPECT_EQ(inspection->entity, std::nullopt);

    // A viewer may not grant: the platform's refusal keeps its text and status.
    Client viewer(http, *vera);
    auto refused = loop.runSync(viewer.api.createGrant(grant));
    ASSERT_FALSE(refused);
    // A refusal keeps the ErrorCode::Permission code, the forbidden reason and HTTP status 403 in
    // its details.
    EXPECT_EQ(refused.error().code, ErrorCode::Permission);
    EXPECT_EQ(refused.error().reason, "forbidden");
    EXPECT_EQ(refused.error().details["status"], 403);

    ASSERT_TRUE(loop.runSync(admin.api.revokeGrant(grant)));
    // After revocation, listing no longer holds the grant.
    EXPECT_FALSE(held(loop.runSync(admin.api.listGrants()).value()));
}

TEST_F(SyncClientOverPlatform, AnAnswerLostAfterThePlatformActedIsSettledByTheResend)
{
    test::FaultProxy proxy(platform->port(), 7);
    // Only the laptop's sync traffic goes through the proxy; the tablet talks to the platform
    // directly.
    auto laptop = deviceOf(*marco, "marco-laptop-4", proxy.url());
    auto tablet = deviceOf(*marco, "marco-tablet-4");
    auto create = change("op-diary-0301", "diary-5", "CREATE", 0, Json {{"name", "Cut"}});

    // The proxy lets the platform apply the push, then cuts the answer. The failure must not be
    // rejected, so the queue will resend it.
    proxy.setFaults({.cutAfterApply = 1});
    auto lost = loop.runSync(laptop->push(create));
    auto* failed = std::get_if<PushFailed>(&lost);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->rejected) << "a lost answer is worth retrying";

    proxy.setFaults({.badGateway = 1});
    auto gateway = loop.runSync(laptop->push(create));
    ASSERT_TRUE(std::holds_alternative<PushFailed>(gateway));
    EXPECT_FALSE(std::get<PushFailed>(gateway).rejected);

    proxy.setFaults({});
    // The clean resend completes as version 1, flagged as a repeat, which shows the first attempt
    // had already been applied.
    EXPECT_EQ(loop.runSync(laptop->push(create)), PushResult(PushComplete {1, std::nullopt, true}));
    auto pulled = pullAll(*tablet, "marco-tablet-4");
    // Exactly one operation for the record reached the tablet, and the proxy saw exactly one cut
    // and one bad gateway.
    EXPECT_EQ(std::count_if(pulled.begin(), pulled.end(), [](const auto& op) { return op.entityId == "diary-5"; }), 1);
    EXPECT_EQ(proxy.counts().cut, 1u);
    EXPECT_EQ(proxy.counts().badGateways, 1u);
}
