#pragma once

#include "base/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::network {

// The event that carries every new network state to the page.
inline constexpr std::string_view kNetworkStateEvent = "network://state";

// The two connectivity signals the sync engine and the shell look at: whether
// the operating system reports a network, and whether the platform answered
// its last health probe. They are kept apart because a machine can be on a
// network from which the platform cannot be reached.
struct NetworkState {
    // The operating system reports a network (true when it cannot tell).
    bool isOnline = true;
    // Empty until the first probe has answered.
    std::optional<bool> isPlatformReachable;
    // ISO-8601 UTC time of the last probe result.
    std::optional<std::string> lastCheckedAt;
    // Round trip of the last successful probe, in whole milliseconds.
    std::optional<std::int64_t> latencyMs;
    // A probe is in flight.
    bool checking = false;

    // {isOnline, isPlatformReachable, lastCheckedAt, latencyMs, checking}, with null for the empty ones.
    Json toJson() const;
    bool operator==(const NetworkState&) const = default;
};

} // namespace halvern::network
