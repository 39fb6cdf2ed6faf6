#pragma once

#include "module/Module.h"

#include "network/NetworkMonitor.h"
#include "network/NetworkState.h"

namespace halvern::network {

// The network area: the connectivity monitor (NetworkMonitor), which follows
// the settings and starts with the start-up when the composition gave it a
// signal source; `network.state`, `network.probeNow` and `network://state`.
module::Definition module();

// The commands and the event over a monitor made elsewhere (the module's own,
// or a test's with a signal of its own).
void registerCommands(commands::CommandRegistry::Area& commands, NetworkMonitor& monitor, EventBus& events);

} // namespace halvern::network
