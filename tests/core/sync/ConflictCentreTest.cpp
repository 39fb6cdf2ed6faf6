#include "support/QueueRows.h"
#include "core/identity/IdentityTestSupport.h"
#include "support/ComposedApplicationTest.h"
#include "api/PlatformApi.h"
#include "app/Application.h"
#include "base/EventLoop.h"
#include "http/HttpClient.h"
#include "server/PlatformHarness.h"
#include "support/MigratedDatabase.h"
#include "support/SyncDesktop.h"
#include "sync/ChangeQueue.h"
#include "sync/ConflictCommands.h"
#include "sync/PlatformSyncTransport.h"
#include "sync/SyncClient.h"
#include "sync/SyncEngine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace halvern;
using namespace halvern::sync;

// Named rather than anonymous: every test file shares one unity build.
namespace conflict_centre_test {

namespace harness = server::harness;

using Person = test::SyncAccount;

// One desktop with its own halvern.db file, syncing as a registered device
// of its person, and that person's typed platform client.
struct Desk {
    Desk(EventLoop& loop, http::HttpClient& http, std::string platformUrl, Person who, std::string device)
        : person(std::move(who))
        , deviceId(std::move(device))
        , platformApi(http, platformUrl)
        , client(platformApi)
    {
        api::TokenSource source;
        source.getAccessToken = [token = person.token]() -> Task<std::optional<std::string>> { co_return token; };
        platformApi.configureAuth(std::move(source));
        client.setDeviceSource([this]() -> std::optional<std::string> { return deviceId; });
        SyncEngineOptions options;
        options.kinds = &app::recordKinds();
        options.repositories = [this]() -> Result<database::Repositories*> { return &db.repositories(); };
        options.transport = [this, &http, platformUrl] {
            return std::make_shared<PlatformSyncTransport>(
                http, [platformUrl] { return platformUrl; },
                [token = person.token]() -> Task<std::optional<std::string>> { co_return token; },
                [this]() -> std::optional<SyncContext> {
                    return SyncContext {person.tenantId, person.userId, deviceId};
                },
                systemClock);
        };
        options.isOnline = [] { return true; };
        options.getDeviceId = [this]() -> std::optional<std::string> { return deviceId; };
        options.session = [this] { return SyncSessionIdentity {person.userId, person.roles}; };
        engine = std::make_unique<SyncEngine>(loop, queue, db.clock, std::move(options));
    }

    // The workspace's write of a project name and its queued change.
    void rename(const std::string& id, const std::string& name)
    {
        auto queued = test::queueProjectEdit(db.repositories(), *engine, db.clock, person, id, name);
        ASSERT_TRUE(queued) << queued.error().message;
        lastQueued = queued->id;
    }

    database::Project project(const std::string& id) { return db->projects.get(id).value().value(); }

    Person person;
    std::string deviceId;
    test::MigratedDatabase db;
    ChangeQueue queue;
    SystemClock systemClock;
    api::PlatformApi platformApi;
    SyncClient client;
    std::unique_ptr<SyncEngine> engine;
    std::string lastQueued;
};

class ConflictCentreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        platform = new harness::DemoPlatform(std::chrono::seconds(3600));
        dana = new Person(signIn("dana.whitlock@example.com", {"estimator", "admin"}));
        marco = new Person(signIn("marco.feeney@example.com", {"builder"}));
    }

    static void TearDownTestSuite()
    {
        delete dana;
        delete marco;
        delete platform;
    }

    static Person signIn(const std::string& email, std::vector<std::string> roles)
    {
        auto answer = harness::post(platform->port(), "/auth/login",
            Json {{"email", email}, {"password", harness::kDemoPassword}, {"client_id", platform->config().clientId}});
        EXPECT_EQ(answer.status, 200) << answer.text;
        return Person {answer.body["user"]["id"].get<std::string>(), answer.body["tenant_id"].get<std::string>(),
            answer.body["access_token"].get<std::string>(), std::move(roles)};
    }

    std::unique_ptr<Desk> desk(const Person& person, const std::string& deviceId)
    {
        auto answer = harness::send(platform->port(), "POST", "/api/devices/register",
            Json {{"device_id", deviceId}, {"hostname", "host-" + deviceId}, {"device_name", "Laptop " + deviceId},
                {"os", "Debian 12"}, {"platform", "linux"}, {"desktop_version", "1.0.0"}},
            person.token, {{"x-device-id", deviceId}});
        EXPECT_EQ(answer.status, 200) << answer.text;
        return std::make_unique<Desk>(loop, http, platform->url(), person, deviceId);
    }

    SyncCycleStats cycle(Desk& desk) { return loop.runSync(desk.engine->runOnce({})).value(); }

    // Both desks hold the project; then each renames it while the office
    // desk is offline, the site desk's change reaches the platform first, and
    // the office desk's push meets it: a real conflict on the platform.
    std::string makeConflict(Desk& office, Desk& site, const std::string& projectId)
    {
        office.rename(projectId, "Harbour Road depot");
        EXPECT_EQ(cycle(office).pushed, 1);
        // A new desk pulls the workspace's whole history, this record with it.
        EXPECT_GE(cycle(site).pulled, 1);
        EXPECT_EQ(site.project(projectId).name, "Harbour Road depot");
        office.rename(projectId, "Harbour Rd depot (office)");
        site.rename(projectId, "Harbour Rd depot (site)");
        EXPECT_EQ(cycle(site).pushed, 1);
        EXPECT_EQ(cycle(office).conflicts, 1);
        auto item = office.db->sync.get(office.lastQueued).value().value();
        EXPECT_EQ(item.status, "CONFLICT");
        return item.conflictId.value_or("");
    }

    static inline harness::DemoPlatform* platform = nullptr;
    static inline Person* dana = nullptr;
    static inline Person* marco = nullptr;
    EventLoop loop;
    test::RunningLoop running {loop};
    http::HttpClient http;
};

} // namespace conflict_centre_test

using namespace conflict_centre_test;

TEST_F(ConflictCentreTest, EachDecisionOnThePlatformReachesEveryDeviceAfterASync)
{
    struct Case {
        ConflictResolution resolution;
        std::string expected;
    };
    for (const auto& [resolution, expected] : {Case {ConflictResolution::Local, "Harbour Rd depot (office)"},
             Case {ConflictResolution::Server, "Harbour Rd depot (site)"},
             Case {ConflictResolution::Merged, "Harbour Road depot (agreed)"}}) {
        auto word = std::string(kConflictResolutionKeys.key(resolution));
        SCOPED_TRACE(word);
        auto office = desk(*dana, "office-" + word);
        auto site = desk(*marco, "site-" + word);
        auto projectId = "prj-harbour-" + word;
        auto conflictId = makeConflict(*office, *site, projectId);
        ASSERT_FALSE(conflictId.empty());

        auto open = loop.runSync(office->client.listServerConflicts(std::string("OPEN"))).value();
        auto listed = std::find_if(open.begin(), open.end(), [&](const auto& c) { return c.conflictId == conflictId; });
        ASSERT_NE(listed, open.end());
        EXPECT_EQ(listed->fieldDifferences, std::vector<std::string> {"name"});

        std::optional<Json> merged;
        if (resolution == ConflictResolution::Merged) {
            merged = listed->serverPayload;
            (*merged)["name"] = expected;
        }
        auto decided = loop.runSync(decideServerConflict(office->client, *office->engine, office->db.repositories(),
            conflictId, resolution, merged));
        ASSERT_TRUE(decided) << decided.error().message;
        EXPECT_EQ(decided->settled, 1) << "the office desk's queued change is decided with the platform's";
        EXPECT_EQ(decided->conflict.status, ConflictStatus::Resolved);
        // The deciding desk shows the decided record at once, not the copy
        // the decision turned down.
        EXPECT_EQ(office->project(projectId).name, expected);
        EXPECT_EQ(office->project(projectId).version, decided->serverVersion);

        cycle(*office);
        cycle(*site);
        for (auto* holder : {office.get(), site.get()}) {
            EXPECT_EQ(holder->project(projectId).name, expected) << holder->deviceId;
            EXPECT_EQ(holder->project(projectId).version, decided->serverVersion) << holder->deviceId;
            EXPECT_TRUE(holder->db->sync.itemsForRecord("project", projectId,
                                        {database::SyncStatus::Pending, database::SyncStatus::Failed,
                                            database::SyncStatus::Conflict})
                            .value()
                            .empty())
                << holder->deviceId;
        }
        auto still = loop.runSync(office->client.listServerConflicts(std::string("OPEN"))).value();
        EXPECT_TRUE(std::none_of(still.begin(), still.end(), [&](const auto& c) { return c.conflictId == conflictId; }));

        // A second decision is refused with the platform's own words.
        auto again = loop.runSync(decideServerConflict(office->client, *office->engine, office->db.repositories(),
            conflictId, ConflictResolution::Server, std::nullopt));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "This conflict has already been resolved");
    }
}

TEST_F(ConflictCentreTest, AMergedRecordThatIsNoObjectOrTooBigIsRefusedBeforeThePlatformHearsOfIt)
{
    Json deep = Json::object();
    Json* at = &deep;
    for (int i = 0; i < 40; ++i)
        at = &((*at)["n"] = Json::object());
    struct Case {
        const char* name;
        std::optional<Json> merged;
        const char* error;
    };
    const Case cases[] = {
        {"none", std::nullopt, "Manual Merge needs the merged record"},
        {"an array", Json::array({1, 2}), "The merged record must be a JSON object, such as {\"total\": 1200}"},
        {"a number", Json(1200), "The merged record must be a JSON object, such as {\"total\": 1200}"},
        {"too deep", deep, "The merged record nests more than 32 levels deep; flatten it and try again"},
        {"too big", Json {{"notes", std::string(kMaxMergedPayloadBytes, 'x')}},
            "The merged record is larger than 256 KiB; keep only the record's fields"},
    };
    auto office = desk(*dana, "office-refused");
    for (const auto& [name, merged, error] : cases) {
        // The conflict id is unknown to the platform: had the call been made,
        // the answer would be a refusal from the platform, not these words.
        auto refused = loop.runSync(decideServerConflict(office->client, *office->engine, office->db.repositories(),
            "cf-nowhere", ConflictResolution::Merged, merged));
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument) << name;
        EXPECT_EQ(refused.error().message, error) << name;
    }
    auto unknown = loop.runSync(decideServerConflict(office->client, *office->engine, office->db.repositories(),
        "cf-nowhere", ConflictResolution::Merged, Json {{"total", 1200}}));
    ASSERT_FALSE(unknown) << "a well-formed record goes to the platform, which knows no such conflict";
    EXPECT_NE(unknown.error().code, ErrorCode::InvalidArgument);
}

TEST(ConflictCentreSearch, FindsTheTextInAnyOfTheSearchedFieldsIgnoringCase)
{
    database::SyncQueueItem item;
    item.recordType = "purchase_order";
    item.recordId = "po-0042";
    item.operation = "UPDATE";
    item.payload = R"({"note":"Attach the Timesheet for week 12"})";
    item.error = "Rejected: forbidden";
    struct Case {
        const char* needle;
        bool found;
    };
    for (const auto& [needle, found] : {Case {"timesheet", true}, Case {"PURCHASE", true}, Case {"0042", true},
             Case {"update", true}, Case {"forbidden", true}, Case {"", true}, Case {"invoice", false},
             Case {"create", false}}) {
        EXPECT_EQ(queueItemMatches(item, needle), found) << needle;
    }
    item.payload.reset();
    item.error.reset();
    EXPECT_FALSE(queueItemMatches(item, "timesheet")) << "absent payload and error match nothing";
}

TEST(ConflictCentreSearch, PagesOfMatchesAreFullAndGoOnWhereTheLastStopped)
{
    test::MigratedDatabase db;
    // Only the items below: the migrations' example rows are all completed.
    ASSERT_TRUE(db->sync.clearCompleted());
    for (int i = 0; i < 30; ++i) {
        database::SyncQueueItem item;
        item.id = fmt::format("q-{:02}", i);
        item.recordType = "site_diary";
        item.recordId = fmt::format("sd-{:02}", i);
        item.operation = "UPDATE";
        item.status = i % 2 ? "PENDING" : "FAILED";
        item.payload = i % 3 == 0 ? R"({"note":"timesheet attached"})" : R"({"note":"rain"})";
        item.createdAt = item.updatedAt = fmt::format("2026-03-02T09:{:02}:00.000Z", i);
        ASSERT_TRUE(db->sync.enqueue(item));
    }
    auto collect = [&](const std::vector<std::string>& statuses, const std::string& search) {
        std::vector<std::string> ids;
        std::optional<std::string> cursor;
        do {
            auto page = searchQueue(db.repositories(), statuses, search, 4, cursor).value();
            if (page.nextCursor)
                EXPECT_EQ(page.items.size(), 4u) << "only the last page may be short";
            for (const auto& item : page.items)
                ids.push_back(item.id);
            cursor = page.nextCursor;
        } while (cursor);
        return ids;
    };
    EXPECT_EQ(collect({}, "TIMESHEET"),
        (std::vector<std::string> {"q-27", "q-24", "q-21", "q-18", "q-15", "q-12", "q-09", "q-06", "q-03", "q-00"}));
    EXPECT_EQ(collect({"FAILED"}, "timesheet"), (std::vector<std::string> {"q-24", "q-18", "q-12", "q-06", "q-00"}));
    EXPECT_EQ(collect({"PENDING"}, "").size(), 15u);
    EXPECT_TRUE(collect({"CONFLICT"}, "timesheet").empty());
}

namespace conflict_centre_test {

// The commands as the page calls them: through the registry with the page's
// grants, in the composed application, signed in at the reference platform.
class ConflictCentreCommandsTest : public test::ComposedApplicationTest {
protected:
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        app::Options options;
        options.identityBaseUrl = platform.url();
        auto started = start(std::move(options), std::make_unique<identity_test_support::KeyringStore>());
        ASSERT_TRUE(started.ok()) << started.error().message;
    }

    identity_test_support::DemoPlatform platform;
};

} // namespace conflict_centre_test

TEST_F(ConflictCentreCommandsTest, EachCommandChecksItsPermissionAndRefusesMalformedRequests)
{
    ASSERT_TRUE(call("database.open").ok());
    ASSERT_TRUE(asOperator("settings.setSection", {{"section", "general"}, {"patch", {{"platformApiUrl", platform.url()}}}}).ok());
    struct Case {
        const char* name;
        Json args;
    };
    const Case guarded[] = {
        {"sync.queue", Json::object()},
        {"sync.conflicts", Json::object()},
        {"sync.resolveServerConflict", Json {{"conflictId", "cf-1"}, {"resolution", "SERVER"}}},
        {"sync.exportConflict", Json {{"conflictId", "cf-1"}}},
        {"sync.auditConflict", Json {{"conflictId", "cf-1"}}},
    };
    for (const auto& [name, args] : guarded) {
        auto refused = call(name, args);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().code, ErrorCode::Permission) << name;
    }

    ASSERT_TRUE(call("identity.login",
        {{"email", "dana.whitlock@example.com"}, {"password", identity_test_support::kDemoPassword}})
                    .ok());
    test::queueCompleteRows(*application, 5);
    auto page = call("sync.queue", {{"statuses", {"COMPLETE"}}, {"search", "PRJ-"}, {"limit", 2}});
    ASSERT_TRUE(page.ok()) << page.error().message;
    EXPECT_EQ(page->at("items").size(), 2u);
    EXPECT_TRUE(page->at("nextCursor").is_string());
    // The platform's conflicts are read from a registered device only.
    auto open = call("sync.conflicts");
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.error().message, "This device is not registered in this workspace; register it first");

    const Case malformed[] = {
        {"sync.queue", Json {{"limit", 0}}},
        {"sync.queue", Json {{"limit", 5000}}},
        {"sync.queue", Json {{"search", std::string(201, 'x')}}},
        {"sync.resolveServerConflict", Json {{"conflictId", "cf-1"}, {"resolution", "LOCAL"}, {"mergedPayload", {{"a", 1}}}}},
        {"sync.resolveServerConflict", Json {{"conflictId", "cf-1"}, {"resolution", "MERGED"}, {"mergedPayload", "{}"}}},
        {"sync.resolveServerConflict", Json {{"conflictId", ""}, {"resolution", "SERVER"}}},
        {"sync.exportConflict", Json {{"conflictId", std::string(500, 'c')}}},
    };
    for (const auto& [name, args] : malformed) {
        auto refused = call(name, args);
        ASSERT_FALSE(refused.ok()) << name << " " << args.dump();
        EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument) << name << " " << args.dump();
    }
    // An unregistered device is refused before any conflict is looked up.
    auto unknown = call("sync.auditConflict", {{"conflictId", "cf-nowhere"}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "This device is not registered in this workspace; register it first");
}

TEST_F(ConflictCentreTest, ADecisionInTheSyncCentreSettlesThePlatformsConflictToo)
{
    struct Case {
        ConflictResolutionChoice choice;
        std::string expected;
    };
    for (const auto& [choice, expected] : {Case {ConflictResolutionChoice::Local, "Harbour Rd depot (office)"},
             Case {ConflictResolutionChoice::Remote, "Harbour Rd depot (site)"}}) {
        auto word = std::string(kConflictResolutionChoiceKeys.key(choice));
        SCOPED_TRACE(word);
        auto office = desk(*dana, "queue-office-" + word);
        auto site = desk(*marco, "queue-site-" + word);
        auto projectId = "prj-queue-" + word;
        auto conflictId = makeConflict(*office, *site, projectId);
        ASSERT_FALSE(conflictId.empty());

        auto decided = loop.runSync(
            decideQueuedConflict(office->client, *office->engine, office->db.repositories(), office->lastQueued, choice));
        ASSERT_TRUE(decided) << decided.error().message;
        EXPECT_TRUE(*decided);
        EXPECT_EQ(office->project(projectId).name, expected);
        auto open = loop.runSync(office->client.listServerConflicts(std::string("OPEN"))).value();
        EXPECT_TRUE(std::none_of(open.begin(), open.end(), [&](const auto& c) { return c.conflictId == conflictId; }))
            << "the platform's conflict is settled by the same decision";

        cycle(*office);
        cycle(*site);
        EXPECT_EQ(site->project(projectId).name, expected);
        EXPECT_EQ(site->project(projectId).version, office->project(projectId).version);
        // The next edit on the deciding desk goes through.
        office->rename(projectId, "Harbour Rd depot (after)");
        EXPECT_EQ(cycle(*office).pushed, 1);
    }
}

TEST_F(ConflictCentreTest, ADecisionOnAConflictTheRecordHasMovedPastIsRefusedAndLeftOpen)
{
    auto office = desk(*dana, "stale-office");
    auto site = desk(*marco, "stale-site");
    const std::string projectId = "prj-stale-decision";
    auto conflictId = makeConflict(*office, *site, projectId);
    ASSERT_FALSE(conflictId.empty());
    site->rename(projectId, "Harbour Rd depot (site, later)");
    ASSERT_EQ(cycle(*site).pushed, 1);

    auto decided = loop.runSync(decideQueuedConflict(office->client, *office->engine, office->db.repositories(),
        office->lastQueued, ConflictResolutionChoice::Local));
    ASSERT_FALSE(decided);
    EXPECT_NE(decided.error().message.find("changed since this conflict was raised"), std::string::npos)
        << decided.error().message;
    EXPECT_EQ(office->db->sync.get(office->lastQueued).value()->status, "CONFLICT");
}
