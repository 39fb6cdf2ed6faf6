// Queueing a local change while 100,000 other changes wait to be pushed: the
// cost of folding the record's earlier pending change into the new one
// (found through the queue's record index), storing the new item, its
// history line and its audit entry in one transaction.

#include "base/Uuid.h"
#include "support/MigratedDatabase.h"
#include "sync/ChangeQueue.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <random>

using namespace halvern;

namespace {

constexpr int kQueued = 100000;

void BM_EnqueueWithCoalescing(benchmark::State& state)
{
    test::MigratedDatabase db;
    auto& repos = db.repositories();
    {
        auto scope = repos.transaction().value();
        auto now = db.clock.now().toString();
        for (int i = 0; i < kQueued; ++i) {
            database::SyncQueueItem item;
            item.id = uuidV4();
            item.recordType = "site_diary";
            item.recordId = fmt::format("diary-{:06}", i);
            item.operation = "UPDATE";
            item.payload = R"({"name":"Pour day","data":{"crew":6}})";
            item.createdAt = item.updatedAt = now;
            repos.sync.enqueue(item).value();
        }
        scope.commit().value();
    }
    sync::ChangeQueue queue;
    std::mt19937 random(42);
    std::uniform_int_distribution<int> record(0, kQueued - 1);
    for (auto _ : state) {
        sync::EnqueueInput input {"site_diary", fmt::format("diary-{:06}", record(random)), sync::SyncOperation::Update,
            2, std::string("usr-bench"), Json {{"name", "Pour day"}, {"data", {{"crew", 7}}}}};
        if (!queue.enqueue(repos, input)) {
            state.SkipWithError("enqueue failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnqueueWithCoalescing)->Unit(benchmark::kMicrosecond);

} // namespace
