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
#include "sync/SyncStartup.h"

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

// Tells the platform about this device under the current real session and
// takes its verdict: a device the platform has blocked, suspended or revoked
// is blocked here at once (and audited once), any other answer sets the
// device's trust to the platform's level, raising it when the owner has
// approved the device. Failures are logged and change nothing.
Task<sync::DeviceVerdict> registerUnderSession(DeviceService* service, sync::SyncClient* client,
    identity::AuthState* auth, database::DataLayer* data, network::NetworkMonitor* network)
{
    const auto& state = auth->get();
    if (!state.session || state.isDemo || !network->state().isOnline)
        co_return sync::DeviceVerdict::Unanswered;
    auto userId = state.session->user.id;

    auto answer = co_await service->registerWithPlatform(*client);
    if (!answer) {
        logging::createLogger("device").warn("platform device registration failed", Json {{"error", answer.error().message}});
        co_return sync::DeviceVerdict::Unanswered;
    }
    // The session may have ended while the platform answered; the answer is
    // about the user who asked.
    const auto& now = auth->get();
    if (!now.session || now.session->user.id != userId)
        co_return sync::DeviceVerdict::Unanswered;

    auto trust = DeviceService::trustFromPlatform(*answer);
    if (trust == policy::DeviceTrust::Blocked) {
        // Blocked once: the next verdict of the same kind changes nothing.
        if (now.deviceTrust != policy::DeviceTrust::Blocked) {
            auth->setDeviceTrust(policy::DeviceTrust::Blocked);
            audit::audit(data->existing(), "device.trust_downgraded",
                {std::nullopt, std::string("device"), answer->deviceId,
                    Json {{"device", answer->deviceId}, {"trust", sync::kTrustLevelKeys.key(answer->trustLevel)},
                        {"status", sync::kDeviceStatusKeys.key(answer->status)}}});
        }
        co_return sync::DeviceVerdict::Refused;
    }
    if (auto stored = service->storeTrust(trust); !stored)
        logging::createLogger("device").warn("device trust not stored", Json {{"error", stored.error().message}});
    if (auth->get().deviceTrust != trust)
        auth->setDeviceTrust(trust);
    co_return sync::DeviceVerdict::Usable;
}

} // namespace

module::Definition module()
{
    using commands::CommandSpec;
    using commands::Type;
    using commands::required;

    module::Definition definition;
    definition.area = "devices";
    definition.provides = {module::ServiceKey::of<DeviceService>("devices::DeviceService"),
        module::ServiceKey::of<sync::PlatformDeviceCheck>("sync::PlatformDeviceCheck")};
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
        // The trust the device holds outside demo sessions, and whether a
        // demo session is open. A demo session keeps every record on this
        // machine and nothing of it reaches the platform, which is what the
        // device's trust guards, so it is shown every screen its roles
        // allow; leaving it brings the device's trust back. A blocked device
        // stays blocked in any session until the platform's next verdict.
        struct SessionTrust {
            bool given = false;
            bool inDemo = false;
            policy::DeviceTrust device = policy::DeviceTrust::Restricted;
        };
        auto sessionTrust = std::make_shared<SessionTrust>();
        auto setTrust = [&auth](policy::DeviceTrust trust) {
            if (auth.get().deviceTrust != trust)
                auth.setDeviceTrust(trust);
        };
        auto followDemo = [&auth, sessionTrust, setTrust] {
            const auto& state = auth.get();
            bool demo = state.session && state.isDemo;
            if (!sessionTrust->given || demo == sessionTrust->inDemo)
                return;
            sessionTrust->inDemo = demo;
            if (demo) {
                sessionTrust->device = state.deviceTrust;
                if (state.deviceTrust != policy::DeviceTrust::Blocked)
                    setTrust(policy::DeviceTrust::Trusted);
            } else if (state.deviceTrust != policy::DeviceTrust::Blocked) {
                setTrust(sessionTrust->device);
            }
        };

        // The device exists before the first screen asks about it, and its
        // trust reduces the session's permissions from the start (a desktop
        // registers itself restricted until the platform says otherwise).
        context.startup().add("devices", [&service, &auth, sessionTrust, setTrust]() -> Task<Result<void>> {
            auto device = HALVERN_CO_TRY(service.ensureCurrentDevice());
            if (!sessionTrust->given) {
                sessionTrust->given = true;
                sessionTrust->device = DeviceService::trustOf(device);
                const auto& state = auth.get();
                sessionTrust->inDemo = state.session && state.isDemo;
                setTrust(sessionTrust->inDemo ? policy::DeviceTrust::Trusted : sessionTrust->device);
            }
            co_return Result<void> {};
        });
        struct AuthSubscription {
            AuthSubscription(identity::AuthState& auth, std::uint64_t id) : auth(auth), id(id) {}
            AuthSubscription(const AuthSubscription&) = delete;
            AuthSubscription& operator=(const AuthSubscription&) = delete;
            ~AuthSubscription() { auth.unsubscribe(id); }
            identity::AuthState& auth;
            std::uint64_t id;
        };
        context.keep(std::make_unique<AuthSubscription>(auth,
            auth.subscribe([followDemo](const identity::AuthStateValue&) { followDemo(); })));
        // The start-up registers the device with the platform at start and on
        // every change of session, before anything is pulled.
        auto& check = context.provide(std::make_unique<sync::PlatformDeviceCheck>());
        check.registerDevice = [&service, &client, &auth, &data, &network]() {
            return registerUnderSession(&service, &client, &auth, &data, &network);
        };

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
