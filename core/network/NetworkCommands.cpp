#include "network/NetworkCommands.h"

namespace halvern::network {

void registerCommands(commands::CommandRegistry& registry, NetworkMonitor& monitor, EventBus& events)
{
    monitor.subscribe([&events](const NetworkState& state) { events.emit(kNetworkStateEvent, state.toJson()); });

    registry.add("network.state", {},
        [&monitor](const Json&) -> Task<Result<Json>> { co_return monitor.state().toJson(); });

    registry.add("network.probeNow", {}, [&monitor](const Json&) -> Task<Result<Json>> {
        NetworkState state = co_await monitor.probeNow();
        co_return state.toJson();
    });
}

} // namespace halvern::network
