#include "devices/DevicesModule.h"

#include "api/PlatformApi.h"
#include "audit/Audit.h"
#include "base/EventLoop.h"
#include "database/DataLayer.h"
#include "devices/DeviceService.h"
#include "identity/AuthState.h"
#include "logging/Logger.h"
#include "native/NativeCommands.h"
#include "network/NetworkMonitor.h"
#include "sync/ChangeQueue.h"
#include "sync/SyncClient.h"

namespace halvern::devices {

namespace {

commands::Type deviceType()
{
    using commands::Type;
    using commands::required;
    return Type::object({
                            required("id", Type::text()),
                            required("name", Type::text()),
                            required("platform", Type::text()),
                            required("osVersion", Type::text().orNull()),
                            required("appVersion", Type::text().orNull()),
                            required("trustStatus", Type::literal({"trusted", "restricted", "browser_only", "blocked"})),
                            required("lastSyncAt", Type::text().orNull(), "Null until the device has synced."),
                            required("registeredAt", Type::text()),
                            required("isCurrent", Type::boolean(), "This installation."),
                        })
        .named("DeviceRegistration", "A device this workspace knows, as registered on this machine.");
}

// Tells the platform about this device once a real session is online. Its
// answer can only take trust away: a device the platform has blocked or
// suspended is blocked here at once. Failures are logged and ignored.
Task<void> registerWithPlatform(DeviceService& service, sync::SyncClient& client, identity::AuthState& auth,
    database::DataLayer& data)
{
    auto answer = co_await service.registerWithPlatform(client);
    if (!answer) {
        logging::createLogger("device").warn("platform device registration failed", Json {{"error", answer.error().message}});
        co_return;
    }
    if (!DeviceService::platformBlocks(*answer))
        co_return;
    auth.setDeviceTrust(policy::DeviceTrust::Blocked);
    audit::audit(data.existing(), "device.trust_downgraded",
        {std::nullopt, std::string("device"), answer->deviceId,
            Json {{"device", answer->deviceId}, {"trust", sync::kTrustLevelKeys.key(answer->trustLevel)},
                {"status", sync::kDeviceStatusKeys.key(answer->status)}}});
}

} // namespace

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::required;

    module::Definition definition;
    definition.area = "devices";
    definition.provides = {module::ServiceKey::of<DeviceService>("devices::DeviceService")};
    definition.needs = {module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<api::PlatformApi>("api::PlatformApi"),
        module::ServiceKey::of<network::NetworkMonitor>("network::NetworkMonitor"),
        module::ServiceKey::of<sync::ChangeQueue>("sync::ChangeQueue")};
    definition.install = [](module::ModuleContext& context) {
        auto& data = context.need<database::DataLayer>();
        auto& auth = context.need<identity::AuthState>();
        auto& network = context.need<network::NetworkMonitor>();
        auto& queue = context.need<sync::ChangeQueue>();
        auto& client = context.keep(std::make_unique<sync::SyncClient>(context.need<api::PlatformApi>()));
        auto& service = context.provide(std::make_unique<DeviceService>(
            [&data]() -> Result<database::Repositories*> { return data.repositories(); },
            [] { return native::hostMetadata(); }));
        auto& loop = context.loop();

        // The device exists before the first screen asks about it.
        // Registration with the platform is not waited for.
        context.startup().add("devices", [&]() -> Task<Result<void>> {
            HALVERN_CO_TRY(service.ensureCurrentDevice());
            const auto& state = auth.get();
            if (state.session && !state.isDemo && network.state().isOnline)
                loop.spawnDetached(registerWithPlatform(service, client, auth, data));
            co_return Result<void> {};
        });

        auto device = deviceType();
        auto& commands = context.commands();
        commands.add(CommandSpec {"devices.current", Type::object({}), device, commands::Callers::Both,
                         "This installation's registration."},
            [&service](const Json&) -> Task<Result<Json>> {
                co_return HALVERN_CO_TRY(service.ensureCurrentDevice()).toJson();
            });
        commands.add(CommandSpec {"devices.list",
                         Type::object({commands::optional("limit", Type::integer()),
                             commands::optional("cursor", Type::text().orNull())}),
                         Type::object({required("items", Type::array(device), "Newest registration first."),
                             required("nextCursor", Type::text().orNull())}),
                         commands::Callers::Both, "The devices this workspace knows."},
            [&service, &auth](const Json& args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(identity::requirePermission(auth.get(), permissions::Permission::CAN_MANAGE_DEVICES));
                auto page = HALVERN_CO_TRY(database::PageRequest::fromJson(args));
                co_return HALVERN_CO_TRY(service.listDevices(page)).toJson();
            });
        commands.add(CommandSpec {"devices.rename", Type::object({required("name", Type::text())}), device,
                         commands::Callers::Both, "Renames this device; an empty name keeps the old one."},
            [&service, &auth](const Json& args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(identity::requireSession(auth.get()));
                co_return HALVERN_CO_TRY(service.renameCurrentDevice(args.value("name", std::string()))).toJson();
            });
        commands.add(CommandSpec {"devices.requestTrustElevation", Type::object({}), Type::object({}),
                         commands::Callers::Page,
                         "Asks the workspace owner, through sync, to trust this device."},
            [&service, &auth, &queue, &data](const Json&) -> Task<Result<Json>> {
                HALVERN_CO_TRY(identity::requireSession(auth.get()));
                auto current = HALVERN_CO_TRY(service.ensureCurrentDevice());
                if (DeviceService::trustOf(current) == policy::DeviceTrust::Trusted)
                    co_return Error::invalidArgument("This device is already trusted.");
                auto* repos = HALVERN_CO_TRY(data.repositories());
                sync::EnqueueInput input {"device", current.id, sync::SyncOperation::Update, 1,
                    auth.get().session->user.id,
                    Json {{"request", "trust_elevation"}, {"to", "trusted"}, {"device", current.name}}};
                HALVERN_CO_TRY(queue.enqueue(*repos, input));
                co_return Json::object();
            });
    };
    return definition;
}

} // namespace halvern::devices
