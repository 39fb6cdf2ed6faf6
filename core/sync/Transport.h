#pragma once

#include "base/Error.h"
#include "base/Task.h"
#include "sync/SyncRecords.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvern::sync {

// How queued operations reach the platform and remote ones come back. The
// engine asks for a transport at the start of every cycle, so a change of
// the configured transport takes effect at the next cycle.
class ISyncTransport {
public:
    virtual ~ISyncTransport() = default;

    // "platform" or "local-echo".
    virtual std::string_view id() const = 0;

    // Pushes one queue item. Never fails: a failure is a PushFailed result,
    // marked rejected when retrying unchanged cannot help.
    virtual Task<PushResult> push(SyncQueueItem item) = 0;

    // Whether pull and ack are available; the local echo has neither.
    virtual bool canPull() const { return false; }
    // One page of remote changes after the cursor.
    virtual Task<Result<PullResult>> pull(std::string cursor, std::string deviceId);
    // Acknowledges pulled operations for the device; an empty list sends nothing.
    virtual Task<Result<void>> ack(std::vector<std::string> operationIds, std::string deviceId);
    // The platform's copy of the record an open conflict is about (JSON
    // text), when the platform can be asked and still holds it open.
    virtual Task<std::optional<std::string>> conflictCopy(std::string conflictId, std::string deviceId);
};

// A transport without a platform, for demonstrations: every push completes
// one version above the item's, except a retried item whose record id ends
// in 9, which conflicts, so that the conflict screens can be tried offline.
class LocalEchoTransport final : public ISyncTransport {
public:
    std::string_view id() const override { return "local-echo"; }
    Task<PushResult> push(SyncQueueItem item) override;
    // The same answer as push, without a coroutine frame.
    static PushResult echo(const SyncQueueItem& item);
};

} // namespace halvern::sync
