#include "support/MigratedDatabase.h"
#include "sync/ChangeQueue.h"
#include "sync/Transport.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::sync;

namespace sync_change_queue_test {

EnqueueInput change(SyncOperation operation, Json payload, std::string recordId = "po-1")
{
    return EnqueueInput {"purchase_order", std::move(recordId), operation, 1, std::string("user-1"), std::move(payload)};
}

std::vector<SyncQueueItem> allItems(database::Repositories& repos)
{
    return repos.sync.oldestFirst({database::SyncStatus::Pending, database::SyncStatus::Syncing,
                                      database::SyncStatus::Complete, database::SyncStatus::Failed,
                                      database::SyncStatus::Conflict},
                         1000)
        .value();
}

} // namespace sync_change_queue_test

using namespace sync_change_queue_test;

TEST(SyncChangeQueue, FoldsAnOfflineCreateAndEditIntoOneCreateWithTheLatestPayload)
{
    test::MigratedDatabase db;
    ChangeQueue queue;
    int notified = 0;
    queue.onChange([&] { ++notified; });
    auto created = queue.enqueue(db.repositories(), change(SyncOperation::Create, Json {{"name", "first"}}));
    ASSERT_TRUE(created) << created.error().message;
    db.clock.advance(std::chrono::seconds(5));
    auto edited = queue.enqueue(db.repositories(), change(SyncOperation::Update, R"({"name":"second"})"));
    ASSERT_TRUE(edited) << edited.error().message;

    EXPECT_EQ(edited->operation, "CREATE");
    EXPECT_EQ(edited->payload, R"({"name":"second"})");
    auto first = db->sync.get(created->id).value();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, "COMPLETE");
    EXPECT_EQ(first->error, ChangeQueue::kSupersededError);
    EXPECT_EQ(first->syncedAt, db.clock.now().toString());
    // The seeded database holds history of its own: the newest line is ours.
    auto events = db->sync.events().value().items;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].queueId, created->id);
    EXPECT_EQ(events[0].message, "CREATE purchase_order/po-1 superseded by a newer queued operation");
    EXPECT_EQ(notified, 2);

    // The audit entry names the operation the caller asked for, not the folded one.
    auto audit = db->audit.list().value().items;
    ASSERT_FALSE(audit.empty());
    EXPECT_EQ(audit.front().action, "sync.enqueued");
    EXPECT_EQ(Json::parse(*audit.front().metadata), (Json {{"operation", "UPDATE"}, {"version", 1}}));
}

TEST(SyncChangeQueue, LeavesItemsInFlightOrInConflictAndOtherRecordsAlone)
{
    test::MigratedDatabase db;
    ChangeQueue queue;
    auto seeded = allItems(db.repositories()).size();
    auto syncing = queue.enqueue(db.repositories(), change(SyncOperation::Create, nullptr)).value();
    ASSERT_TRUE(db->sync.update(syncing.id, Json {{"status", "SYNCING"}}).value());
    auto other = queue.enqueue(db.repositories(), change(SyncOperation::Update, nullptr, "po-2")).value();
    auto next = queue.enqueue(db.repositories(), change(SyncOperation::Update, nullptr)).value();

    EXPECT_EQ(next.operation, "UPDATE");
    EXPECT_EQ(db->sync.get(syncing.id).value()->status, "SYNCING");
    EXPECT_EQ(db->sync.get(other.id).value()->status, "PENDING");
    EXPECT_EQ(allItems(db.repositories()).size(), seeded + 3);
}

TEST(SyncChangeQueue, ADemoSessionGetsAReceiptAndTheQueueStaysEmpty)
{
    test::MigratedDatabase db;
    ChangeQueue queue([] { return false; });
    int notified = 0;
    queue.onChange([&] { ++notified; });
    auto before = allItems(db.repositories()).size();
    auto receipt = queue.enqueue(db.repositories(), change(SyncOperation::Create, Json {{"name", "x"}})).value();
    EXPECT_EQ(receipt.status, "COMPLETE");
    EXPECT_EQ(receipt.error, "suppressed:demo");
    EXPECT_EQ(receipt.payload, std::nullopt);
    EXPECT_EQ(receipt.attempts, 0);
    EXPECT_EQ(allItems(db.repositories()).size(), before);
    EXPECT_EQ(notified, 0);
}

TEST(SyncChangeQueue, AQueueRowWrittenInTheCallersTransactionGoesWithItsRollback)
{
    test::MigratedDatabase db;
    ChangeQueue queue;
    auto before = allItems(db.repositories()).size();
    {
        auto scope = db->transaction().value();
        ASSERT_TRUE(queue.enqueueIn(db.repositories(), change(SyncOperation::Create, nullptr)));
        ASSERT_TRUE(scope.rollback());
    }
    EXPECT_EQ(allItems(db.repositories()).size(), before);
}

TEST(SyncLocalEcho, CompletesOneVersionAboveExceptARetriedRecordEndingInNine)
{
    SyncQueueItem item;
    item.recordId = "rec-19";
    item.version = 4;
    item.payload = R"({"a":1})";
    EXPECT_EQ(LocalEchoTransport::echo(item), PushResult(PushComplete {5, std::nullopt}));
    item.attempts = 1;
    EXPECT_EQ(LocalEchoTransport::echo(item),
        PushResult(PushConflict {5, "Demo conflict — remote v5 vs local v4", std::nullopt, ConflictLevel::SuggestedMerge,
            std::string(R"({"a":1})")}));
    item.recordId = "rec-18";
    EXPECT_EQ(LocalEchoTransport::echo(item), PushResult(PushComplete {5, std::nullopt}));
}
