/*
 * Runs sync engines against the reference platform on loopback. Each Desktop pairs its own
 * migrated database, change queue and SyncEngine with a PlatformSyncTransport, using one shared
 * builder account and its own registered device id. The fixture signs in once for the whole suite,
 * registers a device for each desktop it makes, and drives one engine cycle at a time to
 * completion on its event loop. The tests cover two desktops sharing a project and settling a
 * version conflict either way, concurrent restores that must pull the history only once, a failing
 * pull that is logged once while the platform is unreachable, and the final numbers of numbered
 * kinds written back on the device that saved them.
 */
#include "base/EventLoop.h"
#include "app/Application.h"
#include "http/HttpClient.h"
#include "server/PlatformHarness.h"
#include "support/MigratedDatabase.h"
#include "support/SyncDesktop.h"
#include "sync/ChangeQueue.h"
#include "sync/PlatformSyncTransport.h"
#include "sync/SyncEngine.h"
#include "workspace/RecordWriter.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <regex>

using namespace halvern;
using namespace halvern::sync;

// Named rather than anonymous: every test file shares one unity build.
namespace sync_engine_platform_test {

namespace harness = server::harness;

// One signed-in user of the reference platform.
using Account = test::SyncAccount;

// One desktop: its own halvern.db file, change queue and engine, talking to
// the platform through the platform transport as a registered device.
struct Desktop {
    // The option callbacks capture this, so a Desktop has to stay at one address while its engine
    // lives; desktop() hands it out behind a unique_ptr.
    Desktop(EventLoop& loop, http::HttpClient& http, std::string platformUrl, Account account, std::string deviceId)
        : account(std::move(account)), deviceId(std::move(deviceId))
    {
        SyncEngineOptions options;
        options.kinds = &app::recordKinds();
        options.repositories = [this]() -> Result<database::Repositories*> { return &db.repositories(); };
        // Each call builds a fresh transport that reads the URL, token and sync context through
        // callbacks, fixed here to the captured URL, the token copied from the account, and this
        // desktop's tenant, user and device.
        options.transport = [this, &http, platformUrl] {
            return std::make_shared<PlatformSyncTransport>(
                http, [platformUrl] { return platformUrl; },
                [token = this->account.token]() -> Task<std::optional<std::string>> { co_return token; },
                [this]() -> std::optional<SyncContext> {
                    return SyncContext {this->account.tenantId, this->account.userId, this->deviceId};
                },
                systemClock);
        };
        // Always online, so every cycle tries the platform.
        options.isOnline = [] { return true; };
        options.getDeviceId = [this]() -> std::optional<std::string> { return this->deviceId; };
        // The scope checks run against this identity; the builder role lets the desktop store
        // every record it pulls.
        options.session = [this] { return SyncSessionIdentity {this->account.userId, this->account.roles}; };
        // Built in the body, after db, queue and systemClock exist; engine is declared after them,
        // so it is destroyed before them.
        engine = std::make_unique<SyncEngine>(loop, queue, db.clock, std::move(options));
    }

    // Edits the project as the workspace would, with its queued change.
    void edit(const std::string& id, const std::string& name)
    {
        // Writes the project and queues its change; the queue item's id is kept so a test can look
        // up the conflict that item becomes.
        auto queued = test::queueProjectEdit(db.repositories(), *engine, db.clock, account, id, name);
        ASSERT_TRUE(queued) << queued.error().message;
        lastQueued = queued->id;
    }

    // Expects the project to exist: both the read result and its optional are unwrapped with
    // value().
    database::Project project(const std::string& id) { return db->projects.get(id).value().value(); }

    // Collects the messages of pull events only, inserting each at the front, so the list is in
    // reverse of the order events() returns; callers only search or count it.
    std::vector<std::string> pullMessages()
    {
        std::vector<std::string> lines;
        auto page = db->sync.events().value();
        for (const auto& event : page.items) {
            if (event.direction == "pull" && event.message)
                lines.insert(lines.begin(), *event.message);
        }
        return lines;
    }

    Account account;
    std::string deviceId;
    test::MigratedDatabase db;
    ChangeQueue queue;
    SystemClock systemClock;
    std::unique_ptr<SyncEngine> engine;
    std::string lastQueued;
};

// The reference platform on loopback with one signed-in builder, shared by
// the suite (signing in is slow by design).
class SyncEnginePlatformTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Tokens from this platform last 3600 seconds, which covers every test in the suite.
        platform = new harness::DemoPlatform(std::chrono::seconds(3600));
        auto answer = harness::post(platform->port(), "/auth/login",
            Json {{"email", "marco.feeney@example.com"}, {"password", harness::kDemoPassword},
                {"client_id", platform->config().clientId}});
        ASSERT_EQ(answer.status, 200) << answer.text;
        // Fields in order: user id, tenant id, access token, roles; the roles are set to builder
        // here rather than read from the answer.
        marco = new Account {answer.body["user"]["id"].get<std::string>(), answer.body["tenant_id"].get<std::string>(),
            answer.body["access_token"].get<std::string>(), {"builder"}};
    }

    static void TearDownTestSuite()
    {
        // Freed after the last test of the suite.
        delete marco;
        delete platform;
    }

    // Registers deviceId under marco's token, also sending it as x-device-id, before the desktop's
    // transport uses it. Each test uses its own ids because the platform is shared across the
    // suite.
    std::unique_ptr<Desktop> desktop(const std::string& deviceId)
    {
        auto answer = harness::send(platform->port(), "POST", "/api/devices/register",
            Json {{"device_id", deviceId}, {"hostname", "host-" + deviceId}, {"device_name", "Laptop " + deviceId},
                {"os", "Debian 12"}, {"platform", "linux"}, {"desktop_version", "1.0.0"}},
            marco->token, {{"x-device-id", deviceId}});
        EXPECT_EQ(answer.status, 200) << answer.text;
        return std::make_unique<Desktop>(loop, http, platform->url(), *marco, deviceId);
    }

    // One sync cycle with default arguments, run to completion; value() presumes the cycle
    // returned no error.
    SyncCycleStats cycle(Desktop& desktop) { return loop.runSync(desktop.engine->runOnce({})).value(); }

    static inline harness::DemoPlatform* platform = nullptr;
    static inline Account* marco = nullptr;
    EventLoop loop;
    // Declared after loop, so it starts after the loop is built and stops before the loop is
    // destroyed.
    test::RunningLoop running {loop};
    http::HttpClient http;
};

} // namespace sync_engine_platform_test

using namespace sync_engine_platform_test;

TEST_F(SyncEnginePlatformTest, TwoDesktopsShareRecordsAndAConflictIsSettledEitherWay)
{
    auto a = desktop("desk-a-share");
    auto b = desktop("desk-b-share");

    // A creates a project; B's restore brings it in.
    a->edit("prj-shared-1", "Kestrel Street townhouses");
    EXPECT_EQ(cycle(*a).pushed, 1);
    // B's database starts empty; the restore pulls the platform's history into it, and applied
    // reports that it ran.
    auto restored = loop.runSync(b->engine->bootstrapRestore(b->deviceId));
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_TRUE(restored->applied);
    EXPECT_EQ(b->project("prj-shared-1").name, "Kestrel Street townhouses");
    EXPECT_EQ(b->project("prj-shared-1").version, 1);

    // B edits twice while A, still on version 1, edits too.
    b->edit("prj-shared-1", "Kestrel St (stage 1)");
    EXPECT_EQ(cycle(*b).pushed, 1);
    b->edit("prj-shared-1", "Kestrel St (stage 2)");
    EXPECT_EQ(cycle(*b).pushed, 1);
    // Version 1 from A's create, then one more for each edit B pushed: 1 + 2 = 3.
    EXPECT_EQ(b->project("prj-shared-1").version, 3);
    a->edit("prj-shared-1", "Kestrel Street (A's copy)");
    // A's edit is based on version 1 while the platform holds 3, so the push comes back as a
    // conflict and the queue item records remoteVersion 3.
    auto conflicted = cycle(*a);
    EXPECT_EQ(conflicted.conflicts, 1);
    auto conflict = a->db->sync.get(a->lastQueued).value().value();
    EXPECT_EQ(conflict.status, "CONFLICT");
    EXPECT_EQ(conflict.remoteVersion, 3);
    EXPECT_EQ(a->project("prj-shared-1").name, "Kestrel Street (A's copy)") << "the pull held back over the conflict";
    // Pull events carry messages of the form OPERATION type/id (vN) — outcome; the update held
    // back is logged with status CONFLICT.
    auto heldBack = a->db->sync.events().value();
    auto line = std::find_if(heldBack.items.begin(), heldBack.items.end(), [](const auto& event) {
        return event.message == "UPDATE project/prj-shared-1 (v3) — conflict";
    });
    ASSERT_NE(line, heldBack.items.end());
    EXPECT_EQ(line->status, "CONFLICT");

    // Keeping A's copy sends it above the platform's version 3, so it is
    // taken rather than refused again, and B receives it.
    ASSERT_TRUE(a->engine->resolveConflict(conflict.id, ConflictResolutionChoice::Local).value());
    EXPECT_EQ(cycle(*a).pushed, 1);
    // After the push, no item for the project is left in conflict, pending or failed.
    EXPECT_TRUE(a->db->sync.itemsForRecord("project", "prj-shared-1", {database::SyncStatus::Conflict,
                                              database::SyncStatus::Pending, database::SyncStatus::Failed})
                    .value()
                    .empty());
    EXPECT_EQ(cycle(*b).pulled, 1);
    EXPECT_EQ(b->project("prj-shared-1").name, "Kestrel Street (A's copy)");
    // Both desktops now hold the same version of the project.
    EXPECT_EQ(b->project("prj-shared-1").version, a->project("prj-shared-1").version);

    // Now B's edit wins on A: keeping the platform's copy writes it locally.
    b->edit("prj-shared-1", "Kestrel St (B's final)");
    EXPECT_EQ(cycle(*b).pushed, 1);
    a->edit("prj-shared-1", "Kestrel St (A's late edit)");
    ASSERT_EQ(cycle(*a).conflicts, 1);
    // Choosing Remote writes the platform's copy at B's version into A's database with no further
    // cycle, replacing A's late edit.
    ASSERT_TRUE(a->engine->resolveConflict(a->lastQueued, ConflictResolutionChoice::Remote).value());
    EXPECT_EQ(a->project("prj-shared-1").name, "Kestrel St (B's final)");
    EXPECT_EQ(a->project("prj-shared-1").version, b->project("prj-shared-1").version);

    // Each device's own changes came back to it marked as its own.
    auto lines = b->pullMessages();
    // B's own version-2 edit comes back marked self, and the create it restored from A is marked
    // applied.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "UPDATE project/prj-shared-1 (v2) — self"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CREATE project/prj-shared-1 (v1) — applied"), lines.end());
}

TEST_F(SyncEnginePlatformTest, RestoresAskedForTogetherPullTheHistoryOnce)
{
    auto a = desktop("desk-a-restore");
    // Three projects pushed from A give B three creates to restore.
    for (int i = 0; i < 3; ++i)
        a->edit("prj-restore-" + std::to_string(i), "Restore " + std::to_string(i));
    EXPECT_EQ(cycle(*a).pushed, 3);

    auto b = desktop("desk-b-restore");
    // A stale cursor from a seeded database must not skip history.
    ASSERT_TRUE(b->db->settings.set(SyncEngine::kPullCursorKey, "999999"));
    // Three pulls share one executor: a second restore and a plain pull are spawned detached, then
    // the first restore is awaited in place; the spawned tasks report through shared optionals
    // that outlive them.
    auto together = loop.runSync([](SyncEngine* engine, std::string device) -> Task<std::vector<RestoreOutcome>> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto second = std::make_shared<std::optional<Result<RestoreOutcome>>>();
        auto pulled = std::make_shared<std::optional<Result<PullOutcome>>>();
        boost::asio::co_spawn(executor,
            [](SyncEngine* engine, std::string device, std::shared_ptr<std::optional<Result<RestoreOutcome>>> out) -> Task<void> {
                out->emplace(co_await engine->bootstrapRestore(device));
            }(engine, device, second),
            boost::asio::detached);
        boost::asio::co_spawn(executor,
            [](SyncEngine* engine, std::string device, std::shared_ptr<std::optional<Result<PullOutcome>>> out) -> Task<void> {
                out->emplace(co_await engine->pull(device));
            }(engine, device, pulled),
            boost::asio::detached);
        auto first = co_await engine->bootstrapRestore(device);
        // Yields to the executor until both spawned tasks have stored a result, so the vector is
        // built only after all three have finished.
        while (!*second || !*pulled)
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
        co_return std::vector<RestoreOutcome> {first.value(), (*second)->value()};
    }(b->engine.get(), b->deviceId));

    EXPECT_TRUE(together[0].applied);
    EXPECT_TRUE(together[1].applied) << "the second caller shared the first restore";
    EXPECT_EQ(together[0].pulled, together[1].pulled);
    for (int i = 0; i < 3; ++i) {
        auto id = "prj-restore-" + std::to_string(i);
        EXPECT_EQ(b->project(id).name, "Restore " + std::to_string(i));
        auto lines = b->pullMessages();
        // Exactly one applied create per project and one create line of any outcome, so neither
        // the second restore nor the concurrent pull fetched it again despite the seeded cursor.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "CREATE project/" + id + " (v1) — applied"), 1) << id;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("CREATE project/" + id + " ");
        }), 1) << id << ": pulled once";
    }
    // Once a restore has run, the bootstrapped marker is a string, and with it set a later restore
    // does not apply.
    EXPECT_TRUE(b->db->settings.get(SyncEngine::kBootstrappedKey).value().is_string());
    auto again = loop.runSync(b->engine->bootstrapRestore(b->deviceId));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->applied);
}

TEST_F(SyncEnginePlatformTest, AnUnreachablePullIsRecordedOnceUntilItWorksAgain)
{
    auto a = desktop("desk-a-unreachable");
    // A port where nothing answers: the platform as seen from a dead network.
    // The port stays bound (without listening) for the whole test, so that no
    // server started by a test running beside this one can take it: a
    // connection to it is refused every time, with the same error.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket held(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::string target = "http://127.0.0.1:" + std::to_string(held.local_endpoint().port());
    // A second engine over A's database and queue, set up like the Desktop's except that the
    // transport reads target by reference, so reassigning target redirects later cycles.
    SyncEngineOptions options;
    options.kinds = &app::recordKinds();
    options.repositories = [&]() -> Result<database::Repositories*> { return &a->db.repositories(); };
    options.transport = [&] {
        return std::make_shared<PlatformSyncTransport>(
            http, [&] { return target; },
            [token = marco->token]() -> Task<std::optional<std::string>> { co_return token; },
            [&]() -> std::optional<SyncContext> { return SyncContext {marco->tenantId, marco->userId, a->deviceId}; },
            a->systemClock);
    };
    options.isOnline = [] { return true; };
    options.getDeviceId = [&]() -> std::optional<std::string> { return a->deviceId; };
    options.session = [&] { return SyncSessionIdentity {marco->userId, marco->roles}; };
    SyncEngine engine(loop, a->queue, a->db.clock, std::move(options));

    // Counts pull events logged with status FAILED in A's database.
    auto failedPulls = [&] {
        auto page = a->db->sync.events().value();
        return std::count_if(page.items.begin(), page.items.end(),
            [](const auto& event) { return event.direction == "pull" && event.status == "FAILED"; });
    };
    auto before = failedPulls();
    // Ten cycles against the refused port add one failed pull event, not ten, and the error text
    // is kept under kLastPullErrorKey.
    for (int i = 0; i < 10; ++i)
        loop.runSync(engine.runOnce({}));
    EXPECT_EQ(failedPulls(), before + 1);
    auto lastError = a->db->settings.get(SyncEngine::kLastPullErrorKey).value();
    ASSERT_TRUE(lastError.is_string());
    EXPECT_FALSE(lastError.get<std::string>().empty());

    // Once it points at the live platform, a working pull clears the stored error to an empty
    // string and adds no failed event.
    target = platform->url();
    loop.runSync(engine.runOnce({}));
    EXPECT_EQ(a->db->settings.get(SyncEngine::kLastPullErrorKey).value(), "");
    EXPECT_EQ(failedPulls(), before + 1);
}

namespace sync_engine_platform_test {

TEST_F(SyncEnginePlatformTest, EveryNumberedKindGetsItsAssignedNumberWrittenBackOnTheDeviceThatMadeIt)
{
    auto device = desktop("dev-numbers");
    // Writes records as the workspace does, for marco in his tenant with every permission,
    // queueing each change on this device's queue.
    workspace::RecordWriter writer([&]() -> Result<database::Repositories*> { return &device->db.repositories(); },
        device->queue, device->db.clock,
        [&] {
            workspace::WorkspaceSession session;
            session.userId = marco->userId;
            session.tenantId = marco->tenantId;
            session.permissions = permissions::PermissionSet::all();
            return session;
        },
        app::recordKinds());
    // The database clock is set to the wall clock, the same source the expected year below is read
    // from.
    device->db.clock.set(Timestamp::fromSystem(std::chrono::system_clock::now()));

    std::vector<const records::RecordKind*> numbered;
    for (const auto& kind : app::recordKinds().all()) {
        // Only kinds with a numbering scheme are written, each with the provisional number
        // TMP-<syncType> and numberProvisional set to true.
        if (!kind.numbering)
            continue;
        numbered.push_back(&kind);
        const std::string provisional = "TMP-" + kind.syncType;
        // The kind with its own table is saved as project prj-numbered, with the provisional text
        // as both name and code.
        if (kind.ownTable) {
            ASSERT_TRUE(writer.saveProject(Json {{"id", "prj-numbered"}, {"name", provisional}, {"code", provisional},
                                               {"numberProvisional", true}},
                std::nullopt));
            continue;
        }
        workspace::SaveEntityInput input;
        input.entityType = kind.type;
        input.entityId = "numbered-" + kind.syncType;
        input.name = provisional;
        input.data = Json {{kind.numbering->field, provisional}, {"numberProvisional", true}};
        // Written as given (an edit would derive a timesheet's name).
        auto saved = writer.write(input, std::nullopt);
        ASSERT_TRUE(saved) << kind.type << ": " << saved.error().message;
    }
    // The count of numbered kinds is pinned at twelve, so adding or removing numbering on a kind
    // changes this test.
    ASSERT_EQ(numbered.size(), 12u);

    auto stats = cycle(*device);
    // Every queued record is pushed in one cycle, with none failing.
    EXPECT_EQ(stats.pushed, 12);
    EXPECT_EQ(stats.failed, 0);
    const auto year = std::to_string(SystemClock().today().year());
    for (const auto* kind : numbered) {
        const auto& scheme = *kind->numbering;
        // Prefix, then -year only for a yearly scheme, then six digits; a yearly scheme with
        // prefix X expects X-<year>-000123, and a non-yearly one expects X-000123.
        const std::regex shape(scheme.prefix + (scheme.yearly ? "-" + year : std::string()) + "-[0-9]{6}");
        Json record = kind->ownTable ? device->project("prj-numbered").toJson()
                                     : device->db->entities.get(kind->type, database::EntityId("numbered-" + kind->syncType))
                                           .value()
                                           .value()
                                           .toJson();
        // fieldsOf gives the JSON object inside the record where the numbering field and
        // numberProvisional are read.
        const Json& holder = kind->fieldsOf(record);
        ASSERT_TRUE(holder[scheme.field].is_string()) << kind->type;
        const auto number = holder[scheme.field].get<std::string>();
        EXPECT_TRUE(std::regex_match(number, shape)) << kind->type << ": " << number;
        EXPECT_EQ(holder["numberProvisional"], false) << kind->type;
        EXPECT_EQ(record["name"], number) << kind->type << ": a record named after its provisional number is renamed";
    }
}

} // namespace sync_engine_platform_test
