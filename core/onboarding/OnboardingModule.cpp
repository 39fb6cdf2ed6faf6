/*
 * Registers the onboarding area: it declares the services it needs, builds one OnboardingService
 * from them when installed, and exposes that service to the page through `onboarding.*` commands
 * with typed argument and result schemas. The service's pull hook is wired to a helper that
 * registers this device with the platform before pulling, so the pull during a first sign-in can
 * reach the platform's data. Commands that take free-form arguments run them through `bounded`
 * before calling the service. The synchronous wizard steps share one registration helper that
 * binds a member-function pointer; the two coroutine steps are registered by hand.
 */
#include "onboarding/OnboardingModule.h"

#include "api/PlatformApi.h"
#include "base/EventLoop.h"
#include "commands/CommandRegistry.h"
#include "database/DataLayer.h"
#include "devices/DeviceService.h"
#include "http/HttpClient.h"
#include "identity/AuthState.h"
#include "identity/IdentityService.h"
#include "logging/Logger.h"
#include "network/NetworkMonitor.h"
#include "onboarding/Onboarding.h"
#include "settings/SettingsService.h"
#include "sync/SyncClient.h"
#include "sync/SyncEngine.h"
#include "projects/ProjectService.h"
#include "workspace/WorkspaceService.h"

#include <fmt/format.h>

namespace halvern::onboarding {

namespace {

using commands::CommandSpec;
using commands::Type;
using commands::optional;
using commands::required;

// The most characters a wizard field takes, and rows a list step takes.
constexpr std::size_t kMaxText = 500;
// The row limit applies to each array on its own at every nesting depth, not to a total: two
// sibling arrays of 200 rows each both pass.
constexpr std::size_t kMaxRows = 200;

// Refuses arguments larger than a person could type into the wizard.
Result<void> bounded(const Json& value)
{
    // The length is `std::string::size()`, so UTF-8 text counts bytes, not characters: "é" counts
    // as 2 towards the 500.
    if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxText)
        return Error::invalidArgument(fmt::format("Keep each field to {} characters or fewer.", kMaxText));
    // An oversized array is refused before any of its elements are looked at.
    if (value.is_array() && value.size() > kMaxRows)
        return Error::invalidArgument(fmt::format("At most {} rows can be saved at once.", kMaxRows));
    // Arrays and objects both recurse; iterating an object visits its values, so nested strings
    // and lists are checked at any depth. The first refusal is returned at once through
    // HALVERN_TRY.
    if (value.is_structured()) {
        for (const auto& item : value)
            HALVERN_TRY(bounded(item));
    }
    return {};
}

// A device that signs in for the first time is not yet known to the
// platform, which refuses its pull: it registers first. A platform that has
// blocked the device blocks it here too, as at start-up.
Task<void> pullForDevice(devices::DeviceService& devices, sync::SyncClient& client, identity::AuthState& auth,
    sync::SyncEngine& engine)
{
    // Without a current device there is nothing to register or pull for, so it returns quietly and
    // the probe goes on with whatever data is already local.
    auto device = devices.ensureCurrentDevice();
    if (!device)
        co_return;
    // A failed registration does not stop the pull; only an answer that the platform blocks this
    // device does.
    auto registered = co_await devices.registerWithPlatform(client);
    if (registered && devices::DeviceService::platformBlocks(*registered)) {
        // Blocked trust empties the session's permissions (see applyDeviceTrustPolicy), and the
        // pull is skipped.
        auth.setDeviceTrust(policy::DeviceTrust::Blocked);
        co_return;
    }
    auto pulled = co_await engine.pull(device->id);
    // A failed pull is only logged under the "onboarding" logger with its message; the caller gets
    // no error, so the probe decides from local data.
    if (!pulled)
        logging::createLogger("onboarding").warn("pull before the business check failed", Json {{"error", pulled.error().message}});
}

// The schema for a Choice; "description" is optional because choicesJson leaves it out when it is
// empty.
Type choiceType()
{
    return Type::object({required("value", Type::text()), required("label", Type::text()),
                            optional("description", Type::text())})
        .named("OnboardingChoice");
}

template <typename List>
Json choicesJson(const List& list)
{
    // Works on any list of items with value, label and description members. An empty description
    // is dropped, so the NUMBERING_MODES and STARTER_COST_CODES entries come out as just {value,
    // label}.
    Json out = Json::array();
    for (const auto& choice : list) {
        Json item {{"value", choice.value}, {"label", choice.label}};
        if (!choice.description.empty())
            item["description"] = choice.description;
        out.push_back(item);
    }
    return out;
}

template <typename List>
Json textsJson(const List& list)
{
    // Copies each string_view into an owned std::string, so the JSON does not point into the
    // constant tables.
    Json out = Json::array();
    for (auto text : list)
        out.push_back(std::string(text));
    return out;
}

} // namespace

module::Definition module()
{
    module::Definition definition;
    definition.area = "onboarding";
    definition.provides = {module::ServiceKey::of<OnboardingService>("onboarding::OnboardingService")};
    // Every service that `install` asks for with `context.need` is listed here, including
    // HttpClient for the geocoder, PlatformApi for the sync client and Clock.
    definition.needs = {module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<http::HttpClient>("http::HttpClient"),
        module::ServiceKey::of<network::NetworkMonitor>("network::NetworkMonitor"),
        module::ServiceKey::of<identity::IdentityService>("identity::IdentityService"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<sync::SyncEngine>("sync::SyncEngine"),
        module::ServiceKey::of<devices::DeviceService>("devices::DeviceService"),
        module::ServiceKey::of<workspace::WorkspaceService>("workspace::WorkspaceService"),
        module::ServiceKey::of<projects::ProjectService>("projects::ProjectService"),
        module::ServiceKey::of<api::PlatformApi>("api::PlatformApi"), module::ServiceKey::of<Clock>("Clock")};
    definition.install = [](module::ModuleContext& context) {
        auto& devices = context.need<devices::DeviceService>();
        auto& engine = context.need<sync::SyncEngine>();
        auto& auth = context.need<identity::AuthState>();
        // The client is handed to `context.keep` and the pull lambda captures the reference that
        // comes back, so that reference has to stay valid for as long as the service may pull.
        auto& client = context.keep(std::make_unique<sync::SyncClient>(context.need<api::PlatformApi>()));
        // The Parts aggregate is filled in position order (workspace, projects, settings,
        // identity, auth, network, data, geocoder, clock, pull), so reordering Parts' fields means
        // reordering this list.
        OnboardingService::Parts parts {context.need<workspace::WorkspaceService>(),
            context.need<projects::ProjectService>(),
            context.need<settings::SettingsService>(), context.need<identity::IdentityService>(),
            context.need<identity::AuthState>(), context.need<network::NetworkMonitor>(),
            context.need<database::DataLayer>(), Geocoder(context.need<http::HttpClient>()), context.need<Clock>(),
            [&devices, &client, &auth, &engine] { return pullForDevice(devices, client, auth, engine); }};
        auto& service = context.provide(std::make_unique<OnboardingService>(std::move(parts)));
        auto& identity = context.need<identity::IdentityService>();

        // Describes one entry of ProbeResult's picker list; "invited" is optional because it is
        // only sent when true.
        auto tenant = Type::object({required("id", Type::text()), required("name", Type::text()),
                                       optional("slug", Type::text()), required("roles", Type::array(Type::text())),
                                       required("current", Type::boolean()),
                                       optional("invited", Type::boolean(), "Joined by invitation (sent when true).")})
                          .named("OnboardingTenant");
        // The five literals line up with the five ProbeOutcome enumerators; the result is shared
        // by probe and chooseTenant.
        auto probe = Type::object({required("outcome", Type::literal({"complete", "demo", "joined", "picker", "wizard"}),
                                       "What the first-run gate shows next."),
                                      required("seeded", Type::boolean(), "Demo: the sample workspace was written now."),
                                      required("tenants", Type::array(tenant), "Picker: the user's workspaces.")})
                         .named("FirstRunProbe");
        // A JSON object with values of any type; the wizard steps answer with it, or with null
        // through `orNull()`.
        auto record = Type::record(Type::any());
        auto& commands = context.commands();

        // Callable by both callers, unlike the page-only wizard commands.
        commands.add(CommandSpec {"onboarding.status", Type::object({}),
                         Type::object({required("firstRunComplete", Type::boolean())}), commands::Callers::Both,
                         "Whether this device has finished its first run."},
            [&service](const Json&) -> Task<Result<Json>> {
                auto complete = HALVERN_CO_TRY(service.firstRunComplete());
                co_return Json {{"firstRunComplete", complete}};
            });
        commands.add(CommandSpec {"onboarding.complete", Type::object({}), Type::null(), commands::Callers::Both,
                         "Marks this device's first run finished."},
            [&service](const Json&) -> Task<Result<Json>> {
                HALVERN_CO_TRY(service.completeFirstRun());
                co_return Json(nullptr);
            });
        commands.add(CommandSpec {"onboarding.probe", Type::object({}), probe, commands::Callers::Page,
                         "The business check: demo orientation, joined, picker or wizard."},
            [&service, &identity](const Json&) -> Task<Result<Json>> {
                // The probe starts only after the identity service's restore has been awaited, so
                // it is not run before that step finishes.
                co_await identity.ensureRestored();
                auto probed = HALVERN_CO_TRY(co_await service.probe());
                co_return probed.toJson();
            });
        commands.add(CommandSpec {"onboarding.chooseTenant", Type::object({required("tenantId", Type::text())}), probe,
                         commands::Callers::Page, "Switches to the workspace, pulls and checks again."},
            [&service](const Json& args) -> Task<Result<Json>> {
                // The schema requires a text tenantId; `bounded` also caps its length at kMaxText
                // before the workspace switch.
                HALVERN_CO_TRY(bounded(args));
                auto probed = HALVERN_CO_TRY(co_await service.chooseTenant(args["tenantId"].get<std::string>()));
                co_return probed.toJson();
            });
        commands.add(CommandSpec {"onboarding.options", Type::object({}),
                         Type::object({required("businessTypes", Type::array(choiceType())),
                             required("directoryServices", Type::array(Type::text())),
                             required("states", Type::array(Type::text())), required("trades", Type::array(Type::text())),
                             required("industries",
                                 Type::array(Type::object({required("industry", Type::text()), required("label", Type::text()),
                                     required("trades", Type::array(Type::text()))}))),
                             required("numberingModes", Type::array(choiceType())),
                             required("costCodes", Type::array(choiceType()))})
                             .named("OnboardingOptions"),
                         commands::Callers::Page, "The wizard's choices."},
            [](const Json&) -> Task<Result<Json>> {
                // Built again from industryChoices() on every call; each industry's whole trade
                // list is sent.
                Json industries = Json::array();
                for (const auto& choice : industryChoices())
                    industries.push_back(Json {{"industry", choice.industry}, {"label", choice.label}, {"trades", textsJson(choice.trades)}});
                co_return Json {{"businessTypes", choicesJson(BUSINESS_TYPES)},
                    {"directoryServices", textsJson(DIRECTORY_SERVICES)}, {"states", textsJson(AU_STATES)},
                    {"trades", textsJson(TRADES)}, {"industries", industries},
                    {"numberingModes", choicesJson(NUMBERING_MODES)}, {"costCodes", choicesJson(STARTER_COST_CODES)}};
            });
        // No arguments; the answer comes straight from OnboardingService::wizardDefaults.
        commands.add(CommandSpec {"onboarding.defaults", Type::object({}),
                         Type::object({required("companyName", Type::text()), required("isDemo", Type::boolean()),
                             required("inviteRoles", Type::array(choiceType()),
                                 "The roles the signed-in person may give an invitee."),
                             required("numberingMode", Type::text()), required("numberingPrefix", Type::text()),
                             required("profile", record.orNull())}),
                         commands::Callers::Page, "What the wizard's fields start with."},
            [&service](const Json&) -> Task<Result<Json>> { co_return HALVERN_CO_TRY(service.wizardDefaults()); });

        // The wizard's steps. Every one answers what it saved, for the summary.
        using Step = Result<Json> (OnboardingService::*)(const Json&);
        // The outer `[&]` captures install's locals (commands, service, record) and is only called
        // while install runs. The handler captures the service by reference but `save` by value,
        // because `step`'s parameters are gone once it returns.
        auto step = [&](std::string name, std::vector<Type::Field> fields, Step save, std::string doc) {
            commands.add(CommandSpec {std::move(name), Type::object(std::move(fields)), record.orNull(),
                             commands::Callers::Page, std::move(doc)},
                [&service, save](const Json& args) -> Task<Result<Json>> {
                    HALVERN_CO_TRY(bounded(args));
                    // The extra parentheses keep the member-pointer call in one macro argument;
                    // the step's saved record is returned as the command's answer.
                    co_return HALVERN_CO_TRY((service.*save)(args));
                });
        };
        // Steps 6 and 9 are not here: createFirstProject and invite return Task and take Json by
        // value, so they do not fit the Step pointer type and are registered below.
        step("onboarding.saveBusinessType", {required("businessType", Type::text())}, &OnboardingService::saveBusinessType,
            "Step 1: the business type, into the organisation profile.");
        step("onboarding.saveIdentity",
            {required("name", Type::text()), optional("abn", Type::text()), optional("address", Type::text()),
                optional("state", Type::text()), optional("phone", Type::text()), optional("email", Type::text()),
                optional("businessType", Type::text())},
            &OnboardingService::saveIdentity, "Step 2: the business identity, into the profile and company settings.");
        step("onboarding.saveDirectory",
            {required("primaryTrade", Type::text()), optional("suburb", Type::text()), optional("tagline", Type::text()),
                required("directoryListed", Type::boolean())},
            &OnboardingService::saveDirectory, "Step 3: the public directory listing.");
        step("onboarding.saveIndustry", {required("industry", Type::text())}, &OnboardingService::saveIndustry,
            "Step 4: the industry pack chosen.");
        step("onboarding.saveNumbering", {required("numberingMode", Type::text()), optional("numberingPrefix", Type::text())},
            &OnboardingService::saveNumbering, "Step 5: project numbering.");
        step("onboarding.createCostCodes", {required("codes", Type::array(Type::text()))},
            &OnboardingService::createCostCodes, "Step 7: the starter cost codes, organisation-wide.");
        step("onboarding.addTeam",
            {required("workers", Type::array(Type::object({required("name", Type::text()), optional("trade", Type::text())})))},
            &OnboardingService::addTeam, "Step 8: team members as contacts.");

        // The answer is null when no name is given, so the result type is the record or null.
        commands.add(CommandSpec {"onboarding.createFirstProject",
                         Type::object({optional("name", Type::text()), optional("client", Type::text()),
                             optional("address", Type::text()), optional("state", Type::text(), "Empty: derived from the address."),
                             optional("projectId", Type::text(), "The project this step made before, to change it.")}),
                         record.orNull(), commands::Callers::Page,
                         "Step 6: the first project (geocoded when the service answers); null without a name."},
            [&service](const Json& args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(bounded(args));
                co_return HALVERN_CO_TRY(co_await service.createFirstProject(args));
            });
        // Unlike the other steps, the answer is a record and never null.
        commands.add(CommandSpec {"onboarding.invite",
                         Type::object({required("email", Type::text()), optional("name", Type::text()),
                             required("role", Type::text(), "One of the defaults' inviteRoles.")}),
                         record, commands::Callers::Page,
                         "Step 9: invites a user into the current workspace with a role; signing up or in with "
                         "that address joins it."},
            [&service](const Json& args) -> Task<Result<Json>> {
                HALVERN_CO_TRY(bounded(args));
                co_return HALVERN_CO_TRY(co_await service.invite(args));
            });
    };
    return definition;
}

} // namespace halvern::onboarding
