#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "database/Repositories.h"
#include "sync/SyncRecords.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvern::sync {

// What a local change asks to be queued.
struct EnqueueInput {
    std::string recordType; // lower case: "project", "purchase_order", ...
    std::string recordId;
    SyncOperation operation = SyncOperation::Update;
    std::int64_t version = 1; // the version the change is based on
    std::optional<std::string> userId;
    // The record as it now stands: an object, a JSON text or null.
    Json payload;
};

// The outgoing end of the sync queue: every local change becomes one
// PENDING item here. Pending and failed items of the same record are folded
// into the newest, so a record created and edited offline reaches the
// platform once, as a creation with its latest contents.
//
// The queue row can be written inside the caller's transaction, so that a
// record, its queued operation and its audit entry are stored together or
// not at all; the caller then calls changed() once it has committed.
class ChangeQueue {
public:
    inline static const std::string kSupersededError = "Superseded by a newer queued operation";
    inline static const std::string kDemoReceiptError = "suppressed:demo";

    using Listener = std::function<void()>;

    // Settles an earlier queued item of a record as folded into a newer one
    // (COMPLETE, marked superseded) and logs it in the sync history, inside
    // the caller's transaction.
    static Result<void> markSuperseded(database::Repositories& repos, const database::SyncQueueItem& item,
        const std::string& now);

    // `syncAllowed` false keeps every change local (a demo session): enqueue
    // then answers a receipt and stores nothing.
    explicit ChangeQueue(std::function<bool()> syncAllowed = {});

    // Queues the change through the repositories, in their open transaction
    // when there is one (it does not commit or notify).
    Result<SyncQueueItem> enqueueIn(database::Repositories& repos, const EnqueueInput& input);
    // Queues the change in a transaction of its own and tells the listeners.
    Result<SyncQueueItem> enqueue(database::Repositories& repos, const EnqueueInput& input);

    bool syncAllowed() const { return !m_syncAllowed || m_syncAllowed(); }

    // Listeners hear of every change to the queue made through here or by
    // whoever calls changed() (the engine, a caller after its commit).
    std::uint64_t onChange(Listener listener);
    void removeListener(std::uint64_t id);
    void changed();

private:
    std::function<bool()> m_syncAllowed;
    std::map<std::uint64_t, Listener> m_listeners;
    std::uint64_t m_nextListener = 1;
};

} // namespace halvern::sync
