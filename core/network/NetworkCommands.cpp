/*
 * Builds the "network" area. A NetworkMonitor is made from the HTTP client, the clock and an
 * optional network signal, and it follows the settings. It is started at start-up only when the
 * signal source can make a signal. registerCommands exposes the monitor's state through two
 * commands and forwards every state change as an event.
 */
#include "network/NetworkCommands.h"

#include "http/HttpClient.h"
#include "network/NetworkMonitor.h"
#include "settings/SettingsService.h"

namespace halvern::network {

commands::Type networkStateType()
{
    using commands::Type;
    using commands::required;
    // Every field is required, and the nullable ones take null instead of being left out.
    // isPlatformReachable is null until the first probe.
    return Type::object({
                            required("isOnline", Type::boolean(), "The operating system reports a network (true when it cannot tell)."),
                            required("isPlatformReachable", Type::boolean().orNull(), "Null until the platform's health has been probed."),
                            required("lastCheckedAt", Type::text().orNull()),
                            required("latencyMs", Type::number().orNull(), "Round trip of the last successful probe, in milliseconds."),
                            required("checking", Type::boolean(), "A probe is in flight."),
                        })
        .named("NetworkState", "Network presence and platform reachability, as the connectivity monitor last saw them.");
}

void registerCommands(commands::CommandRegistry::Area& commands, NetworkMonitor& monitor, EventBus& events)
{
    using commands::CommandSpec;
    using commands::Type;
    auto state = networkStateType();
    commands.declareEvent({std::string(kNetworkStateEvent), state, "Every change of the network state."});
    // The subscription id is not kept, so forwarding lasts as long as the monitor does.
    monitor.subscribe([&events](const NetworkState& value) { events.emit(kNetworkStateEvent, value.toJson()); });
    commands.add(CommandSpec {"network.state", Type::object({}), state},
        [&monitor](const Json&) -> Task<Result<Json>> { co_return monitor.state().toJson(); });
    commands.add(CommandSpec {"network.probeNow", Type::object({}), state, commands::Callers::Both,
                     "Probes the platform now and answers the state after the probe."},
        [&monitor](const Json&) -> Task<Result<Json>> {
            // Awaits the probe, joining one already in flight. While offline it returns the
            // current state without probing.
            NetworkState value = co_await monitor.probeNow();
            co_return value.toJson();
        });
}

module::Definition module()
{
    module::Definition definition;
    definition.area = "network";
    definition.provides = {module::ServiceKey::of<NetworkMonitor>("network::NetworkMonitor")};
    definition.needs = {module::ServiceKey::of<http::HttpClient>("http::HttpClient"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<NetworkSignalSource>("network::NetworkSignalSource"), module::ServiceKey::of<Clock>("Clock")};
    definition.install = [=](module::ModuleContext& context) {
        auto& source = context.need<NetworkSignalSource>();
        // An empty make function means there is no signal. The monitor then falls back to its
        // manual signal and is never started, so it does not probe on a timer.
        bool watches = static_cast<bool>(source.make);
        auto& monitor = context.provide(std::make_unique<NetworkMonitor>(
            context.loop(), context.need<http::HttpClient>(), context.need<Clock>(), watches ? source.make() : nullptr));
        // Applies the current settings at once and again on each settings change.
        monitor.followSettings(context.need<settings::SettingsService>());
        if (watches) {
            // Once the settings are loaded the monitor knows where to probe.
            context.startup().add("network", [&monitor]() -> Task<Result<void>> {
                monitor.start();
                co_return Result<void> {};
            });
        }

        registerCommands(context.commands(), monitor, context.events());
    };
    return definition;
}

} // namespace halvern::network
