/*
 * Wires the sync area into the module system by declaring the services it provides and needs, and
 * installing them in dependency order. The install step first provides the change queue and the
 * transport registry. It then fills SyncEngineOptions with closures over the auth state, data
 * layer, settings and network monitor, so every callback reads current state each time the engine
 * calls it. The platform transport factory is set on the registry after the device-id closure
 * exists. The engine has to be built before SyncState and the command registrations, because all
 * of them take it.
 */
#include "sync/SyncModule.h"

#include "api/PlatformApi.h"
#include "database/DataLayer.h"
#include "http/HttpClient.h"
#include "identity/AuthState.h"
#include "identity/IdentityService.h"
#include "network/NetworkMonitor.h"
#include "settings/SettingsService.h"
#include "sync/ChangeQueue.h"
#include "sync/ConflictCommands.h"
#include "sync/ConflictDetail.h"
#include "sync/PlatformSyncTransport.h"
#include "sync/SyncCommands.h"
#include "sync/SyncEngine.h"
#include "sync/SyncState.h"

namespace halvern::sync {

// The push completes at once with the same message whatever the item holds.
Task<PushResult> UnavailableTransport::push(SyncQueueItem) { co_return PushFailed {kUnavailable}; }

// Called by the engine's transport option at each cycle, so a changed setting only takes effect at
// the next cycle. The literal "local-echo" wins even when a platform factory is set.
std::shared_ptr<ISyncTransport> SyncTransports::make(std::string_view configured) const
{
    if (configured == "local-echo")
        return std::make_shared<LocalEchoTransport>();
    // Testing the factory first matters: calling an empty std::function throws, and a factory that
    // yields a null pointer also falls through to UnavailableTransport.
    if (platform) {
        if (auto transport = platform())
            return transport;
    }
    return std::make_shared<UnavailableTransport>();
}

module::Definition module()
{
    module::Definition definition;
    definition.area = "sync";
    definition.provides = {module::ServiceKey::of<ChangeQueue>("sync::ChangeQueue"),
        module::ServiceKey::of<SyncTransports>("sync::SyncTransports"),
        module::ServiceKey::of<SyncEngine>("sync::SyncEngine"), module::ServiceKey::of<SyncState>("sync::SyncState")};
    definition.needs = {module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<network::NetworkMonitor>("network::NetworkMonitor"),
        module::ServiceKey::of<http::HttpClient>("http::HttpClient"), module::ServiceKey::of<api::PlatformApi>("api::PlatformApi"),
        module::ServiceKey::of<identity::IdentityService>("identity::IdentityService"),
        module::ServiceKey::of<records::KindCatalogue>("records::KindCatalogue"), module::ServiceKey::of<Clock>("Clock")};
    // Each need is fetched before anything is provided. Every service the closures below capture
    // by reference is owned by the module context, not by the closures.
    definition.install = [](module::ModuleContext& context) {
        auto& auth = context.need<identity::AuthState>();
        auto& data = context.need<database::DataLayer>();
        auto& settings = context.need<settings::SettingsService>();
        auto& network = context.need<network::NetworkMonitor>();
        auto& clock = context.need<Clock>();
        // A demo session keeps every change on this machine.
        auto allowed = [&auth] { return !auth.get().isDemo; };
        // The same predicate feeds the queue and isSyncAllowed. It reads the auth state on every
        // call, so leaving a demo session changes both answers without rebuilding anything.
        auto& queue = context.provide(std::make_unique<ChangeQueue>(allowed));
        auto& transports = context.provide(std::make_unique<SyncTransports>());
        auto repositories = [&data]() -> Result<database::Repositories*> { return data.repositories(); };

        SyncEngineOptions options;
        options.repositories = repositories;
        options.kinds = &context.need<records::KindCatalogue>();
        options.transport = [&transports, &settings] { return transports.make(settings.current().syncTransport()); };
        // Online means a network and a platform not known to be unreachable.
        options.isOnline = [&network] {
            const auto& state = network.state();
            // Comparing with != false rather than testing the bare value lets a reachability that
            // is not yet known count as online, as long as the device has a network.
            return state.isOnline && state.isPlatformReachable != false;
        };
        // Gives nothing in two cases: the repositories cannot be opened, or there is no current
        // device, either as a failed lookup or as an empty one. The engine never pulls without a
        // device id.
        options.getDeviceId = [&data]() -> std::optional<std::string> {
            auto repos = data.repositories();
            if (!repos)
                return std::nullopt;
            auto device = (*repos)->devices.current();
            if (!device || !*device)
                return std::nullopt;
            return (*device)->id;
        };
        // Copied out before options is moved into the engine, because the platform factory
        // captures it by value.
        auto deviceId = options.getDeviceId;
        options.isSyncAllowed = allowed;
        auto& http = context.need<http::HttpClient>();
        auto& api = context.need<api::PlatformApi>();
        auto& identity = context.need<identity::IdentityService>();
        // Builds a fresh transport on each call. The base URL, token and sync context are passed
        // as callbacks, so the transport reads them when it needs them.
        transports.platform = [&http, &api, &identity, &auth, &clock, deviceId]() -> std::shared_ptr<ISyncTransport> {
            return std::make_shared<PlatformSyncTransport>(
                http, [&api] { return api.baseUrl(); }, [&identity] { return identity.getValidAccessToken(); },
                [&auth, deviceId]() -> std::optional<SyncContext> {
                    const auto& session = auth.get().session;
                    auto device = deviceId();
                    // Without a session or a device id there is no context, so the transport has
                    // no tenant, user or device to send.
                    if (!session || !device)
                        return std::nullopt;
                    return SyncContext {session->tenantId, session->user.id, *device};
                },
                clock);
        };
        options.deviceTrust = [&auth] { return auth.get().deviceTrust; };
        // With no session the identity stays empty: an empty user id and no roles, which the scope
        // check treats as nobody.
        options.session = [&auth] {
            SyncSessionIdentity identity;
            if (const auto& session = auth.get().session) {
                identity.userId = session->user.id;
                identity.roles = session->user.roles;
            }
            return identity;
        };
        auto& engine = context.provide(std::make_unique<SyncEngine>(context.loop(), queue, clock, std::move(options)));
        auto& state = context.provide(std::make_unique<SyncState>(context.loop(), engine, repositories, clock));
        registerCommands(context.commands(), engine, state, auth, context.events());
        registerConflictCommands(context, engine);
        registerConflictDetail(context);
    };
    return definition;
}

} // namespace halvern::sync
