#pragma once

#include "module/Module.h"
#include "sync/Transport.h"

#include <functional>
#include <memory>
#include <string_view>

namespace halvern::sync {

// Stands in for the platform transport where none is set: every push
// fails with kUnavailable and nothing is pulled, so the queue keeps the
// changes and says why they wait.
class UnavailableTransport final : public ISyncTransport {
public:
    inline static const std::string kUnavailable = "Platform sync transport unavailable";
    std::string_view id() const override { return "platform"; }
    Task<PushResult> push(SyncQueueItem item) override;
};

// The transports the `general.syncTransport` setting chooses between.
struct SyncTransports {
    using Factory = std::function<std::shared_ptr<ISyncTransport>()>;
    // Makes the platform transport (the module sets it to the transport over
    // the platform's sync API).
    Factory platform;

    // "local-echo" gives the local echo; anything else the platform
    // transport, or UnavailableTransport without one.
    std::shared_ptr<ISyncTransport> make(std::string_view configured) const;
};

// The sync area: the change queue every local write goes through, the sync
// engine that drains it, the shared sync state and the page's sync commands.
module::Definition module();

} // namespace halvern::sync
