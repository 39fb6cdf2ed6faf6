/*
 * Exercises the sync HTTP API end to end against one demo platform shared by the whole suite:
 * device registration and administration, pushes of operation envelopes, paged pulls from a
 * cursor, acknowledgements, conflicts and their resolution, access grants, token revocation and
 * number allocation. SetUpTestSuite starts the platform on a manual clock, adds extra users and
 * signs every test user in once. The static helpers then build envelopes stamped by that clock,
 * send them under a device header, decode the answers and count log rows straight from the
 * platform's database. Tests register their own devices before pushing or pulling, and take a
 * cursor first so that operations pushed by other tests stay out of their pulls.
 */
#include "TestSupport.h"
#include "base/Clock.h"
#include "server/Admin.h"
#include "server/PlatformHarness.h"
#include "app/Application.h"
#include "records/RecordKind.h"
#include "sync/Checksum.h"
#include "sync/SyncRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>
#include <regex>
#include <map>
#include <set>
#include <thread>

// Named rather than anonymous: every test file shares one unity build.
namespace halvern::server::sync_api_test {

using harness::HttpAnswer;

// One signed-in user of the suite's platform.
struct Session {
    std::string userId;
    std::string tenantId;
    // token is sent as the bearer on every call; refreshToken is used only where a test refreshes
    // or revokes.
    std::string token;
    std::string refreshToken;
};

// One platform for the suite (password hashing makes each sign-in slow):
// the demo workspaces plus a viewer and a supplier in Example Company. Each
// test uses devices, records and operation ids of its own, and reads the
// log from the cursor it starts at. The server's clock is a manual one.
class SyncApiTest : public ::testing::Test {
protected:
    // The lambda adds a viewer, a supplier and an estimator to the identity store with the demo
    // password, each holding just the role it is named for in the demo tenant; it runs before any
    // sign-in below, so these users can sign in.
    static void SetUpTestSuite()
    {
        // The manual clock starts at real current time and then moves only when a test advances or
        // sets it.
        clock = new ManualClock(Timestamp::fromSystem(std::chrono::system_clock::now()));
        platform = new harness::DemoPlatform(std::chrono::seconds(3600), [](IdentityStore& store) {
            for (auto [email, role] : {std::pair {"vera.viewer@example.com", "viewer"},
                     std::pair {"sam.supplier@example.com", "supplier"},
                     std::pair {"eli.estimator@example.com", "estimator"}}) {
                auto added = addUser(store, AddUserRequest {email, role, std::string(harness::kDemoPassword),
                                                "org-example", {role}});
                ASSERT_TRUE(added.ok()) << added.error().message;
            }
        }, clock);
        // Each sign-in runs password hashing, so every user signs in once here; the Sessions live
        // on the heap behind static pointers that outlive any one test.
        marco = new Session(signIn("marco.feeney@example.com"));
        dana = new Session(signIn("dana.whitlock@example.com"));
        vera = new Session(signIn("vera.viewer@example.com"));
        sam = new Session(signIn("sam.supplier@example.com"));
        priya = new Session(signIn("priya.nandakumar@example.net"));
        eli = new Session(signIn("eli.estimator@example.com"));
    }

    // Deletes the sessions first, then the platform, then the clock the platform reads.
    static void TearDownTestSuite()
    {
        for (auto* session : {marco, dana, vera, sam, priya, eli})
            delete session;
        delete platform;
        delete clock;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed
    // sign-in fails the current test or suite setup.
    static Session signIn(const std::string& email)
    {
        auto answer = harness::post(platform->port(), "/auth/login",
            Json {{"email", email}, {"password", harness::kDemoPassword}, {"client_id", platform->config().clientId}});
        EXPECT_EQ(answer.status, 200) << answer.text;
        auto userId = answer.body["user"]["id"].get<std::string>();
        return Session {userId, answer.body["tenant_id"].get<std::string>(),
            answer.body["access_token"].get<std::string>(), answer.body["refresh_token"].get<std::string>()};
    }

    // Sends with the session's bearer token; the x-device-id header is added only when a device is
    // given, since some endpoints are called without one and some tests check what happens then.
    static HttpAnswer call(const Session& who, std::string method, std::string target,
        std::optional<Json> body = std::nullopt, std::string device = {})
    {
        harness::Headers headers;
        if (!device.empty())
            headers.emplace_back("x-device-id", device);
        return harness::send(platform->port(), std::move(method), std::move(target), std::move(body), who.token,
            std::move(headers));
    }

    // The device id is sent both as the header and in the body, with hostname and display name
    // built from it; the returned device object carries fields such as trust_level, status and
    // requires_reauth.
    static Json registerDevice(const Session& who, const std::string& deviceId)
    {
        auto answer = call(who, "POST", "/api/devices/register",
            Json {{"device_id", deviceId}, {"hostname", "host-" + deviceId}, {"device_name", "Laptop " + deviceId},
                {"os", "Debian 12"}, {"platform", "linux"}, {"desktop_version", "1.0.9"}},
            deviceId);
        EXPECT_EQ(answer.status, 200) << answer.text;
        return answer.body["device"];
    }

    // A well-formed envelope from the session's user on the device, stamped
    // by the server's clock, with the payload's checksum.
    static sync::SyncOperationEnvelope envelope(const Session& who, const std::string& device, std::string operationId,
        std::string type, std::string id, std::int64_t version, Json payload,
        sync::SyncOperation operation = sync::SyncOperation::Update)
    {
        sync::SyncOperationEnvelope env;
        env.operationId = std::move(operationId);
        env.organizationId = who.tenantId;
        env.userId = who.userId;
        env.deviceId = device;
        env.entityType = std::move(type);
        env.entityId = std::move(id);
        env.entityVersion = version;
        env.operationType = operation;
        // Stamped by the server's manual clock, so moving that clock between building and pushing
        // ages the envelope.
        env.timestamp = clock->now();
        env.payload = std::move(payload);
        // The checksum covers the payload as it is now; any later change to the payload no longer
        // matches, which is what the checksum_mismatch case relies on.
        env.checksum = sync::checksumPayload(env.payload);
        return env;
    }

    // All envelopes go in one request's operations array under one device header; results come
    // back in the same order as sent.
    static HttpAnswer push(const Session& who, const std::string& device,
        const std::vector<sync::SyncOperationEnvelope>& envelopes)
    {
        Json list = Json::array();
        for (const auto& env : envelopes)
            list.push_back(env.toJson());
        return call(who, "POST", "/api/sync/push", Json {{"operations", list}}, device);
    }

    // The one result of a push of one envelope, failing the test otherwise.
    static sync::ServerPushResultItem pushOne(const Session& who, const sync::SyncOperationEnvelope& env)
    {
        // Sends under the envelope's own device id as the header.
        auto answer = push(who, env.deviceId, {env});
        EXPECT_EQ(answer.status, 200) << answer.text;
        auto item = sync::ServerPushResultItem::fromJson(answer.body["results"][0]);
        EXPECT_TRUE(item.ok()) << answer.text;
        // When decoding fails an empty result is returned, so callers' checks fail rather than
        // read an unset value.
        return item.ok() ? *item : sync::ServerPushResultItem {};
    }

    static sync::PullResult pull(const Session& who, const std::string& device, const std::string& cursor,
        int limit = 200)
    {
        // The cursor goes into the query as given; the syncToken of each page is the cursor for
        // the next one.
        auto answer = call(who, "GET", "/api/sync/pull?cursor=" + cursor + "&limit=" + std::to_string(limit),
            std::nullopt, device);
        EXPECT_EQ(answer.status, 200) << answer.text;
        auto page = sync::PullResult::fromJson(answer.body);
        EXPECT_TRUE(page.ok()) << answer.text;
        return page.ok() ? *page : sync::PullResult {};
    }

    // The log's position now, so that a test reads only what it pushed.
    static std::string cursorNow()
    {
        // The admin's status answer gives the log's newest position; pulling from it skips
        // everything pushed before.
        auto answer = call(*dana, "GET", "/api/sync/status");
        EXPECT_EQ(answer.status, 200) << answer.text;
        return answer.body["server_cursor"].get<std::string>();
    }

    static std::int64_t logRows(const std::string& operationId)
    {
        // Reads the platform's sync database directly: 0 means the operation was never logged, -1
        // that the query returned no row.
        auto rows = platform->syncRows("SELECT COUNT(*) AS n FROM sync_operations WHERE operation_id = ?",
            {operationId});
        return rows.empty() ? -1 : rows[0]["n"].get<std::int64_t>();
    }

    // Shared by the platform and envelope(); a test that moves it must put it back, since later
    // tests stamp envelopes and sign in by the same clock.
    static ManualClock* clock;
    static harness::DemoPlatform* platform;
    static Session* marco; // builder
    static Session* dana;  // admin and estimator
    static Session* vera;  // viewer
    static Session* sam;   // supplier of Example Company
    static Session* priya; // supplier in another workspace
    static Session* eli;   // estimator: edits, but holds no commercial permission
};

// Static members defined once here and filled in SetUpTestSuite.
ManualClock* SyncApiTest::clock = nullptr;
harness::DemoPlatform* SyncApiTest::platform = nullptr;
Session* SyncApiTest::marco = nullptr;
Session* SyncApiTest::dana = nullptr;
Session* SyncApiTest::vera = nullptr;
Session* SyncApiTest::sam = nullptr;
Session* SyncApiTest::priya = nullptr;
Session* SyncApiTest::eli = nullptr;

TEST_F(SyncApiTest, AnAppliedPushIsPulledByAnotherDeviceFromItsCursorAndAcknowledged)
{
    registerDevice(*marco, "dev-apply-a");
    registerDevice(*dana, "dev-apply-b");
    // Taken after registering and before pushing, so the pull below sees exactly this test's two
    // operations.
    auto cursor = cursorNow();

    Json payload {{"id", "prj-apply"}, {"name", "Harbour St"}, {"data", {{"stage", "frame"}}}};
    // A Create is based on version 0 and is applied as version 1; each applied Update based on the
    // current version raises it by one.
    auto created = pushOne(*marco, envelope(*marco, "dev-apply-a", "op-apply-0001", "project", "prj-apply", 0, payload,
                                       sync::SyncOperation::Create));
    EXPECT_EQ(created.status, sync::PushStatus::Applied);
    EXPECT_EQ(created.serverVersion, 1);
    payload["name"] = "Harbour Street";
    auto updated = pushOne(*marco, envelope(*marco, "dev-apply-a", "op-apply-0002", "project", "prj-apply", 1, payload));
    EXPECT_EQ(updated.status, sync::PushStatus::Applied);
    EXPECT_EQ(updated.serverVersion, 2);

    // A different user on a different device pulls both operations in log order.
    auto page = pull(*dana, "dev-apply-b", cursor);
    ASSERT_EQ(page.operations.size(), 2u);
    const auto& last = page.operations[1];
    EXPECT_EQ(last.operationId, "op-apply-0002");
    EXPECT_EQ(last.entityVersion, 2);
    EXPECT_EQ(last.payload, payload);
    EXPECT_EQ(last.userId, marco->userId);
    EXPECT_EQ(last.deviceId, "dev-apply-a");
    // The sync token is the seq of the last operation returned, written as a decimal string.
    EXPECT_EQ(page.syncToken, std::to_string(last.seq));
    EXPECT_FALSE(page.hasMore);
    // The admin's scope covers the whole tenant.
    EXPECT_EQ(page.grantedScopes, std::vector<std::string> {"TENANT:*"});
    // Pulling again from the returned token gives nothing, since nothing newer was pushed.
    EXPECT_TRUE(pull(*dana, "dev-apply-b", page.syncToken).operations.empty());

    // Only ids in the workspace's log count.
    auto acked = call(*dana, "POST", "/api/sync/ack",
        Json {{"operation_ids", {"op-apply-0001", "op-apply-0002", "op-never-pushed"}}}, "dev-apply-b");
    EXPECT_EQ(acked.status, 200) << acked.text;
    // The never-pushed id is ignored rather than failing the request, so only two ack rows are
    // stored for the device.
    EXPECT_EQ(acked.body["acked"], 2);
    EXPECT_EQ(platform->syncRows("SELECT * FROM sync_acks WHERE device_id = 'dev-apply-b'").size(), 2u);

    // Events are read for the pushing device; index 0 is taken as the newest, which must be the
    // last applied push of the project.
    auto events = call(*dana, "GET", "/api/sync/events?device_id=dev-apply-a&limit=10");
    ASSERT_EQ(events.status, 200) << events.text;
    ASSERT_FALSE(events.body["events"].empty());
    auto newest = sync::ServerSyncEvent::fromJson(events.body["events"][0]);
    ASSERT_TRUE(newest.ok()) << events.text;
    EXPECT_EQ(newest->eventType, "push.applied");
    EXPECT_EQ(newest->entityId, "prj-apply");
}

TEST_F(SyncApiTest, TheSameEnvelopeIsAppliedOnceHoweverOftenItIsSent)
{
    registerDevice(*marco, "dev-dup");
    auto env = envelope(*marco, "dev-dup", "op-dup-00001", "note", "note-dup", 0, Json {{"text", "pour at 7"}},
        sync::SyncOperation::Create);
    // The first send is applied and logged.
    EXPECT_EQ(pushOne(*marco, env).status, sync::PushStatus::Applied);
    // Again alone, and twice in one batch.
    auto again = pushOne(*marco, env);
    // A resend with the same operation id answers DUPLICATE with the version it was first applied
    // at, not a new one.
    EXPECT_EQ(again.status, sync::PushStatus::Duplicate);
    EXPECT_EQ(again.serverVersion, 1);
    // Both copies in one batch are also duplicates of the operation already logged.
    auto batch = push(*marco, "dev-dup", {env, env});
    ASSERT_EQ(batch.status, 200) << batch.text;
    for (const auto& result : batch.body["results"])
        EXPECT_EQ(result["status"], "DUPLICATE");
    // However many sends, the operation has one log row.
    EXPECT_EQ(logRows("op-dup-00001"), 1);
}

TEST_F(SyncApiTest, OperationsTheServerRefusesAreRejectedWithAReasonAndNotLogged)
{
    registerDevice(*marco, "dev-reject");
    registerDevice(*vera, "dev-reject-viewer");
    // spoil changes a well-formed envelope after it is built, so each case breaks exactly one
    // thing.
    struct Case {
        const char* reason;
        const Session* who;
        std::string device;
        std::function<void(sync::SyncOperationEnvelope&)> spoil;
    };
    // The forbidden case leaves the envelope intact: a viewer's role does not allow the create at
    // all.
    const Case cases[] = {
        // The payload changed on the way; the checksum is the original's.
        {"checksum_mismatch", marco, "dev-reject", [](auto& env) { env.payload["name"] = "Variation 2"; }},
        {"stale_timestamp", marco, "dev-reject",
            [](auto& env) {
                // Six minutes off the server's time, backwards here and forwards in the next case,
                // is outside the window the server accepts.
                env.timestamp = clock->now().plus(-std::chrono::minutes(6));
            }},
        {"stale_timestamp", marco, "dev-reject",
            [](auto& env) {
                env.timestamp = clock->now().plus(std::chrono::minutes(6));
            }},
        {"forbidden", vera, "dev-reject-viewer", [](auto&) {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each case gets its own id so logRows checks each attempt on its own.
        auto id = "op-reject-" + std::to_string(n++);
        auto env = envelope(*c.who, c.device, id, "variation", "var-reject", 0,
            Json {{"name", "Variation 1"}, {"data", {{"amount", 5}}}}, sync::SyncOperation::Create);
        c.spoil(env);
        auto result = pushOne(*c.who, env);
        EXPECT_EQ(result.status, sync::PushStatus::Rejected);
        EXPECT_EQ(result.reason, c.reason);
        // A rejected operation leaves no row in the log.
        EXPECT_EQ(logRows(id), 0);
    }

    // The replay window is read from the server's clock: an envelope that
    // was fresh when stamped is stale once the clock has moved on.
    auto env = envelope(*marco, "dev-reject", "op-reject-late", "variation", "var-reject", 0,
        Json {{"data", {{"amount", 5}}}}, sync::SyncOperation::Create);
    // Four minutes after stamping the envelope is still accepted; two more make six and it is
    // refused, so the edge of the window lies between four and six minutes.
    clock->advance(std::chrono::minutes(4));
    EXPECT_EQ(pushOne(*marco, env).status, sync::PushStatus::Applied);
    // A new operation id, so the second push is judged afresh and not answered as a duplicate.
    env.operationId = "op-reject-later";
    clock->advance(std::chrono::minutes(2));
    auto late = pushOne(*marco, env);
    // Puts the clock back where the test found it, for later tests.
    clock->advance(-std::chrono::minutes(6));
    EXPECT_EQ(late.reason, "stale_timestamp");
}

TEST_F(SyncApiTest, RequestsFromTheWrongPartyAreRefusedWhole)
{
    registerDevice(*marco, "dev-refuse");
    registerDevice(*marco, "dev-refuse-other");
    registerDevice(*dana, "dev-refuse-danas");
    registerDevice(*marco, "dev-refuse-blocked");
    // Only an admin may block; the device stays registered to the builder but blocked.
    ASSERT_EQ(call(*dana, "POST", "/api/devices/dev-refuse-blocked/block", Json::object()).status, 200);
    registerDevice(*priya, "dev-refuse-foreign");

    // good builds a valid note Create from the builder's registered device; each case then changes
    // one field, the header or the sender.
    auto good = [](std::string id) {
        return envelope(*marco, "dev-refuse", std::move(id), "note", "note-refuse", 0, Json {{"text", "x"}},
            sync::SyncOperation::Create);
    };
    struct Case {
        const char* name;
        const Session* who;
        std::string device;
        std::function<void(sync::SyncOperationEnvelope&)> change;
        int status;
    };
    // A too-short operation id is a malformed request (422); every mismatch of tenant, user or
    // device is 403, including a header naming a device other than the envelope's.
    const Case cases[] = {
        {"short operation id", marco, "dev-refuse", [](auto& env) { env.operationId = "op-1234"; }, 422},
        {"another tenant's operation", marco, "dev-refuse",
            [](auto& env) { env.organizationId = "org-example-supplier"; }, 403},
        {"a user of another tenant", priya, "dev-refuse-foreign", [](auto&) {}, 403},
        {"someone else's user id", marco, "dev-refuse", [](auto& env) { env.userId = "usr-dana-whitlock"; }, 403},
        {"an unregistered device", marco, "dev-nobody-registered",
            [](auto& env) { env.deviceId = "dev-nobody-registered"; }, 403},
        {"a header naming another device", marco, "dev-refuse-other", [](auto&) {}, 403},
        {"another user's device", marco, "dev-refuse-danas", [](auto& env) { env.deviceId = "dev-refuse-danas"; }, 403},
        {"a blocked device", marco, "dev-refuse-blocked", [](auto& env) { env.deviceId = "dev-refuse-blocked"; }, 403},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = "op-refuse-" + std::to_string(n++);
        auto env = good(id);
        c.change(env);
        // A good operation in the same batch is refused with it.
        auto answer = push(*c.who, c.device, {good("op-refuse-good"), env});
        EXPECT_EQ(answer.status, c.status) << answer.text;
        EXPECT_TRUE(answer.body["error"].is_string());
        EXPECT_EQ(logRows(env.operationId), 0);
    }
    // The valid companion was never logged by any case, so one bad operation refuses its whole
    // batch.
    EXPECT_EQ(logRows("op-refuse-good"), 0);
    // No token at all is 401, a blocked device is 403, and a cursor that is not a number is 400.
    EXPECT_EQ(harness::send(platform->port(), "GET", "/api/sync/pull?cursor=0").status, 401);
    EXPECT_EQ(call(*marco, "GET", "/api/sync/pull?cursor=0", std::nullopt, "dev-refuse-blocked").status, 403);
    EXPECT_EQ(call(*marco, "GET", "/api/sync/pull?cursor=x", std::nullopt, "dev-refuse").status, 400);

    // 101 operations are more than one push accepts, so the whole request is refused as too large
    // with 413.
    std::vector<sync::SyncOperationEnvelope> tooMany;
    for (int i = 0; i < 101; ++i)
        tooMany.push_back(good("op-refuse-many-" + std::to_string(i)));
    EXPECT_EQ(push(*marco, "dev-refuse", tooMany).status, 413);
}

TEST_F(SyncApiTest, AStaleBaseRaisesAConflictThatEachResolutionSettlesWithANewVersion)
{
    registerDevice(*marco, "dev-conflict-a");
    registerDevice(*dana, "dev-conflict-b");
    struct Case {
        const char* resolution;
        Json merged;
        const char* expectedName;
    };
    // LOCAL keeps the pushing device's payload, SERVER keeps the platform's, and MERGED stores
    // merged_payload as given.
    const Case cases[] = {
        {"LOCAL", nullptr, "Dana's name"},
        {"SERVER", nullptr, "Marco's name"},
        {"MERGED", Json {{"name", "Agreed name"}, {"data", {{"amount", 120}, {"note", "both"}}}}, "Agreed name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolution);
        // Each case uses its own contract and operation ids, since an operation id seen before
        // would be answered as a duplicate.
        std::string id = std::string("con-") + c.resolution;
        Json base {{"name", "Original"}, {"data", {{"amount", 100}, {"note", "same"}}}};
        ASSERT_EQ(pushOne(*marco, envelope(*marco, "dev-conflict-a", id + "-op1", "contract", id, 0, base,
                                      sync::SyncOperation::Create))
                      .status,
            sync::PushStatus::Applied);
        Json marcos = base;
        marcos["name"] = "Marco's name";
        // The builder's change moves the contract to version 2.
        ASSERT_EQ(pushOne(*marco, envelope(*marco, "dev-conflict-a", id + "-op2", "contract", id, 1, marcos)).serverVersion, 2);

        Json danas = base;
        danas["name"] = "Dana's name";
        danas["data"]["amount"] = 110;
        // Taken before the conflict, so the pull below shows only what the resolution logs.
        auto cursor = cursorNow();
        // The admin's change is still based on version 1 while the record is at 2, so it raises a
        // conflict.
        auto conflict = pushOne(*dana, envelope(*dana, "dev-conflict-b", id + "-op3", "contract", id, 1, danas));
        ASSERT_EQ(conflict.status, sync::PushStatus::Conflict);
        EXPECT_EQ(conflict.serverVersion, 2);
        // Contracts are sent to manual review.
        EXPECT_EQ(conflict.conflictLevel, sync::ConflictLevel::ManualReview);
        ASSERT_TRUE(conflict.conflictId.has_value());
        // Sent again, the same conflict answers; nothing was logged.
        EXPECT_EQ(pushOne(*dana, envelope(*dana, "dev-conflict-b", id + "-op3", "contract", id, 1, danas)).conflictId,
            conflict.conflictId);
        EXPECT_EQ(logRows(id + "-op3"), 0);

        auto open = call(*dana, "GET", "/api/sync/conflicts?status=OPEN", std::nullopt, "dev-conflict-b");
        ASSERT_EQ(open.status, 200) << open.text;
        std::optional<sync::ServerConflict> listed;
        for (const auto& json : open.body["conflicts"]) {
            // The open list may hold conflicts of other cases and tests, so this case's conflict
            // is picked out by id.
            if (json["conflict_id"] == *conflict.conflictId)
                listed = sync::ServerConflict::fromJson(json).value();
        }
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(listed->localPayload, danas);
        EXPECT_EQ(listed->serverPayload, marcos);
        // Names from the top level and from data are listed together: the admin changed name and
        // amount, while note was the same on both sides.
        EXPECT_EQ(listed->fieldDifferences, (std::vector<std::string> {"amount", "name"}));
        // localVersion is the version the conflicting change was based on.
        EXPECT_EQ(listed->localVersion, 1);
        EXPECT_EQ(listed->changedByDeviceId, "dev-conflict-b");

        // merged_payload is null for LOCAL and SERVER.
        Json body {{"conflict_id", *conflict.conflictId}, {"resolution", c.resolution}, {"merged_payload", c.merged}};
        auto resolved = call(*dana, "POST", "/api/sync/conflict", body, "dev-conflict-b");
        ASSERT_EQ(resolved.status, 200) << resolved.text;
        // Every resolution here, SERVER included, writes version 3, because the record had not
        // moved since the conflict was raised.
        EXPECT_EQ(resolved.body["server_version"], 3);
        EXPECT_EQ(resolved.body["conflict"]["status"], "RESOLVED");
        EXPECT_EQ(resolved.body["conflict"]["resolution"], c.resolution);
        EXPECT_EQ(resolved.body["payload"]["name"], c.expectedName) << "the answer carries the decided record";
        // Deciding an already resolved conflict answers 409.
        EXPECT_EQ(call(*dana, "POST", "/api/sync/conflict", body, "dev-conflict-b").status, 409);

        // Every device pulls the outcome.
        auto page = pull(*marco, "dev-conflict-a", cursor);
        ASSERT_EQ(page.operations.size(), 1u);
        EXPECT_EQ(page.operations[0].entityVersion, 3);
        EXPECT_EQ(page.operations[0].payload["name"], c.expectedName);
    }

    // MERGED without a payload is refused with 400 even though the conflict id does not exist, so
    // the body is checked before the id is looked up.
    auto missingMerge = call(*dana, "POST", "/api/sync/conflict",
        Json {{"conflict_id", "whatever"}, {"resolution", "MERGED"}, {"merged_payload", nullptr}}, "dev-conflict-b");
    EXPECT_EQ(missingMerge.status, 400);
    // An unknown conflict id answers 404.
    EXPECT_EQ(call(*dana, "POST", "/api/sync/conflict", Json {{"conflict_id", "nope"}, {"resolution", "LOCAL"}},
                  "dev-conflict-b")
                  .status,
        404);
}

TEST_F(SyncApiTest, ADecisionOnAConflictTheRecordHasMovedPastIsRefused)
{
    registerDevice(*marco, "dev-stale-a");
    registerDevice(*dana, "dev-stale-b");
    const std::string id = "con-stale";
    Json base {{"name", "Original"}, {"data", {{"amount", 100}}}};
    // put pushes the contract under the given name, as a Create at version 0 and an Update
    // otherwise.
    auto put = [&](const Session& who, const std::string& device, const std::string& op, std::int64_t version,
                   const char* name) {
        Json payload = base;
        payload["name"] = name;
        return pushOne(who, envelope(who, device, op, "contract", id, version, payload,
                                version == 0 ? sync::SyncOperation::Create : sync::SyncOperation::Update));
    };
    ASSERT_EQ(put(*marco, "dev-stale-a", "stale-op1", 0, "Original").serverVersion, 1);
    ASSERT_EQ(put(*marco, "dev-stale-a", "stale-op2", 1, "Marco v2").serverVersion, 2);
    auto conflict = put(*dana, "dev-stale-b", "stale-op3", 1, "Dana's");
    ASSERT_EQ(conflict.status, sync::PushStatus::Conflict);
    // The record moves on after the conflict was raised.
    ASSERT_EQ(put(*marco, "dev-stale-a", "stale-op4", 2, "Marco v3").serverVersion, 3);

    auto cursor = cursorNow();
    // LOCAL and MERGED would overwrite version 3 with a decision taken against version 2, so both
    // are refused with 409 and a message saying so.
    for (const char* resolution : {"LOCAL", "MERGED"}) {
        auto refused = call(*dana, "POST", "/api/sync/conflict",
            Json {{"conflict_id", *conflict.conflictId}, {"resolution", resolution},
                {"merged_payload", Json {{"name", "Merged"}}}},
            "dev-stale-b");
        EXPECT_EQ(refused.status, 409) << resolution << ": " << refused.text;
        EXPECT_NE(refused.text.find("changed since this conflict was raised"), std::string::npos) << refused.text;
    }
    // Keeping the platform's copy closes the conflict and writes nothing.
    auto kept = call(*dana, "POST", "/api/sync/conflict",
        Json {{"conflict_id", *conflict.conflictId}, {"resolution", "SERVER"}}, "dev-stale-b");
    ASSERT_EQ(kept.status, 200) << kept.text;
    EXPECT_EQ(kept.body["server_version"], 3);
    EXPECT_EQ(kept.body["payload"]["name"], "Marco v3");
    EXPECT_EQ(kept.body["conflict"]["status"], "RESOLVED");
    // The log's position has not moved, so keeping the server's copy logged no operation.
    EXPECT_EQ(cursorNow(), cursor);
}

TEST_F(SyncApiTest, ResolutionsAndConflictReadsPassTheChecksOfPushesAndPulls)
{
    registerDevice(*dana, "dev-rc-admin");
    registerDevice(*sam, "dev-rc-supplier");
    // grant adds (POST) or removes (DELETE) the supplier's grant on supplier sup-rc-a with the
    // given access.
    auto grant = [&](const char* method, const char* access) {
        auto answer = call(*dana, method, "/api/sync/grants",
            Json {{"user_id", sam->userId}, {"scope_type", "SUPPLIER"}, {"scope_id", "sup-rc-a"}, {"access", access}});
        ASSERT_LT(answer.status, 300) << answer.text;
    };
    // Write access lets the supplier push changes to that supplier's orders.
    grant("POST", "write");
    // Orders stay drafts: a status moves only through its workflow's actions.
    auto order = [](const char* supplier, const char* notes) {
        return Json {{"data", {{"supplierEntityId", supplier}, {"status", "draft"}, {"notes", notes}}}};
    };
    ASSERT_EQ(pushOne(*dana, envelope(*dana, "dev-rc-admin", "rc-op-0001", "purchase_order", "po-rc", 0,
                                 order("sup-rc-a", "new"), sync::SyncOperation::Create))
                  .status,
        sync::PushStatus::Applied);
    ASSERT_EQ(pushOne(*dana, envelope(*dana, "dev-rc-admin", "rc-op-0002", "purchase_order", "po-rc", 1,
                                 order("sup-rc-a", "sent by email")))
                  .status,
        sync::PushStatus::Applied);
    // The supplier's change is based on version 1 while the order is at 2, so it raises a conflict
    // the supplier may then read.
    auto raised = pushOne(*sam, envelope(*sam, "dev-rc-supplier", "rc-op-0003", "purchase_order", "po-rc", 1,
                                     order("sup-rc-a", "acknowledged by phone")));
    ASSERT_EQ(raised.status, sync::PushStatus::Conflict);
    // True when this conflict shows in the supplier's list read from its registered device.
    auto listedToSam = [&] {
        auto answer = call(*sam, "GET", "/api/sync/conflicts", std::nullopt, "dev-rc-supplier");
        EXPECT_EQ(answer.status, 200) << answer.text;
        for (const auto& json : answer.body["conflicts"])
            if (json["conflict_id"] == *raised.conflictId)
                return true;
        return false;
    };
    EXPECT_TRUE(listedToSam());
    // Without the device header the same read is refused.
    EXPECT_EQ(call(*sam, "GET", "/api/sync/conflicts").status, 403) << "a conflict is read from a registered device";

    // Once the supplier can no longer write the order, its merge may not move
    // the order to another supplier, and it no longer reads the conflict.
    grant("DELETE", "write");
    // With read access only, the supplier's merge that would also move the order to sup-rc-b is
    // refused with 403.
    grant("POST", "read");
    auto moved = call(*sam, "POST", "/api/sync/conflict",
        Json {{"conflict_id", *raised.conflictId}, {"resolution", "MERGED"},
            {"merged_payload", order("sup-rc-b", "acknowledged by phone")}},
        "dev-rc-supplier");
    EXPECT_EQ(moved.status, 403) << moved.text;
    // With no grant left, the conflict drops out of the supplier's list.
    grant("DELETE", "read");
    EXPECT_FALSE(listedToSam());

    // A blocked device neither reads conflicts nor decides them (a sign-in
    // of its own, so that whatever blocking does to it ends nothing else).
    auto onBlocked = signIn("dana.whitlock@example.com");
    registerDevice(onBlocked, "dev-rc-blocked");
    ASSERT_EQ(call(onBlocked, "GET", "/api/sync/conflicts", std::nullopt, "dev-rc-blocked").status, 200);
    // The admin blocks the device from its own registered device.
    ASSERT_EQ(call(*dana, "POST", "/api/devices/dev-rc-blocked/block", Json::object(), "dev-rc-admin").status, 200);
    // Both 401 and 403 count as refused.
    auto refused = [](int status) { return status == 403 || status == 401; };
    EXPECT_TRUE(refused(call(onBlocked, "GET", "/api/sync/conflicts", std::nullopt, "dev-rc-blocked").status));
    auto decided = call(onBlocked, "POST", "/api/sync/conflict",
        Json {{"conflict_id", *raised.conflictId}, {"resolution", "SERVER"}}, "dev-rc-blocked");
    EXPECT_TRUE(refused(decided.status)) << decided.text;
}

TEST_F(SyncApiTest, APrivateMarkDoesNotCarryARecordOutOfItsAuthorsReach)
{
    registerDevice(*sam, "dev-private-supplier");
    auto task = [&](std::string op, std::string id, Json payload) {
        return pushOne(*sam, envelope(*sam, "dev-private-supplier", std::move(op), "task", std::move(id), 0,
                                 std::move(payload), sync::SyncOperation::Create));
    };
    // Marking a task private does not let the supplier place it in a project it holds no grant on.
    auto intoProject = task("private-op1", "task-private-1",
        Json {{"projectId", "prj-not-granted"}, {"name", "Mine"}, {"data", {{"visibility", "private"}}}});
    EXPECT_EQ(intoProject.status, sync::PushStatus::Rejected);
    EXPECT_EQ(intoProject.reason, "forbidden");
    // A private record that names nothing is the author's own.
    auto note = task("private-op2", "task-private-2", Json {{"name", "Mine"}, {"data", {{"visibility", "private"}}}});
    // The reason, if any, is printed when the push was not applied.
    EXPECT_EQ(note.status, sync::PushStatus::Applied) << note.reason.value_or("");
}

TEST_F(SyncApiTest, ADevicesOwnRowIdNeitherStaysOnThePlatformNorDiffersInAConflict)
{
    registerDevice(*marco, "dev-rowid-a");
    registerDevice(*dana, "dev-rowid-b");
    // entity builds a task whose id field is a device-local row id; between the two devices'
    // copies only that id and the name differ.
    auto entity = [](const char* rowId, const char* name) {
        return Json {{"id", rowId}, {"entityType", "TASK"}, {"entityId", "task-rowid"}, {"name", name},
            {"data", Json::object()}};
    };
    ASSERT_EQ(pushOne(*marco, envelope(*marco, "dev-rowid-a", "rowid-op1", "task", "task-rowid", 0,
                                   entity("row-on-a", "First"), sync::SyncOperation::Create))
                  .status,
        sync::PushStatus::Applied);
    ASSERT_EQ(pushOne(*marco, envelope(*marco, "dev-rowid-a", "rowid-op2", "task", "task-rowid", 1,
                                   entity("row-on-a", "Second")))
                  .status,
        sync::PushStatus::Applied);
    // The admin's copy carries a different row id, a different name and a stale base, so it
    // conflicts.
    auto raised = pushOne(*dana, envelope(*dana, "dev-rowid-b", "rowid-op3", "task", "task-rowid", 1,
                                     entity("row-on-b", "Dana's")));
    ASSERT_EQ(raised.status, sync::PushStatus::Conflict);
    auto open = call(*dana, "GET", "/api/sync/conflicts?status=OPEN", std::nullopt, "dev-rowid-b");
    ASSERT_EQ(open.status, 200) << open.text;
    bool found = false;
    for (const auto& json : open.body["conflicts"]) {
        if (json["conflict_id"] != *raised.conflictId)
            continue;
        found = true;
        // Only name is reported; the differing row ids count for nothing.
        EXPECT_EQ(json["field_differences"], Json {"name"});
        // The row id is removed from both payloads the conflict stores.
        EXPECT_FALSE(json["server_payload"].contains("id"));
        EXPECT_FALSE(json["local_payload"].contains("id"));
    }
    EXPECT_TRUE(found);
}

TEST_F(SyncApiTest, ASupplierPullsOnlyItsOwnOrdersInFullPages)
{
    registerDevice(*dana, "dev-po-admin");
    registerDevice(*sam, "dev-po-supplier");
    // A grant on supplier sup-a with no access given; the edits below show it does not allow
    // writing.
    auto granted = call(*dana, "POST", "/api/sync/grants",
        Json {{"user_id", sam->userId}, {"scope_type", "SUPPLIER"}, {"scope_id", "sup-a"}});
    ASSERT_EQ(granted.status, 201) << granted.text;

    auto cursor = cursorNow();
    // b a b a b a b: the supplier's orders sit between another supplier's.
    const char* suppliers[] = {"sup-b", "sup-a", "sup-b", "sup-a", "sup-b", "sup-a", "sup-b"};
    for (int i = 0; i < 7; ++i) {
        auto id = "po-scope-" + std::to_string(i);
        auto result = pushOne(*dana, envelope(*dana, "dev-po-admin", "op-" + id, "purchase_order", id, 0,
                                         Json {{"data", {{"supplierEntityId", suppliers[i]}}}},
                                         sync::SyncOperation::Create));
        ASSERT_EQ(result.status, sync::PushStatus::Applied);
    }

    // A page of two from the cursor skips the other supplier's orders and holds the first two of
    // sup-a's, at indexes 1 and 3.
    auto first = pull(*sam, "dev-po-supplier", cursor, 2);
    ASSERT_EQ(first.operations.size(), 2u);
    EXPECT_EQ(first.operations[0].entityId, "po-scope-1");
    EXPECT_EQ(first.operations[1].entityId, "po-scope-3");
    // The token is the seq of the last returned operation, and more remain, since po-scope-5 is
    // still ahead.
    EXPECT_EQ(first.syncToken, std::to_string(first.operations[1].seq));
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(first.grantedScopes, std::vector<std::string> {"SUPPLIER:sup-a"});

    // The next page holds only po-scope-5, and its token has moved on to the log's newest
    // position, past the hidden po-scope-6.
    auto second = pull(*sam, "dev-po-supplier", first.syncToken, 2);
    ASSERT_EQ(second.operations.size(), 1u);
    EXPECT_EQ(second.operations[0].entityId, "po-scope-5");
    EXPECT_FALSE(second.hasMore);
    EXPECT_EQ(second.syncToken, cursorNow());

    // More hidden operations than one read of the log takes do not end the
    // page before the supplier's next order.
    for (int batch = 0; batch < 3; ++batch) {
        // Three batches of 100 hidden orders, more than one read of the log takes, follow before
        // one visible order.
        std::vector<sync::SyncOperationEnvelope> hidden;
        for (int i = 0; i < 100; ++i) {
            auto id = fmt::format("po-hidden-{}-{}", batch, i);
            hidden.push_back(envelope(*dana, "dev-po-admin", "op-" + id, "purchase_order", id, 0,
                Json {{"data", {{"supplierEntityId", "sup-b"}}}}, sync::SyncOperation::Create));
        }
        ASSERT_EQ(push(*dana, "dev-po-admin", hidden).status, 200);
    }
    ASSERT_EQ(pushOne(*dana, envelope(*dana, "dev-po-admin", "op-po-after-hidden", "purchase_order", "po-after-hidden",
                                  0, Json {{"data", {{"supplierEntityId", "sup-a"}}}}, sync::SyncOperation::Create))
                  .status,
        sync::PushStatus::Applied);
    // A limit of 200 still reaches the visible order beyond the 300 hidden ones, and returns only
    // it.
    auto third = pull(*sam, "dev-po-supplier", second.syncToken, 200);
    ASSERT_EQ(third.operations.size(), 1u);
    EXPECT_EQ(third.operations[0].entityId, "po-after-hidden");
    EXPECT_FALSE(third.hasMore);

    // The admin's view of what the supplier may hold.
    auto inspected = call(*dana, "GET", "/api/sync/access/inspect?user_id=" + sam->userId
            + "&entity_type=purchase_order&entity_id=po-scope-1");
    // The admin sees how the platform classes the order and which grants the supplier holds.
    ASSERT_EQ(inspected.status, 200) << inspected.text;
    EXPECT_EQ(inspected.body["entity"]["tier"], "SUPPLIER");
    EXPECT_EQ(inspected.body["entity"]["supplierRefs"], Json {"sup-a"});
    EXPECT_EQ(inspected.body["grants"].size(), 1u);
    // The supplier may not inspect access, not even its own.
    EXPECT_EQ(call(*sam, "GET", "/api/sync/access/inspect?user_id=" + sam->userId).status, 403);

    // Reading is not writing: a write grant lets the supplier change its own
    // orders, and nothing lets it change another supplier's.
    auto samsEdit = [](std::string op, std::string id, const char* supplier) {
        return pushOne(*sam, envelope(*sam, "dev-po-supplier", std::move(op), "purchase_order", std::move(id), 1,
                                 Json {{"data", {{"supplierEntityId", supplier}, {"notes", "acknowledged"}}}}));
    };
    // With the first grant only, even an edit of its own order is forbidden.
    EXPECT_EQ(samsEdit("op-po-scope-w1", "po-scope-1", "sup-a").reason, "forbidden");
    // Granting write on the same supplier answers 201.
    ASSERT_EQ(call(*dana, "POST", "/api/sync/grants",
                  Json {{"user_id", sam->userId}, {"scope_type", "SUPPLIER"}, {"scope_id", "sup-a"}, {"access", "write"}})
                  .status,
        201);
    EXPECT_EQ(samsEdit("op-po-scope-w2", "po-scope-1", "sup-a").status, sync::PushStatus::Applied);
    // Editing another supplier's order is forbidden, and so is moving such an order onto its own
    // supplier.
    EXPECT_EQ(samsEdit("op-po-scope-w3", "po-scope-0", "sup-b").reason, "forbidden");
    EXPECT_EQ(samsEdit("op-po-scope-w4", "po-scope-0", "sup-a").reason, "forbidden");

    // The revocation key names no access; afterwards a pull from the test's starting cursor
    // returns nothing.
    auto revoked = call(*dana, "DELETE", "/api/sync/grants",
        Json {{"user_id", sam->userId}, {"scope_type", "SUPPLIER"}, {"scope_id", "sup-a"}});
    ASSERT_EQ(revoked.status, 200) << revoked.text;
    EXPECT_TRUE(pull(*sam, "dev-po-supplier", cursor).operations.empty());
}

TEST_F(SyncApiTest, GrantsAreManagedByOwnersAndAdminsOnly)
{
    // Write access on a project for the viewer.
    Json grant {{"user_id", vera->userId}, {"scope_type", "PROJECT"}, {"scope_id", "prj-grants"}, {"access", "write"}};
    // The builder may not grant, while the admin may.
    EXPECT_EQ(call(*marco, "POST", "/api/sync/grants", grant).status, 403);
    ASSERT_EQ(call(*dana, "POST", "/api/sync/grants", grant).status, 201);

    struct Case {
        const char* name;
        Json body;
        int status;
    };
    // Bad values and a missing scope id are 400; a user outside the tenant is 404.
    const Case refusals[] = {
        {"unknown scope type", {{"user_id", vera->userId}, {"scope_type", "PLANET"}, {"scope_id", "x"}}, 400},
        {"unknown access", {{"user_id", vera->userId}, {"scope_type", "PROJECT"}, {"scope_id", "x"}, {"access", "all"}},
            400},
        {"no scope id", {{"user_id", vera->userId}, {"scope_type", "PROJECT"}}, 400},
        {"not a member", {{"user_id", priya->userId}, {"scope_type", "PROJECT"}, {"scope_id", "x"}}, 404},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(*dana, "POST", "/api/sync/grants", c.body).status, c.status);
    }

    // A non-admin listing sees only grants of its own user.
    auto own = call(*vera, "GET", "/api/sync/grants");
    ASSERT_EQ(own.status, 200);
    for (const auto& g : own.body["grants"])
        EXPECT_EQ(g["user_id"], vera->userId);
    auto all = call(*dana, "GET", "/api/sync/grants");
    bool found = false;
    // Grants created through this endpoint are listed with source manual.
    for (const auto& g : all.body["grants"])
        found = found || (g["scope_id"] == "prj-grants" && g["access"] == "write" && g["source"] == "manual");
    EXPECT_TRUE(found) << all.text;

    Json key {{"user_id", vera->userId}, {"scope_type", "PROJECT"}, {"scope_id", "prj-grants"}};
    // Revoking follows the same rule: the builder is refused, the admin succeeds, and a second
    // revoke of the same key answers 404.
    EXPECT_EQ(call(*marco, "DELETE", "/api/sync/grants", key).status, 403);
    EXPECT_EQ(call(*dana, "DELETE", "/api/sync/grants", key).status, 200);
    // The grant is gone, so there is nothing left to revoke.
    EXPECT_EQ(call(*dana, "DELETE", "/api/sync/grants", key).status, 404);
}

TEST_F(SyncApiTest, DeviceAdministration)
{
    // The id holds a slash and a space, which the paths below percent-encode. A builder's new
    // device starts restricted, an admin's trusted.
    auto marcos = registerDevice(*marco, "dev/admin marco");
    EXPECT_EQ(marcos["trust_level"], "RESTRICTED");
    EXPECT_EQ(marcos["status"], "ACTIVE");
    EXPECT_EQ(registerDevice(*dana, "dev-admin-dana")["trust_level"], "TRUSTED");
    // Another workspace cannot take the id over.
    EXPECT_EQ(call(*priya, "POST", "/api/devices/register", Json {{"device_id", "dev-admin-dana"}}).status, 403);

    // %2F and %20 are the encoded slash and space of the device id.
    const std::string path = "/api/devices/dev%2Fadmin%20marco/";
    // Only an admin acts on devices; an unknown device or action is 404, while a bad trust level
    // or a blank name is 400.
    EXPECT_EQ(call(*marco, "POST", path + "approve", Json::object()).status, 403);
    EXPECT_EQ(call(*dana, "POST", "/api/devices/no-such-device/approve", Json::object()).status, 404);
    EXPECT_EQ(call(*dana, "POST", path + "self-destruct", Json::object()).status, 404);
    EXPECT_EQ(call(*dana, "POST", path + "trust", Json {{"trust_level", "SORT_OF"}}).status, 400);
    EXPECT_EQ(call(*dana, "POST", path + "rename", Json {{"device_name", "  "}}).status, 400);

    struct Step {
        const char* action;
        Json body;
        const char* field;
        Json expected;
    };
    // Applied in order to the same device, each answer returning the device as it stands after the
    // step.
    const Step steps[] = {
        {"approve", Json::object(), "trust_level", "TRUSTED"},
        {"rename", {{"device_name", "Site office"}}, "device_name", "Site office"},
        {"trust", {{"trust_level", "BROWSER_ONLY"}}, "trust_level", "BROWSER_ONLY"},
        {"block", Json::object(), "trust_level", "BLOCKED"},
        {"force-reauth", Json::object(), "requires_reauth", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        auto answer = call(*dana, "POST", path + step.action, step.body);
        ASSERT_EQ(answer.status, 200) << answer.text;
        EXPECT_EQ(answer.body["device"][step.field], step.expected);
    }
    // Re-registering keeps what an admin decided; a fresh sign-in on the
    // device answers the demand for one.
    auto reregistered = registerDevice(*marco, "dev/admin marco");
    EXPECT_EQ(reregistered["trust_level"], "BLOCKED");
    EXPECT_EQ(reregistered["requires_reauth"], true);
    // Approving resets trust, but the demand for a sign-in stays until the device registers with a
    // sign-in made after it.
    ASSERT_EQ(call(*dana, "POST", path + "approve", Json::object()).status, 200);
    EXPECT_EQ(registerDevice(*marco, "dev/admin marco")["requires_reauth"], true);
    EXPECT_EQ(registerDevice(signIn("marco.feeney@example.com"), "dev/admin marco")["requires_reauth"], false);

    // A non-admin lists only its own devices, while the admin sees every user's.
    auto own = call(*marco, "GET", "/api/devices");
    ASSERT_EQ(own.status, 200);
    for (const auto& device : own.body["devices"])
        EXPECT_EQ(device["user_id"], marco->userId);
    auto all = call(*dana, "GET", "/api/devices");
    std::set<std::string> users;
    for (const auto& device : all.body["devices"])
        users.insert(device["user_id"].get<std::string>());
    EXPECT_TRUE(users.count(marco->userId) && users.count(dana->userId));
}

TEST_F(SyncApiTest, RevokingADevicesTokensEndsOnlyTheSignInsUsedOnIt)
{
    // A sign-in of its own, used on the device; the suite's sign-in is not.
    auto onDevice = signIn("marco.feeney@example.com");
    registerDevice(onDevice, "dev-revoke");
    // This sign-in is used on the device by registering it and pulling through it.
    ASSERT_EQ(call(onDevice, "GET", "/api/sync/pull?cursor=0&limit=1", std::nullopt, "dev-revoke").status, 200);

    // Revoking the device's tokens makes this sign-in's refresh fail with 401 and a named error.
    auto revoked = call(*dana, "POST", "/api/devices/dev-revoke/revoke-tokens", Json::object());
    ASSERT_EQ(revoked.status, 200) << revoked.text;
    auto refresh = [](const Session& who) {
        return harness::post(platform->port(), "/auth/refresh",
            Json {{"refresh_token", who.refreshToken}, {"client_id", platform->config().clientId}});
    };
    auto refused = refresh(onDevice);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body["error"], "Refresh token revoked");
    // Its access token ends with it.
    EXPECT_EQ(call(onDevice, "GET", "/api/sync/pull?cursor=0&limit=1", std::nullopt, "dev-revoke").status, 401);
    // A sign-in never used on the device still refreshes; its rotated tokens replace the old ones
    // for the steps below.
    auto other = signIn("marco.feeney@example.com");
    auto rotated = refresh(other);
    ASSERT_EQ(rotated.status, 200) << rotated.text;
    other.refreshToken = rotated.body["refresh_token"].get<std::string>();
    other.token = rotated.body["access_token"].get<std::string>();

    // Wiping the authorization also cuts the device off.
    registerDevice(other, "dev-revoke");
    // Wiping marks the device REVOKED; the sign-in used on it can no longer refresh, and even the
    // suite's builder session is refused on it for pulls and pushes.
    auto wiped = call(*dana, "POST", "/api/devices/dev-revoke/wipe-authorization", Json::object());
    ASSERT_EQ(wiped.status, 200) << wiped.text;
    EXPECT_EQ(wiped.body["device"]["status"], "REVOKED");
    EXPECT_EQ(refresh(other).status, 401);
    EXPECT_EQ(call(*marco, "GET", "/api/sync/pull?cursor=0", std::nullopt, "dev-revoke").status, 403);
    auto env = envelope(*marco, "dev-revoke", "op-revoked-01", "note", "note-revoked", 0, Json {{"t", 1}},
        sync::SyncOperation::Create);
    EXPECT_EQ(push(*marco, "dev-revoke", {env}).status, 403);
}

TEST_F(SyncApiTest, NumbersAreUniqueUnderConcurrencyAndFollowTheirScheme)
{
    // Yearly numbers embed the year of the manual clock's date.
    const int year = clock->today().year();
    std::vector<std::string> numbers[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // Two users each allocate 50 numbers at once from the same scheme and scope.
        threads.emplace_back([t, &numbers] {
            const Session& who = t == 0 ? *marco : *dana;
            for (int i = 0; i < 50; ++i) {
                auto answer = call(who, "POST", "/api/sync/numbering/allocate",
                    Json {{"scheme", "purchase_order"}, {"scope", "race"}});
                if (answer.status == 200)
                    numbers[t].push_back(answer.body["number"].get<std::string>());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> distinct(numbers[0].begin(), numbers[0].end());
    distinct.insert(numbers[1].begin(), numbers[1].end());
    // All 100 requests succeeded, no two shared a number, and the counter reached 100, written
    // with six digits.
    EXPECT_EQ(numbers[0].size() + numbers[1].size(), 100u);
    EXPECT_EQ(distinct.size(), 100u);
    EXPECT_TRUE(distinct.count(fmt::format("PO-{}-000100", year)));

    auto allocate = [](Json body) {
        auto answer = call(*marco, "POST", "/api/sync/numbering/allocate", body);
        EXPECT_EQ(answer.status, 200) << answer.text;
        return answer.body;
    };
    // With no scheme the project scheme is used, which gives a number without a year.
    EXPECT_EQ(allocate(Json {{"scope", "formats"}}), (Json {{"number", "PRJ-000001"}, {"seq", 1}}));
    EXPECT_EQ(allocate(Json {{"scheme", "rfq"}, {"scope", "formats"}})["number"], fmt::format("RFQ-{}-000001", year));

    // The workspace's own configuration, synced as a record, wins.
    registerDevice(*dana, "dev-numbering");
    // A numbering configuration for variations sets prefix V and a three-digit sequence, so the
    // next variation number in this scope is V-001.
    auto config = envelope(*dana, "dev-numbering", "op-numbering-config", "numbering_configuration",
        "numbering-config-variation", 0,
        Json {{"data", {{"schemeKey", "variation"}, {"prefix", "V"}, {"pattern", "sequential"}, {"seqLen", 3}}}},
        sync::SyncOperation::Create);
    ASSERT_EQ(pushOne(*dana, config).status, sync::PushStatus::Applied);
    EXPECT_EQ(allocate(Json {{"scheme", "variation"}, {"scope", "formats"}})["number"], "V-001");

    // Yearly counters start again in a new year.
    EXPECT_EQ(allocate(Json {{"scheme", "invoice"}, {"scope", "years"}})["number"], fmt::format("INV-{}-000001", year));
    // The same scheme and scope again: the counter moves to 2.
    EXPECT_EQ(allocate(Json {{"scheme", "invoice"}, {"scope", "years"}})["seq"], 2);
    // (Tokens expire by the same clock: the next year needs a sign-in of its own.)
    auto now = clock->now();
    // Sets the clock one hour into the next year, allocates once, then restores it before
    // checking.
    clock->set(Timestamp::startOf(*Date::fromYmd(year + 1, 1, 1)).plus(std::chrono::hours(1)));
    auto nextYearSession = signIn("marco.feeney@example.com");
    auto nextYear = call(nextYearSession, "POST", "/api/sync/numbering/allocate",
        Json {{"scheme", "invoice"}, {"scope", "years"}});
    clock->set(now);
    // The counter starts again at 1 under the new year.
    EXPECT_EQ(nextYear.body["number"], fmt::format("INV-{}-000001", year + 1)) << nextYear.text;

    // The viewer may not allocate, and an unknown scheme is 400.
    EXPECT_EQ(call(*vera, "POST", "/api/sync/numbering/allocate", Json::object()).status, 403);
    EXPECT_EQ(call(*marco, "POST", "/api/sync/numbering/allocate", Json {{"scheme", "spaceship"}}).status, 400);

    // A project's own counter is formatted from the project's number.
    Json perProject {{"scheme", "contract"}, {"scope", "prj-7:03100"},
        {"context", {{"projectNumber", "JOB123"}, {"costCentre", "03100"}, {"tag", "CON"}}}};
    // With a project context, the number joins project number, cost centre and, for contracts, the
    // tag, with a two-digit counter per scope.
    EXPECT_EQ(allocate(perProject), (Json {{"number", "JOB123-03100-CON-01"}, {"seq", 1}}));
    EXPECT_EQ(allocate(perProject)["number"], "JOB123-03100-CON-02");
    EXPECT_EQ(allocate(Json {{"scheme", "purchase_order"}, {"scope", "prj-7:03100"},
                  {"context", {{"projectNumber", "JOB123"}, {"costCentre", "03100"}}}})["number"],
        "JOB123-03100-01");
    // A project number that is not a string is refused with 400.
    EXPECT_EQ(call(*marco, "POST", "/api/sync/numbering/allocate",
                  Json {{"scheme", "contract"}, {"context", {{"projectNumber", 123}}}})
                  .status,
        400);
}

TEST_F(SyncApiTest, AProvisionalNumberIsReplacedByTheAssignedOneAndKeptOnResend)
{
    registerDevice(*marco, "dev-provisional");
    auto cursor = cursorNow();
    // A project created with a temporary number in name and code, marked as provisional.
    Json project {{"id", "prj-provisional"}, {"name", "PRJ-TMP-AB12CD"}, {"code", "PRJ-TMP-AB12CD"},
        {"numberProvisional", true}};
    auto env = envelope(*marco, "dev-provisional", "op-provisional-1", "project", "prj-provisional", 0, project,
        sync::SyncOperation::Create);
    auto applied = pushOne(*marco, env);
    ASSERT_EQ(applied.status, sync::PushStatus::Applied);
    ASSERT_TRUE(applied.assignedNumber.has_value());
    // The platform assigns a project number of the PRJ form with six digits.
    EXPECT_TRUE(std::regex_match(*applied.assignedNumber, std::regex("PRJ-[0-9]{6}")));
    // Resending the same operation answers the same number rather than allocating another.
    EXPECT_EQ(pushOne(*marco, env).assignedNumber, applied.assignedNumber);

    // An update sent before the device heard of the number keeps it.
    env.operationId = "op-provisional-2";
    env.entityVersion = 1;
    env.operationType = sync::SyncOperation::Update;
    EXPECT_EQ(pushOne(*marco, env).assignedNumber, applied.assignedNumber);

    // Both pushes were logged; the stored record carries the assigned number in code and name and
    // is no longer provisional.
    auto page = pull(*marco, "dev-provisional", cursor);
    ASSERT_EQ(page.operations.size(), 2u);
    const auto& stored = page.operations[0].payload;
    EXPECT_EQ(stored["code"], *applied.assignedNumber);
    EXPECT_EQ(stored["name"], *applied.assignedNumber);
    EXPECT_EQ(stored["numberProvisional"], false);
}

TEST_F(SyncApiTest, ConcurrentPushesLoseAndDoubleNothing)
{
    constexpr int kWriters = 4;
    constexpr int kEach = 15;
    for (int t = 0; t < kWriters; ++t)
        registerDevice(*marco, "dev-race-" + std::to_string(t));

    // Each writer creates records of its own and, in between, updates one
    // shared record from the version it last saw; every operation is sent twice.
    std::atomic<int> applied {0};
    std::atomic<int> sharedApplied {0};
    std::atomic<int> failures {0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([&, t] {
            auto device = "dev-race-" + std::to_string(t);
            // seen follows the server_version each answer reports, so a writer whose base went
            // stale gets a conflict and then catches up.
            std::int64_t seen = 0;
            for (int i = 0; i < kEach; ++i) {
                auto own = envelope(*marco, device, fmt::format("op-race-{}-{}", t, i), "note",
                    fmt::format("note-race-{}-{}", t, i), 0, Json {{"i", i}}, sync::SyncOperation::Create);
                auto shared = envelope(*marco, device, fmt::format("op-race-shared-{}-{}", t, i), "task",
                    "task-race", seen, Json {{"by", t}, {"i", i}});
                // The own note is sent twice in one batch around the shared update, so the third
                // result must be a duplicate of the first.
                auto answer = push(*marco, device, {own, shared, own});
                if (answer.status != 200) {
                    ++failures;
                    continue;
                }
                const auto& results = answer.body["results"];
                applied += results[0]["status"] == "APPLIED";
                // Anything but DUPLICATE for the repeated note counts as a failure.
                failures += results[2]["status"] != "DUPLICATE";
                if (results[1]["status"] == "APPLIED")
                    ++sharedApplied;
                // A conflict also reports the current version, so the next try is based on it.
                seen = results[1]["server_version"].get<std::int64_t>();
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(applied, kWriters * kEach);
    auto own = platform->syncRows("SELECT COUNT(DISTINCT operation_id) AS ids, COUNT(*) AS n FROM sync_operations "
                                  "WHERE operation_id LIKE 'op-race-%' AND entity_type = 'note'");
    // Each note operation was logged exactly once: 60 rows and 60 distinct ids.
    EXPECT_EQ(own[0]["n"], kWriters * kEach);
    EXPECT_EQ(own[0]["ids"], kWriters * kEach);
    // The shared record's version counts exactly the updates applied to it.
    auto shared = platform->syncRows("SELECT version FROM sync_entities WHERE entity_id = 'task-race'");
    ASSERT_EQ(shared.size(), 1u);
    // The version equals the shared updates applied, and each one left exactly one log row; a lost
    // or doubled write would break one of the counts.
    EXPECT_EQ(shared[0]["version"], sharedApplied.load());
    EXPECT_EQ(platform->syncRows("SELECT * FROM sync_operations WHERE entity_id = 'task-race'").size(),
        static_cast<std::size_t>(sharedApplied.load()));
}

} // namespace halvern::server::sync_api_test

namespace halvern::server::sync_api_test {

TEST_F(SyncApiTest, EveryKindIsNumberedAndConflictedAsTheClientDeclaresIt)
{
    registerDevice(*marco, "dev-kinds");
    auto cursor = cursorNow();
    // Every record kind the client declares, with its sync type, whether it has its own table, its
    // numbering and its conflict level.
    const auto& kinds = app::recordKinds().all();
    std::map<std::string, std::string> assigned;
    for (const auto& kind : kinds) {
        const std::string id = "kind-" + kind.syncType;
        const std::string provisional = "TMP-" + kind.syncType;
        // Own-table kinds carry their fields at the top level; the others wrap them with
        // entityType and entityId and keep fields in data.
        Json payload = kind.ownTable
            ? Json {{"id", id}, {"name", provisional}, {"code", provisional}, {"numberProvisional", true}}
            : Json {{"entityType", kind.type}, {"entityId", id}, {"name", provisional},
                  {"data", {{"numberProvisional", true}}}};
        // For numbered kinds without their own table, the temporary number also goes into the
        // field the kind names.
        if (kind.numbering && !kind.ownTable)
            payload["data"][kind.numbering->field] = provisional;
        auto created = pushOne(*marco,
            envelope(*marco, "dev-kinds", "op-kinds-c-" + kind.syncType, kind.syncType, id, 0, payload,
                sync::SyncOperation::Create));
        ASSERT_EQ(created.status, sync::PushStatus::Applied) << kind.type << ": " << created.reason.value_or("");
        // A number is assigned exactly for the kinds that declare numbering.
        EXPECT_EQ(created.assignedNumber.has_value(), kind.numbering.has_value()) << kind.type;
        if (created.assignedNumber)
            assigned[kind.type] = *created.assignedNumber;

        // A change based on the version before the platform's raises the
        // kind's conflict level.
        auto stale = pushOne(*marco,
            envelope(*marco, "dev-kinds", "op-kinds-s-" + kind.syncType, kind.syncType, id, 0, payload));
        // Based on version 0 while the record is at 1, so each kind raises a conflict at its own
        // declared level.
        ASSERT_EQ(stale.status, sync::PushStatus::Conflict) << kind.type;
        EXPECT_EQ(stale.conflictLevel, kind.conflictLevel) << kind.type;
    }

    // Each numbered record holds its number in the field its kind names.
    std::size_t seen = 0;
    // Pages through the log from the cursor, following each page's token until hasMore is false.
    for (bool more = true; more;) {
        auto page = pull(*marco, "dev-kinds", cursor, 200);
        for (const auto& op : page.operations) {
            const auto* kind = app::recordKinds().find(op.entityType);
            ASSERT_TRUE(kind) << op.entityType;
            ++seen;
            if (!kind->numbering)
                continue;
            const Json& holder = kind->fieldsOf(op.payload);
            // fieldsOf picks the top level or data for the kind; the assigned number must have
            // replaced the temporary one there.
            EXPECT_EQ(holder.value(kind->numbering->field, Json()), Json(assigned[kind->type])) << kind->type;
            EXPECT_EQ(holder["numberProvisional"], false) << kind->type;
        }
        cursor = page.syncToken;
        more = page.hasMore;
    }
    // Conflicts log nothing, so exactly one operation per kind was pulled.
    EXPECT_EQ(seen, kinds.size());
}

TEST_F(SyncApiTest, APushThatBreaksItsKindsRulesIsRefusedWhateverTheClientChecked)
{
    registerDevice(*dana, "dev-rules-admin");
    registerDevice(*eli, "dev-rules-estimator");
    registerDevice(*sam, "dev-rules-supplier");
    // The estimator gets write access to the claim's project.
    auto granted = call(*dana, "POST", "/api/sync/grants",
        Json {{"user_id", eli->userId}, {"scope_type", "PROJECT"}, {"scope_id", "prj-rules"}, {"access", "write"}});
    ASSERT_EQ(granted.status, 201) << granted.text;

    Json claim {{"entityType", "PROGRESS_CLAIM"}, {"entityId", "clm-rules"}, {"name", "Claim 7"},
        {"projectId", "prj-rules"}, {"data", {{"status", "draft"}, {"period", "May"}}}};
    ASSERT_EQ(pushOne(*dana, envelope(*dana, "dev-rules-admin", "op-rules-create", "progress_claim", "clm-rules", 0,
                                 claim, sync::SyncOperation::Create))
                  .status,
        sync::PushStatus::Applied);
    // A claim starts as a draft and is submitted by someone who may.
    claim["data"]["status"] = "submitted";
    ASSERT_EQ(pushOne(*dana, envelope(*dana, "dev-rules-admin", "op-rules-submit", "progress_claim", "clm-rules", 1, claim))
                  .status,
        sync::PushStatus::Applied);

    // The estimator may edit the claim, but not certify or sign it.
    auto edited = claim;
    // Changing only the period is allowed for the estimator.
    edited["data"]["period"] = "June";
    auto edit = pushOne(*eli, envelope(*eli, "dev-rules-estimator", "op-rules-edit", "progress_claim", "clm-rules", 2, edited));
    EXPECT_EQ(edit.status, sync::PushStatus::Applied) << edit.reason.value_or("");

    struct Case {
        const char* what;
        Json data;
        const char* reason;
    };
    // Moving to certified and changing signatures each need the claims permission, and the refusal
    // says so in full.
    const Case cases[] = {
        {"certify", {{"status", "certified"}, {"period", "June"}},
            "Moving a progress claim to \"certified\" needs the CAN_MANAGE_CLAIMS permission, which you do not hold."},
        {"sign", {{"status", "submitted"}, {"period", "June"}, {"signatures", {{{"role", "client"}, {"userId", "x"}}}}},
            "Changing the signatures of a progress claim needs the CAN_MANAGE_CLAIMS permission, which you do not hold."},
    };
    for (const auto& c : cases) {
        auto broken = claim;
        broken["data"] = c.data;
        // Based on version 3, the current one after the edit, so the refusal comes from the kind's
        // rules and not from a conflict.
        auto refused = pushOne(*eli, envelope(*eli, "dev-rules-estimator", std::string("op-rules-") + c.what,
                                         "progress_claim", "clm-rules", 3, broken));
        EXPECT_EQ(refused.status, sync::PushStatus::Rejected) << c.what;
        EXPECT_EQ(refused.reason, c.reason) << c.what;
        EXPECT_EQ(logRows(std::string("op-rules-") + c.what), 0) << c.what;
    }

    // A supplier is refused before the rules are read; a kind nobody
    // declared is refused by name.
    auto certified = claim;
    certified["data"]["status"] = "certified";
    // The supplier's push to the claim is rejected.
    EXPECT_EQ(pushOne(*sam, envelope(*sam, "dev-rules-supplier", "op-rules-supplier", "progress_claim", "clm-rules", 3,
                                certified))
                  .status,
        sync::PushStatus::Rejected);
    // An entity type that no kind declares is rejected with a reason naming it.
    auto unknown = pushOne(*dana, envelope(*dana, "dev-rules-admin", "op-rules-unknown", "payslip_run", "ps-1", 0,
                                      Json {{"data", Json::object()}}, sync::SyncOperation::Create));
    EXPECT_EQ(unknown.status, sync::PushStatus::Rejected);
    EXPECT_EQ(unknown.reason, "\"payslip_run\" is not a kind of record");
}

} // namespace halvern::server::sync_api_test
