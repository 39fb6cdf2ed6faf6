/*
 * Supplies the base transport's answers for transports that cannot pull, acknowledge or fetch a
 * conflict copy, and the local echo's fixed push answer.
 */
#include "sync/Transport.h"

#include <fmt/format.h>

namespace halvern::sync {

Task<Result<PullResult>> ISyncTransport::pull(std::string, std::string)
{
    co_return Error::failed(fmt::format("The {} transport cannot pull", id()));
}

Task<Result<void>> ISyncTransport::ack(std::vector<std::string>, std::string)
{
    co_return Error::failed(fmt::format("The {} transport cannot acknowledge", id()));
}

Task<std::optional<std::string>> ISyncTransport::conflictCopy(std::string, std::string)
{
    co_return std::nullopt;
}

PushResult LocalEchoTransport::echo(const SyncQueueItem& item)
{
    auto remote = item.version + 1;
    // Example: version 4, attempts 1, record id "po-19" conflicts with remote v5; the same item on
    // its first attempt (attempts 0) completes at v5.
    if (item.attempts > 0 && item.recordId.ends_with('9')) {
        return PushConflict {remote, fmt::format("Demo conflict — remote v{} vs local v{}", remote, item.version),
            std::nullopt, ConflictLevel::SuggestedMerge, item.payload};
    }
    return PushComplete {remote, std::nullopt};
}

Task<PushResult> LocalEchoTransport::push(SyncQueueItem item) { co_return echo(item); }

} // namespace halvern::sync
