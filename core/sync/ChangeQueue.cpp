/*
 * Turns a local change into a PENDING sync queue row, folding earlier PENDING and FAILED rows of
 * the same record into it. Each earlier row is settled as COMPLETE with the superseded error and
 * logged as a push event. The new row stays a Create when any earlier row was one. enqueueIn does
 * this in a transaction scope taken from the repositories and adds an audit entry; enqueue wraps
 * it and then tells the change listeners. When sync is not allowed, a receipt is built and
 * returned without touching storage, and enqueue then notifies no one.
 */
#include "sync/ChangeQueue.h"

#include "audit/Audit.h"
#include "base/Uuid.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::sync {

namespace {

// A null payload stores nothing. A string is taken as JSON text that is already written and kept
// as it is. Any other value is dumped to text.
std::optional<std::string> payloadText(const Json& payload)
{
    if (payload.is_null())
        return std::nullopt;
    if (payload.is_string())
        return payload.get<std::string>();
    return dumpJson(payload);
}

// A fresh row with a new id and no attempts yet. createdAt and updatedAt share the same timestamp.
SyncQueueItem newItem(const EnqueueInput& input, SyncOperation operation, const std::string& now)
{
    SyncQueueItem item;
    item.id = uuidV4();
    item.recordType = input.recordType;
    item.recordId = input.recordId;
    item.operation = std::string(kSyncOperationKeys.key(operation));
    item.status = std::string(database::syncStatusKey(database::SyncStatus::Pending));
    item.version = input.version;
    item.userId = input.userId;
    item.payload = payloadText(input.payload);
    item.attempts = 0;
    item.createdAt = now;
    item.updatedAt = now;
    return item;
}

} // namespace

Result<void> ChangeQueue::markSuperseded(database::Repositories& repos, const database::SyncQueueItem& item,
    const std::string& now)
{
    // Settling the row as COMPLETE, with syncedAt set, takes it out of the PENDING and FAILED
    // statuses that enqueueIn folds.
    HALVERN_TRY(repos.sync.update(item.id,
        Json {{"status", database::syncStatusKey(database::SyncStatus::Complete)}, {"syncedAt", now},
            {"error", kSupersededError}, {"updatedAt", now}}));
    database::SyncEvent event;
    event.id = uuidV4();
    event.queueId = item.id;
    event.direction = "push";
    event.status = "COMPLETE";
    event.message = fmt::format("{} {}/{} superseded by a newer queued operation", item.operation, item.recordType,
        item.recordId);
    event.recordType = item.recordType;
    event.recordId = item.recordId;
    event.createdAt = now;
    return repos.sync.logEvent(event);
}

ChangeQueue::ChangeQueue(std::function<bool()> syncAllowed) : m_syncAllowed(std::move(syncAllowed)) {}

Result<SyncQueueItem> ChangeQueue::enqueueIn(database::Repositories& repos, const EnqueueInput& input)
{
    // Checked before the clock or the repositories are touched, so a bad input changes nothing.
    if (input.recordType.empty() || input.recordId.empty())
        return Error::invalidArgument("A queued change needs a record type and a record id");
    auto now = repos.clock().now().toString();

    if (!syncAllowed()) {
        // A receipt only: nothing is stored, logged or audited.
        auto receipt = newItem(input, input.operation, now);
        receipt.status = std::string(database::syncStatusKey(database::SyncStatus::Complete));
        receipt.payload = std::nullopt;
        receipt.error = kDemoReceiptError;
        return receipt;
    }

    // The scope covers the superseding, the new row and the audit entry. Every failed step returns
    // before commit is reached.
    auto scope = HALVERN_TRY(repos.transaction());
    const std::vector<database::SyncStatus> foldable {database::SyncStatus::Pending, database::SyncStatus::Failed};
    auto earlier = HALVERN_TRY(repos.sync.itemsForRecord(input.recordType, input.recordId, foldable));
    // A record created and then edited while offline has an earlier Create row, so the new row is
    // queued as a Create carrying the latest payload.
    bool created = std::any_of(earlier.begin(), earlier.end(),
        [](const SyncQueueItem& item) { return item.operation == kSyncOperationKeys.key(SyncOperation::Create); });
    for (const auto& item : earlier)
        HALVERN_TRY(markSuperseded(repos, item, now));

    auto item = newItem(input, created ? SyncOperation::Create : input.operation, now);
    HALVERN_TRY(repos.sync.enqueue(item));
    // The audit entry records the operation the caller asked for, not the folded one, and falls
    // back to "system" when there is no user.
    audit::audit(&repos, "sync.enqueued",
        {input.userId.value_or("system"), input.recordType, input.recordId,
            Json {{"operation", kSyncOperationKeys.key(input.operation)}, {"version", input.version}}});
    HALVERN_TRY(scope.commit());
    return item;
}

Result<SyncQueueItem> ChangeQueue::enqueue(database::Repositories& repos, const EnqueueInput& input)
{
    auto item = HALVERN_TRY(enqueueIn(repos, input));
    // A receipt is recognised by its error text. Nothing was stored for it, so the listeners are
    // not told.
    if (item.error != kDemoReceiptError)
        changed();
    return item;
}

std::uint64_t ChangeQueue::onChange(Listener listener)
{
    auto id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ChangeQueue::removeListener(std::uint64_t id) { m_listeners.erase(id); }

void ChangeQueue::changed()
{
    auto listeners = m_listeners; // a listener may remove itself
    for (const auto& [id, listener] : listeners)
        listener();
}

} // namespace halvern::sync
