/*
 * Exercises SyncEngine against a migrated database, a ChangeQueue and an event loop that
 * test::RunningLoop keeps turning while the test thread waits on it. The fixture wires each engine
 * option to one of its own fields (online, allowed, deviceId, session, makeTransport). A test
 * therefore changes the engine's view by assigning a field before the next call, and every
 * finished cycle lands in cycles through onCycle. Tests enqueue items, drive runOnce, pull, retry
 * or resolveConflict through run, which blocks on loop.runSync. They then read queue rows,
 * repository records, history events and audit entries back from the database.
 */
#include "base/EventLoop.h"
#include "app/Application.h"
#include "http/HttpClient.h"
#include "logging/Logger.h"
#include "support/MigratedDatabase.h"
#include "support/RepositoryWriteKey.h"
#include "support/TestHttpServer.h"
#include "sync/ChangeQueue.h"
#include "sync/PlatformSyncTransport.h"
#include "sync/SyncEngine.h"
#include "sync/SyncModule.h"
#include "sync/SyncState.h"
#include "sync/Transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace halvern;
using namespace halvern::sync;

// Named rather than anonymous: every test file shares one unity build.
namespace sync_engine_test {

using database::SyncStatus;

// The local echo's answers, given after a pause on the loop as a platform's
// would be, so that a second caller can arrive while a push is in flight.
class SlowEchoTransport final : public ISyncTransport {
public:
    // Keeps a reference to the loop, so the loop must outlive the transport; the fixture resets
    // the engine, which holds transports, before its loop is destroyed.
    explicit SlowEchoTransport(EventLoop& loop) : m_loop(loop) {}
    std::string_view id() const override { return "local-echo"; }
    // Suspends for 20 ms on the loop before answering with the local echo's result, leaving the
    // loop free to run other work, such as a second runOnce, while this push is pending.
    Task<PushResult> push(SyncQueueItem item) override
    {
        co_await m_loop.sleep(std::chrono::milliseconds(20));
        co_return LocalEchoTransport::echo(item);
    }

private:
    EventLoop& m_loop;
};

// An engine over a migrated halvern.db file, with the local echo as its
// transport until a test chooses another.
class SyncEngineTest : public ::testing::Test {
public:
    // Every option lambda captures this and reads its field at call time rather than copying it,
    // which is what lets each test switch the transport, the online flag or the session after
    // construction.
    SyncEngineTest()
    {
        SyncEngineOptions options;
        options.kinds = &app::recordKinds();
        options.repositories = [this]() -> Result<database::Repositories*> { return &db.repositories(); };
        // The factory goes through makeTransport on every call, so reassigning makeTransport takes
        // effect the next time the engine asks for a transport, as the retry in the failed-items
        // test relies on.
        options.transport = [this] { return makeTransport(); };
        options.isOnline = [this] { return online; };
        options.getDeviceId = [this] { return deviceId; };
        options.isSyncAllowed = [this] { return allowed; };
        // Every completed cycle is appended; a skipped cycle never reaches here, which the offline
        // and concurrent tests check through cycles staying empty or at one entry.
        options.onCycle = [this](const SyncCycleStats& stats) { cycles.push_back(stats); };
        options.session = [this] { return session; };
        // Built last, after every field its options read, and on db.clock so tests can move time
        // forward with advance instead of sleeping.
        engine = std::make_unique<SyncEngine>(loop, queue, db.clock, std::move(options));
    }

    // Resets the engine in the destructor body, before any member is destroyed, so it never
    // outlives the loop, queue or database it was given.
    ~SyncEngineTest() override { engine.reset(); }

    template <typename T>
    T run(Task<T> task)
    {
        // Blocks the calling thread until the task finishes on the loop thread and hands back its
        // value.
        return loop.runSync(std::move(task));
    }

    // Returns once the loop has run what was posted to it before.
    void drain()
    {
        // The empty task is queued behind anything posted earlier, so its completion shows the
        // loop has already run those posts, such as SyncState's scheduled refresh.
        run([]() -> Task<bool> { co_return true; }());
    }

    // With includeFailed set, the cycle also picks FAILED items; the result is empty when the
    // engine skips the cycle (offline, not allowed, or already running).
    std::optional<SyncCycleStats> cycle(bool includeFailed = false) { return run(engine->runOnce({includeFailed})); }

    SyncQueueItem enqueue(std::string recordType, std::string recordId, std::int64_t version, Json payload = nullptr,
        SyncOperation operation = SyncOperation::Update)
    {
        // Every item is enqueued on behalf of the same user id; Update is the default operation
        // and the version goes through as given.
        auto item = engine->enqueue({std::move(recordType), std::move(recordId), operation, version,
            std::string("usr-marco-feeney"), std::move(payload)});
        EXPECT_TRUE(item) << item.error().message;
        return item.value();
    }

    // Assumes both that the read succeeds and that the row exists; tests call it only for ids they
    // enqueued.
    SyncQueueItem item(const std::string& id) { return db->sync.get(id).value().value(); }

    database::Project storeProject(std::string id, std::int64_t version, std::string name)
    {
        database::Project project;
        project.id = std::move(id);
        project.orgId = "org-example";
        project.name = std::move(name);
        project.version = version;
        project.updatedAt = "2026-03-01T00:00:00.000Z";
        // Written through upsertFromSync with the test write key, the way pulled data is stored,
        // so a later push has a stored record whose version it can advance.
        return db->projects.upsertFromSync(test::RepositoryWriteKey::key(), project).value();
    }

    database::ModuleEntity storeEntity(std::string type, std::string entityId, std::int64_t syncVersion, Json data)
    {
        database::ModuleEntity entity;
        entity.id = "row-" + entityId;
        entity.entityType = std::move(type);
        entity.entityId = std::move(entityId);
        entity.organizationId = "org-example";
        // The entity's name comes from its poNumber when the data has one, otherwise it is
        // "Entity".
        entity.name = data.value("poNumber", std::string("Entity"));
        entity.syncVersion = syncVersion;
        entity.data = std::move(data);
        entity.createdAt = entity.updatedAt = "2026-03-01T00:00:00.000Z";
        return db->entities.upsertFromSync(test::RepositoryWriteKey::key(), entity).value();
    }

    // The history lines written since the migration's fixtures, oldest first.
    std::vector<database::SyncEvent> newEvents()
    {
        // The events page evidently lists newest first: each kept line is inserted at the front,
        // which reverses the order so the oldest comes first. Rows whose id starts with "se-" are
        // the migration's fixtures and are dropped.
        std::vector<database::SyncEvent> lines;
        auto page = db->sync.events().value();
        for (auto& event : page.items) {
            if (!event.id.starts_with("se-"))
                lines.insert(lines.begin(), event);
        }
        return lines;
    }

    test::MigratedDatabase db;
    EventLoop loop;
    // Declared after loop so the loop exists before it starts running and is still alive when it
    // stops, members being destroyed in reverse order.
    test::RunningLoop running {loop};
    ChangeQueue queue;
    bool online = true;
    bool allowed = true;
    std::optional<std::string> deviceId;
    SyncSessionIdentity session;
    // Defaults to the local echo, whose push answers with a remote version one above the one sent;
    // tests replace it to simulate failures, slow answers or the platform over HTTP.
    std::function<std::shared_ptr<ISyncTransport>()> makeTransport = [] { return std::make_shared<LocalEchoTransport>(); };
    std::vector<SyncCycleStats> cycles;
    std::unique_ptr<SyncEngine> engine;
};

} // namespace sync_engine_test

using namespace sync_engine_test;

TEST_F(SyncEngineTest, ACyclePushesOldestFirstRecordsEachOutcomeAndAdvancesTheLocalRecords)
{
    // A current device row must exist for the cycle to stamp lastSyncAt on it, which the test
    // checks at the end.
    database::DeviceRegistration device {"dev-this", "This laptop", "linux"};
    device.registeredAt = "2026-01-01T00:00:00.000Z";
    device.isCurrent = true;
    ASSERT_TRUE(db->devices.upsert(device));
    storeProject("prj-1", 3, "Kestrel Street");
    storeEntity("PURCHASE_ORDER", "po-1", 2, Json {{"poNumber", "PO-DRAFT-1"}});
    auto first = enqueue("project", "prj-1", 3, Json {{"name", "Kestrel Street"}});
    // Moving the clock one second gives the purchase order a later creation time, so lines[0]
    // being the project proves the cycle pushed the oldest item first.
    db.clock.advance(std::chrono::seconds(1));
    auto second = enqueue("purchase_order", "po-1", 2);
    int notified = 0;
    // Subscribing after both enqueues keeps their notifications out of the count of six.
    auto unsubscribe = engine->onChange([&] { ++notified; });

    auto stats = cycle();

    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->pushed, 2);
    EXPECT_EQ(stats->failed + stats->conflicts + stats->pulled, 0);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].pushed, 2);
    EXPECT_FALSE(engine->isRunning());
    // Start, two changes per item, end.
    EXPECT_EQ(notified, 6);
    unsubscribe();

    for (const auto& id : {first.id, second.id}) {
        auto pushed = item(id);
        EXPECT_EQ(pushed.status, "COMPLETE");
        EXPECT_EQ(pushed.attempts, 1);
        EXPECT_EQ(pushed.syncedAt, db.clock.now().toString());
        EXPECT_EQ(pushed.error, std::nullopt);
    }
    // The echo answers the pushed version plus one: the project went out at 3 and comes back as 4,
    // and the purchase order goes from 2 to 3, with each stored record taking the new version.
    EXPECT_EQ(item(first.id).remoteVersion, 4);
    EXPECT_EQ(db->projects.get("prj-1").value()->version, 4);
    EXPECT_EQ(db->entities.get("PURCHASE_ORDER", database::EntityId("po-1")).value()->syncVersion, 3);
    EXPECT_EQ(db->devices.current().value()->lastSyncAt, db.clock.now().toString());

    auto lines = newEvents();
    ASSERT_EQ(lines.size(), 2u);
    // The history line carries the version that was sent (v3), not the one the platform answered.
    EXPECT_EQ(lines[0].message, "UPDATE project/prj-1 pushed (v3)");
    EXPECT_EQ(lines[0].queueId, first.id);
    EXPECT_EQ(lines[1].message, "UPDATE purchase_order/po-1 pushed (v2)");
}

TEST_F(SyncEngineTest, FailedItemsWaitForACycleThatIncludesThemAndStopAfterFiveAttemptsUntilRetried)
{
    // The module's stand-in for a platform transport that is not wired in
    // fails every push, as an unreachable platform would.
    makeTransport = [] { return std::make_shared<UnavailableTransport>(); };
    auto queued = enqueue("project", "prj-2", 1);

    // The first cycle is attempt one; the failure message from UnavailableTransport is kept both
    // on the item and on its history line.
    EXPECT_EQ(cycle()->failed, 1);
    EXPECT_EQ(item(queued.id).status, "FAILED");
    EXPECT_EQ(item(queued.id).error, UnavailableTransport::kUnavailable);
    EXPECT_EQ(newEvents().back().status, "FAILED");
    EXPECT_EQ(newEvents().back().message, UnavailableTransport::kUnavailable);
    EXPECT_EQ(cycle()->failed, 0) << "a plain cycle leaves failed items alone";

    // Attempts two to five, each counted only because includeFailed brings the FAILED item back
    // in.
    for (int attempt = 2; attempt <= 5; ++attempt)
        EXPECT_EQ(cycle(true)->failed, 1);
    EXPECT_EQ(item(queued.id).attempts, 5);
    EXPECT_EQ(cycle(true)->failed, 0) << "an item that used its five attempts is not picked";
    EXPECT_EQ(item(queued.id).status, "FAILED");

    // A retry asked for by a person gives it a fresh set and runs a cycle,
    // which creates the transport anew: the setting now names the echo.
    makeTransport = [] { return std::make_shared<LocalEchoTransport>(); };
    // Retry resets the item's attempts and runs a cycle, so by the time it returns the item has
    // already been pushed once through the echo, leaving attempts at 1.
    ASSERT_TRUE(run(engine->retry(queued.id)));
    EXPECT_EQ(item(queued.id).status, "COMPLETE");
    EXPECT_EQ(item(queued.id).attempts, 1);

    // An id with no queue row is refused with NotFound rather than being ignored.
    auto unknown = run(engine->retry("no-such-item"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
}

TEST_F(SyncEngineTest, ACycleDoesNothingOfflineInADemoSessionOrWhileAnotherRuns)
{
    auto queued = enqueue("project", "prj-3", 1);
    // Clearing the registry first ensures the last record read below is the one written by this
    // skipped cycle.
    logging::LogRegistry::instance().clear();
    online = false;
    EXPECT_EQ(cycle(), std::nullopt);
    auto records = logging::LogRegistry::instance().recent();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().scope, "sync");
    EXPECT_EQ(records.back().msg, "sync skipped — offline");
    online = true;
    // A session where syncing is not allowed skips the cycle exactly as offline does, leaving the
    // item PENDING and nothing reported through onCycle.
    allowed = false;
    EXPECT_EQ(cycle(), std::nullopt);
    allowed = true;
    EXPECT_EQ(item(queued.id).status, "PENDING");
    EXPECT_TRUE(cycles.empty());

    // The first cycle is waiting for its push when the second starts.
    makeTransport = [this] { return std::make_shared<SlowEchoTransport>(loop); };
    auto both = run([](SyncEngine* engine) -> Task<std::pair<bool, bool>> {
        // The task is only created here and starts when awaited below; co_spawn merely schedules
        // the second cycle, which therefore runs while the first is paused in SlowEchoTransport's
        // sleep.
        auto first = engine->runOnce({});
        auto executor = co_await boost::asio::this_coro::executor;
        // Shared between this frame and the detached coroutine so the second cycle's result has
        // storage no matter which of the two finishes last. The outer optional shows the coroutine
        // ran, the inner one holds the cycle result.
        auto started = std::make_shared<std::optional<std::optional<SyncCycleStats>>>();
        boost::asio::co_spawn(executor,
            [](SyncEngine* engine, std::shared_ptr<std::optional<std::optional<SyncCycleStats>>> out) -> Task<void> {
                out->emplace(co_await engine->runOnce({}));
            }(engine, started),
            boost::asio::detached);
        auto firstStats = co_await std::move(first);
        // second is true only when the spawned cycle has finished and reported no cycle, meaning
        // it saw one already running and returned at once.
        co_return std::pair {firstStats.has_value(), started->has_value() && !started->value().has_value()};
    }(engine.get()));
    EXPECT_TRUE(both.first);
    EXPECT_TRUE(both.second) << "the cycle started during the first returned at once";
    EXPECT_EQ(item(queued.id).status, "COMPLETE");
    // The skipped cycle did not report through onCycle, so only the first one was recorded.
    EXPECT_EQ(cycles.size(), 1u);
}

TEST_F(SyncEngineTest, AnItemLeftSyncingIsSentAgainOnlyOnceItIsAMinuteOld)
{
    auto queued = enqueue("project", "prj-4", 1);
    // Marks the item as in flight, the state a push interrupted mid-way leaves behind.
    ASSERT_TRUE(db->sync.update(queued.id, Json {{"status", "SYNCING"}}));

    // At exactly sixty seconds the item is still left alone, so its age must exceed a minute
    // before a cycle takes it again.
    db.clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(cycle()->pushed, 0);
    EXPECT_EQ(item(queued.id).status, "SYNCING");

    db.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(cycle()->pushed, 1);
    EXPECT_EQ(item(queued.id).status, "COMPLETE");
}

TEST_F(SyncEngineTest, AStoreThatFailsAfterThePushLeavesTheItemAndTheRecordAsTheyWereUntilTheNextTry)
{
    storeProject("prj-5", 3, "Carina");
    auto queued = enqueue("project", "prj-5", 3);
    // The history line of a completed push is written with the outcome; a
    // write that dies there stands for a process killed mid-way.
    ASSERT_TRUE(db.database().execute("CREATE TRIGGER lose_disk BEFORE INSERT ON sync_events WHEN NEW.status = 'COMPLETE' "
                                   "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));

    auto stats = cycle();
    ASSERT_TRUE(stats);
    // The cycle still returns stats; the lost write just means the push is not counted, and the
    // running flag is cleared regardless.
    EXPECT_EQ(stats->pushed, 0);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(item(queued.id).status, "SYNCING");
    EXPECT_EQ(item(queued.id).attempts, 0);
    EXPECT_EQ(db->projects.get("prj-5").value()->version, 3) << "the version moves with the item, not before it";

    ASSERT_TRUE(db.database().execute("DROP TRIGGER lose_disk"));
    // Sixty-one seconds makes the item left in SYNCING old enough to be picked, as in the previous
    // test, and this time the write succeeds.
    db.clock.advance(std::chrono::seconds(61));
    EXPECT_EQ(cycle()->pushed, 1);
    EXPECT_EQ(item(queued.id).status, "COMPLETE");
    EXPECT_EQ(db->projects.get("prj-5").value()->version, 4);
}

TEST_F(SyncEngineTest, AConflictWaitsForAPersonAndEitherCopyCanBeKept)
{
    // The echo answers a conflict to an item of a record ending in 9 that
    // was tried before; its copy of the record is the one it was sent.
    storeProject("prj-9", 3, "Local name");
    auto remoteKept = enqueue("project", "prj-9", 3, Json {{"name", "Platform name"}, {"status", "active"}});
    // The echo only answers a conflict for an item that was tried before, hence the attempt counts
    // set by hand; the purchase order's four attempts make its conflict arrive on the fifth.
    ASSERT_TRUE(db->sync.update(remoteKept.id, Json {{"attempts", 1}}));
    storeEntity("PURCHASE_ORDER", "po-19", 6, Json {{"poNumber", "PO-19"}});
    auto localKept = enqueue("purchase_order", "po-19", 6, Json {{"poNumber", "PO-19"}});
    ASSERT_TRUE(db->sync.update(localKept.id, Json {{"attempts", 4}}));

    auto stats = cycle();
    EXPECT_EQ(stats->conflicts, 2);
    auto conflict = item(remoteKept.id);
    EXPECT_EQ(conflict.status, "CONFLICT");
    // Remote is the local version plus one: the project was sent at 3, so the conflict names v4.
    EXPECT_EQ(conflict.error, "Demo conflict — remote v4 vs local v3");
    EXPECT_EQ(conflict.conflictLevel, "SUGGESTED_MERGE");
    EXPECT_EQ(conflict.remoteVersion, 4);
    // A conflict leaves the stored record untouched until resolveConflict is called.
    EXPECT_EQ(db->projects.get("prj-9").value()->name, "Local name") << "nothing is decided silently";
    auto audit = db->audit.list().value().items;
    auto entry = std::find_if(audit.begin(), audit.end(), [](const auto& e) { return e.action == "sync.conflict"; });
    ASSERT_NE(entry, audit.end());
    // The audit entry found carries the purchase order's local version of 6, which the audit's
    // metadata holds as JSON text.
    EXPECT_EQ(Json::parse(*entry->metadata).at("localVersion"), 6);

    // Keeping the platform's copy writes it into the record at its version.
    EXPECT_TRUE(engine->resolveConflict(remoteKept.id, ConflictResolutionChoice::Remote).value());
    auto kept = db->projects.get("prj-9").value().value();
    EXPECT_EQ(kept.name, "Platform name");
    EXPECT_EQ(kept.status, "active");
    EXPECT_EQ(kept.version, 4);
    EXPECT_EQ(item(remoteKept.id).status, "COMPLETE");
    EXPECT_EQ(item(remoteKept.id).error, SyncEngine::kResolvedRemoteError);
    EXPECT_EQ(newEvents().back().message, "Conflict resolved — kept remote copy");

    // Keeping the device's copy sends it above the platform's version, with
    // attempts to spare even though the conflict came on the fifth.
    EXPECT_TRUE(engine->resolveConflict(localKept.id, ConflictResolutionChoice::Local).value());
    // The old row is gone and a new item with a new id takes its place, because reusing the
    // operation id would get the platform's earlier answer back.
    EXPECT_FALSE(db->sync.get(localKept.id).value()) << "the platform remembers its answer to that operation id";
    auto waiting = db->sync.itemsForRecord("purchase_order", "po-19", {SyncStatus::Pending}).value();
    ASSERT_EQ(waiting.size(), 1u);
    auto requeued = waiting[0];
    EXPECT_EQ(requeued.payload, localKept.payload);
    EXPECT_EQ(requeued.createdAt, localKept.createdAt) << "it keeps its place in the queue";
    EXPECT_EQ(requeued.status, "PENDING");
    // The requeued version sits above the remote one: the purchase order was sent at 6, the echo's
    // conflict gave remote 7, so the new item goes out at 8.
    EXPECT_EQ(requeued.version, 8);
    EXPECT_EQ(requeued.error, std::nullopt);
    EXPECT_EQ(requeued.attempts, 0);
    EXPECT_EQ(newEvents().back().status, "RESOLVED");
    EXPECT_EQ(newEvents().back().queueId, requeued.id);
    EXPECT_EQ(newEvents().back().message, "Conflict resolved — kept local copy");
    // The audit list reads newest first, so front() is the entry written by this resolution.
    EXPECT_EQ(db->audit.list().value().items.front().action, "sync.conflict_resolved");

    // Only an item in conflict can be decided.
    EXPECT_FALSE(engine->resolveConflict(requeued.id, ConflictResolutionChoice::Remote).value());
    EXPECT_FALSE(engine->resolveConflict("no-such-item", ConflictResolutionChoice::Local).value());
    EXPECT_EQ(item(requeued.id), requeued);
}

TEST_F(SyncEngineTest, PulledOperationsAreAppliedOnceAndNeverOverALocalChangeInFlight)
{
    storeProject("prj-10", 2, "Newstead");
    storeEntity("PURCHASE_ORDER", "po-10", 1, Json {{"poNumber", "PO-10"}});
    storeEntity("DIARY_ENTRY", "dia-10", 1, Json::object());
    auto waiting = enqueue("purchase_order", "po-10", 1);
    ASSERT_TRUE(db->sync.update(waiting.id, Json {{"status", "FAILED"}}));

    auto op = [](std::string type, std::string id, std::int64_t version, SyncOperation operation, Json payload) {
        PulledOperation pulled;
        // The operation id is derived from the entity id and version, so the repeated case below
        // carries the same id as the first one.
        pulled.operationId = "op-" + id + "-" + std::to_string(version);
        pulled.entityType = std::move(type);
        pulled.entityId = std::move(id);
        pulled.entityVersion = version;
        pulled.operationType = operation;
        pulled.payload = std::move(payload);
        pulled.timestamp = *Timestamp::parse("2026-03-02T08:00:00Z");
        pulled.deviceId = "dev-other";
        return pulled;
    };
    Json newEntity {{"id", "their-row"}, {"entityType", "SWMS"}, {"entityId", "swms-1"}, {"organizationId", "org-example"},
        {"name", "Working at heights"}, {"data", {{"rev", 2}}}};
    // Nothing expected: the operation cannot be stored (a pull parks it).
    struct Case {
        std::string name;
        PulledOperation op;
        std::optional<PullDecision> expected;
    };
    // The purchase order has a FAILED local item, so its pulled update is reported as a conflict
    // and its stored version stays at 1. Deleting a project is skipped, while deleting a held
    // entity marks it deleted at the pulled version.
    std::vector<Case> cases {
        {"a newer project", op("project", "prj-10", 3, SyncOperation::Update, {{"name", "Newstead fitout"}}),
            PullDecision::Applied},
        {"the same change again", op("project", "prj-10", 3, SyncOperation::Update, {{"name", "Newstead fitout"}}),
            PullDecision::Skipped},
        {"a project deletion", op("project", "prj-10", 4, SyncOperation::Delete, nullptr), PullDecision::Skipped},
        {"a project without payload", op("project", "prj-10", 5, SyncOperation::Update, nullptr), std::nullopt},
        {"a record with a failed local change", op("purchase_order", "po-10", 2, SyncOperation::Update,
                                                    {{"entityType", "PURCHASE_ORDER"}, {"entityId", "po-10"}, {"data", {}}}),
            PullDecision::Conflict},
        {"an entity new to this device", op("swms", "swms-1", 2, SyncOperation::Create, newEntity), PullDecision::Applied},
        {"an entity payload without data", op("swms", "swms-2", 1, SyncOperation::Create, {{"entityType", "SWMS"}}),
            std::nullopt},
        {"a deletion of an entity held here", op("diary_entry", "dia-10", 2, SyncOperation::Delete, nullptr),
            PullDecision::Applied},
        {"a deletion of an entity never held", op("diary_entry", "dia-11", 2, SyncOperation::Delete, nullptr),
            PullDecision::Skipped},
    };
    for (const auto& c : cases) {
        auto decision = engine->applyPulled(db.repositories(), c.op);
        // An expected value of nothing means applyPulled must return an error, as it does for a
        // project update without payload and an entity payload without data.
        if (!c.expected) {
            EXPECT_FALSE(decision) << c.name;
            continue;
        }
        ASSERT_TRUE(decision) << c.name << ": " << decision.error().message;
        // Decisions are compared through their text keys in kPullDecisionKeys rather than
        // directly.
        EXPECT_EQ(kPullDecisionKeys.key(*decision), kPullDecisionKeys.key(*c.expected)) << c.name;
    }

    auto project = db->projects.get("prj-10").value().value();
    EXPECT_EQ(project.name, "Newstead fitout");
    EXPECT_EQ(project.version, 3);
    // Only the fields present in the payload overwrite the stored project; the organisation id
    // survives the update.
    EXPECT_EQ(project.orgId, "org-example") << "fields the payload leaves out are kept";
    EXPECT_EQ(db->entities.get("PURCHASE_ORDER", database::EntityId("po-10")).value()->syncVersion, 1);
    auto swms = db->entities.get("SWMS", database::EntityId("swms-1")).value().value();
    EXPECT_NE(swms.id, "their-row") << "the sending device's row id never replaces ours";
    EXPECT_EQ(swms.syncVersion, 2);
    // updatedAt comes from the operation's timestamp and is written back with milliseconds.
    EXPECT_EQ(swms.updatedAt, "2026-03-02T08:00:00.000Z");
    auto diary = db->entities.get("DIARY_ENTRY", database::EntityId("dia-10")).value().value();
    EXPECT_TRUE(diary.deleted);
    EXPECT_EQ(diary.syncVersion, 2);
}

// The platform filters what it sends by the caller's grants; a page that
// holds more than the grants it names (a platform at fault) must still not
// leave a record here that the grants do not cover.
TEST_F(SyncEngineTest, APulledPageKeepsOnlyWhatItsGrantsCover)
{
    // The session's grants are the supplier role, so what may be kept depends on the scopes the
    // pulled page itself names.
    session = {"usr-sam-supplier", {"supplier"}};
    auto task = [](std::string id, std::string projectId, std::int64_t seq) {
        PulledOperation op;
        op.seq = seq;
        op.operationId = "op-" + id;
        op.entityType = "task";
        op.entityId = id;
        op.entityVersion = 2;
        op.operationType = SyncOperation::Create;
        op.payload = Json {{"entityType", "TASK"}, {"entityId", id}, {"organizationId", "org-example"},
            {"projectId", projectId}, {"name", "Pour slab " + id}, {"data", {{"status", "open"}}}};
        op.timestamp = *Timestamp::parse("2026-03-02T08:00:00Z");
        op.userId = "usr-marco-feeney";
        op.deviceId = "dev-other";
        return op;
    };
    PullResult page;
    // Two operations, each for a task on a different project, while the page's grants name only
    // the first project.
    page.operations = {task("tsk-granted", "prj-granted", 1), task("tsk-other", "prj-other", 2)};
    page.syncToken = "2";
    page.grantedScopes = std::vector<std::string> {"PROJECT:prj-granted"};
    test::TestHttpServer platform;
    // The server answers with the page's own toJson, so the transport reads exactly the wire form
    // PullResult writes.
    platform.on("/api/sync/pull", [&](const test::RecordedRequest&) { return test::TestResponse::json(200, page.toJson()); });
    platform.on("/api/sync/ack", [](const test::RecordedRequest&) { return test::TestResponse::json(200, Json::object()); });
    http::HttpClient http;
    SystemClock wallClock;
    auto url = platform.url("");
    // Each call builds a PlatformSyncTransport over this test's local HTTP client and clock, aimed
    // at the test server with a fixed token and sync context.
    makeTransport = [&] {
        return std::make_shared<PlatformSyncTransport>(
            http, [url] { return url; }, []() -> Task<std::optional<std::string>> { co_return std::string("token"); },
            [] { return std::optional<SyncContext>(SyncContext {"org-example", "usr-sam-supplier", "dev-here"}); },
            wallClock);
    };

    auto pulled = run(engine->pull("dev-here"));
    ASSERT_TRUE(pulled) << pulled.error().message;
    EXPECT_TRUE(db->entities.get("TASK", database::EntityId("tsk-granted")).value());
    EXPECT_FALSE(db->entities.get("TASK", database::EntityId("tsk-other")).value())
        << "a record outside the page's grants is not stored";
    // The page's granted scopes are also saved in settings as a JSON array.
    EXPECT_EQ(db->settings.get("sync.granted_scopes").value(), Json::array({"PROJECT:prj-granted"}));
}

TEST_F(SyncEngineTest, TheSharedStateFollowsTheEngine)
{
    SyncState state(loop, *engine, [this]() -> Result<database::Repositories*> { return &db.repositories(); }, db.clock);
    std::vector<SyncStateValue> published;
    state.subscribe([&](const SyncStateValue& value) { published.push_back(value); });

    // Two changes in one turn of the loop; the refresh they schedule runs
    // before whatever is posted after them.
    auto [older, newer] = run([](SyncEngineTest* test) -> Task<std::pair<SyncQueueItem, SyncQueueItem>> {
        auto first = test->enqueue("project", "prj-11", 1);
        test->db.clock.advance(std::chrono::seconds(1));
        co_return std::pair {first, test->enqueue("project", "prj-12", 1)};
    }(this));
    drain();

    ASSERT_EQ(published.size(), 1u) << "the burst of two changes is read once";
    const auto& value = published.back();
    ASSERT_GE(value.items.size(), 2u);
    // SyncState lists items newest first, the reverse of the order they were enqueued.
    EXPECT_EQ(value.items[0].id, newer.id);
    EXPECT_EQ(value.items[1].id, older.id);
    EXPECT_EQ(value.counts.pending, 2);
    EXPECT_FALSE(value.running);
    EXPECT_EQ(value.lastRefreshedAt, db.clock.now().toString());
    // The events published are capped at SyncStateValue::kEventLimit however many history lines
    // exist.
    EXPECT_LE(value.events.size(), static_cast<std::size_t>(SyncStateValue::kEventLimit));

    cycle();
    drain();
    EXPECT_EQ(state.get().counts.pending, 0);
    EXPECT_EQ(state.get().counts.complete, 2) << "only ours: a new database holds no example rows";
    // clearCompleted returns how many completed items it removed, here the two just pushed.
    EXPECT_EQ(engine->clearCompleted().value(), 2);
    drain();
    EXPECT_EQ(state.get().counts.complete, 0);
    EXPECT_TRUE(state.get().items.empty());
}

TEST_F(SyncEngineTest, TheTimerRunsCyclesUntilStopped)
{
    // The onChange callback runs on the loop thread while the test thread waits, so the count is
    // guarded by this mutex and signalled through the condition variable.
    std::mutex mutex;
    std::condition_variable cycled;
    int count = 0;
    auto stopCycles = engine->onChange([&] {
        // Only notifications where the engine is not running are counted, which is how a finished
        // cycle can be told apart from a starting one.
        if (!engine->isRunning()) {
            std::lock_guard lock(mutex);
            ++count;
            cycled.notify_all();
        }
    });
    enqueue("project", "prj-13", 1);
    // Reset after enqueuing so the wait below needs a notification that came after start.
    count = 0;
    // start is posted so that it runs on the loop thread, like the rest of the engine's calls.
    loop.post([this] { engine->start(1); });
    {
        std::unique_lock lock(mutex);
        // Bounded at ten seconds so a timer that never fires fails the test instead of hanging it.
        ASSERT_TRUE(cycled.wait_for(lock, std::chrono::seconds(10), [&] { return count > 0; }));
    }
    // stop is called from inside a task on the loop and has taken effect by the time run returns,
    // which isStarted confirms.
    run([](SyncEngine* engine) -> Task<bool> {
        engine->stop();
        co_return true;
    }(engine.get()));
    EXPECT_FALSE(engine->isStarted());
    stopCycles();
}
