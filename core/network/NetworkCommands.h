#pragma once

#include "base/EventBus.h"
#include "commands/CommandRegistry.h"
#include "network/NetworkMonitor.h"

namespace halvern::network {

// Publishes every network state to the page as `network://state` and
// registers `network.state` (the current state) and `network.probeNow` (the
// state after a probe). The bus and the registry must outlive the monitor.
void registerCommands(commands::CommandRegistry& registry, NetworkMonitor& monitor, EventBus& events);

} // namespace halvern::network
