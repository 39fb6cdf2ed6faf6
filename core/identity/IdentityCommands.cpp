/*
 * Exposes sign-in, sign-up, sign-out and tenant operations to the page as bridge commands, and
 * wires the identity area into the module system. The install step creates the IdentityService and
 * an AuthState over it, gives the platform API the service's token source, and schedules a
 * start-up restore. registerCommands then declares the state event and the commands. Every handler
 * first awaits ensureRestored, then validates its arguments and calls AuthState or
 * IdentityService. It answers either the AuthError converted by toError or the current state as
 * page JSON. State changes reach the page through an AuthState subscription that emits on the
 * event bus.
 */
#include "identity/IdentityCommands.h"

#include "api/PlatformApi.h"
#include "base/AppInfo.h"
#include "database/DataLayer.h"
#include "database/Repositories.h"
#include "http/HttpClient.h"
#include "identity/AuthState.h"
#include "identity/Identity.h"
#include "identity/SignInRules.h"
#include "logging/Logger.h"
#include "native/Platform.h"
#include "permissions/PermissionCommands.h"
#include "policy/PolicyModule.h"
#include "settings/SettingsService.h"

namespace halvern::identity {

using commands::CommandSpec;
using commands::Type;
using commands::optional;
using commands::required;

namespace identity_commands_detail {

// Returns a value only when the key exists and holds a JSON string; a number or null under the key
// counts as absent instead of failing.
std::optional<std::string> optionalText(const Json& args, const char* key)
{
    auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Falls back for a missing key and for any non-boolean value, so {"demoOnly": 1} reads as the
// fallback false.
bool flag(const Json& args, const char* key, bool fallback)
{
    auto found = args.find(key);
    if (found == args.end() || !found->is_boolean())
        return fallback;
    return found->get<bool>();
}

// With no flags, the sign-in goes to the identity service and the session is kept for the next
// launch.
LoginOptions loginOptions(const Json& args)
{
    return LoginOptions {flag(args, "demoOnly", false), flag(args, "persistSession", true)};
}

Error commandError(const AuthError& error) { return toError(error); }

// Describes the five-field security object as the bridge sees it; every field is required.
commands::Type securityPrefsType()
{
    return Type::object({required("keepSignedIn", Type::boolean()), required("rememberDevice", Type::boolean()),
                            required("requirePin", Type::boolean()),
                            required("lockAfterMinutes", Type::integer(), "0 = never."),
                            required("requirePasswordEveryLaunch", Type::boolean())})
        .named("SecurityPrefs", "The sign-in screen's device-security choices (the `security` settings section).");
}

// The screen's security choices, when it sent them.
Result<std::optional<SecurityPrefs>> securityChoices(const Json& args)
{
    // A missing or null `security` gives an empty optional, meaning no choices were made; a
    // present value that SecurityPrefs::fromJson cannot read fails the command with fromJson's
    // error instead of being ignored.
    auto found = args.find("security");
    if (found == args.end() || found->is_null())
        return std::optional<SecurityPrefs>();
    return std::optional<SecurityPrefs>(HALVERN_TRY(SecurityPrefs::fromJson(*found)));
}

// After a sign-in made with the screen's choices: they are stored for the
// next launch, a device the user does not want remembered is treated as a
// browser (nothing kept offline), and the app lock applies them. Storing
// them may fail without undoing a sign-in that worked.
Task<void> completeSignIn(settings::SettingsService& settings, AuthState& auth, SecurityPrefs prefs)
{
    if (auto stored = settings.setSection("security", prefs.toJson()); !stored)
        logging::createLogger("identity").warn("security preferences not stored", Json {{"error", stored.error().message}});
    if (!prefs.rememberDevice)
        auth.limitTrustForSession();
    // Awaited last, after the preferences are stored and the trust is set, so the state the
    // command returns afterwards already reflects them.
    co_await auth.signedInWith(prefs);
}

} // namespace identity_commands_detail

using namespace identity_commands_detail;

// Describes toPageJson(AuthStateValue): a status, a nullable session view, device trust, effective
// permissions and flags for the screens; the organization may be null and its slug may be absent.
Type authStateType()
{
    auto session = Type::object({required("provider", Type::literal({"velmora", "demo"})),
        required("user", Type::object({required("id", Type::text()), required("email", Type::text()),
                             required("name", Type::text()), required("roles", Type::array(Type::text()))})),
        required("organization", Type::object({required("id", Type::text()), required("name", Type::text()),
                                     optional("slug", Type::text())})
                                     .orNull()),
        required("tenantId", Type::text())})
                       .named("AuthSessionView", "The signed-in session as the page sees it: the core never sends its tokens.");
    return Type::object({required("status", Type::literal({"unknown", "signed_out", "signing_in", "signed_in"}).named("AuthStatus")),
                            required("session", session.orNull()), required("deviceTrust", policy::deviceTrustType()),
                            required("permissions", Type::array(permissions::permissionType()),
                                "The effective permission keys: the session's role grants reduced by the device trust."),
                            required("error", Type::text().orNull(), "The last sign-in or sign-up failure."),
                            required("isDemo", Type::boolean()),
                            required("notice", Type::text().orNull(),
                                "Information about the session that is not an error (kept for this launch only, and why)."),
                            optional("locked", Type::boolean(),
                                "The session sits behind the PIN unlock screen (always sent)."),
                            optional("pinSetupRequired", Type::boolean(),
                                "An app PIN is required but none is set: the PIN setup screen covers the app (always sent)."),
                            optional("persisted", Type::boolean(),
                                "The session is kept in the OS credential store; false while it lives in memory only (always sent).")})
        .named("AuthStateView", "The authentication state: `identity.state` and the `auth://state` event.");
}

void registerCommands(commands::CommandRegistry::Area& registry, IdentityService& service, AuthState& auth,
    EventBus& events, settings::SettingsService& settings)
{
    // Built once and shared by the event declaration and by every command that answers the state.
    auto state = authStateType();
    auto tenant = Type::object({required("id", Type::text()), required("name", Type::text()), optional("slug", Type::text()),
                                   required("roles", Type::array(Type::text())), required("current", Type::boolean()),
                                   optional("invited", Type::boolean(), "Joined by accepting an invitation (sent when true).")})
                      .named("TenantMembership");
    // Built once and reused by login and signup, so both commands accept the same persistence and
    // security fields.
    auto persistSession
        = optional("persistSession", Type::boolean(), "Keep the session for the next launch (default true).");
    auto security = optional("security", securityPrefsType(),
        "The screen's security choices: stored after success, applied, and deciding whether the session is kept "
        "(then persistSession is ignored).");

    registry.declareEvent({std::string(kAuthStateEvent), state, "Every change of the authentication state."});
    // The listener captures the bus by reference, so the bus must outlive this subscription.
    auth.subscribe([&events](const AuthStateValue& value) { events.emit(kAuthStateEvent, toPageJson(value)); });

    // Takes no arguments; after the first restore, ensureRestored returns at once, so later calls
    // only convert the state.
    registry.add(CommandSpec {"identity.state", Type::object({}), state}, [&service, &auth](const Json&) -> Task<Result<Json>> {
        co_await service.ensureRestored();
        co_return toPageJson(auth.get());
    });

    registry.add(CommandSpec {"identity.login",
                     Type::object({required("email", Type::text()), required("password", Type::text()),
                         optional("demoOnly", Type::boolean(), "Sign in to the demo provider instead of the identity service."),
                         persistSession, security}),
                     state},
        [&service, &auth, &settings](const Json& args) -> Task<Result<Json>> {
            co_await service.ensureRestored();
            // Both fields are declared required, so they are read directly as strings.
            auto email = args["email"].get<std::string>();
            auto password = args["password"].get<std::string>();
            // The form is checked before the security object is parsed, so an invalid email or
            // password is reported even when the security object is also malformed.
            HALVERN_CO_TRY(validateSignIn(email, password));
            auto prefs = HALVERN_CO_TRY(securityChoices(args));
            auto options = loginOptions(args);
            // The choices override the persistSession flag, while demoOnly still comes from the
            // arguments: with persistSession true and choices whose persistsSession() is false,
            // the sign-in is not persisted.
            if (prefs)
                options.persistSession = prefs->persistsSession();
            auto signedIn = co_await auth.login(std::move(email), std::move(password), options);
            // A failed sign-in returns here, so the choices are stored and applied only after a
            // success.
            if (!signedIn)
                co_return commandError(signedIn.error());
            if (prefs)
                co_await completeSignIn(settings, auth, *prefs);
            co_return toPageJson(auth.get());
        });

    registry.add(CommandSpec {"identity.signup",
                     Type::object({required("email", Type::text()), required("password", Type::text()),
                         required("name", Type::text()), optional("phone", Type::text()),
                         required("legalConsent", Type::boolean()), optional("aiAcknowledged", Type::boolean()),
                         persistSession, security}),
                     state},
        [&service, &auth, &settings](const Json& args) -> Task<Result<Json>> {
            co_await service.ensureRestored();
            SignupInput input;
            input.email = args["email"].get<std::string>();
            input.password = args["password"].get<std::string>();
            input.name = args["name"].get<std::string>();
            // phone stays empty unless it is sent as a string.
            input.phone = optionalText(args, "phone");
            input.legalConsent = args["legalConsent"].get<bool>();
            // aiAcknowledged is set only when it is sent as a boolean; otherwise SignupInput keeps
            // its own default.
            if (args.contains("aiAcknowledged") && args["aiAcknowledged"].is_boolean())
                input.aiAcknowledged = args["aiAcknowledged"].get<bool>();
            // The same order as login applies: the form rules run first, then the security choices
            // are parsed.
            HALVERN_CO_TRY(validateSignup(input));
            auto prefs = HALVERN_CO_TRY(securityChoices(args));
            auto options = loginOptions(args);
            if (prefs)
                options.persistSession = prefs->persistsSession();
            // After a success, the same completion step as login stores and applies the choices.
            auto created = co_await auth.signup(std::move(input), options);
            if (!created)
                co_return commandError(created.error());
            if (prefs)
                co_await completeSignIn(settings, auth, *prefs);
            co_return toPageJson(auth.get());
        });

    registry.add(CommandSpec {"identity.logout", Type::object({}), state}, [&service, &auth](const Json&) -> Task<Result<Json>> {
        co_await service.ensureRestored();
        // logout reports no failure, so this command always answers the resulting state.
        co_await auth.logout();
        co_return toPageJson(auth.get());
    });

    // While signed out, the service answers an empty list, not an error, so the page receives [].
    registry.add(CommandSpec {"identity.myTenants", Type::object({}), Type::array(tenant)}, [&service](const Json&) -> Task<Result<Json>> {
        co_await service.ensureRestored();
        auto tenants = co_await service.myTenants();
        if (!tenants)
            co_return commandError(tenants.error());
        Json list = Json::array();
        // Each membership is converted on its own; the list keeps the order in which the provider
        // returned the memberships.
        for (const auto& membership : *tenants)
            list.push_back(toJson(membership));
        co_return list;
    });

    // Answers the whole state as AuthState holds it after the switch, not the session the service
    // returned.
    registry.add(CommandSpec {"identity.switchTenant", Type::object({required("tenantId", Type::text())}), state}, [&service, &auth](const Json& args) -> Task<Result<Json>> {
        co_await service.ensureRestored();
        auto switched = co_await service.switchTenant(args["tenantId"].get<std::string>());
        if (!switched)
            co_return commandError(switched.error());
        co_return toPageJson(auth.get());
    });

    registry.add(CommandSpec {"identity.inviteTenantUser",
                     Type::object({required("email", Type::text()), optional("name", Type::text()),
                         optional("role", Type::text()), optional("tenantId", Type::text(), "The session's tenant when absent.")}),
                     Type::null()},
        [&service](const Json& args) -> Task<Result<Json>> {
            co_await service.ensureRestored();
            InviteUserInput input {args["email"].get<std::string>(), optionalText(args, "name"), optionalText(args, "role")};
            // While signed out, the service answers an expired error before reaching any provider.
            auto invited = co_await service.inviteTenantUser(std::move(input), optionalText(args, "tenantId"));
            if (!invited)
                co_return commandError(invited.error());
            // Success carries no data, so the command answers JSON null, matching its Type::null
            // result.
            co_return Json(nullptr);
        });
}

module::Definition module()
{
    module::Definition definition;
    definition.area = "identity";
    definition.provides = {module::ServiceKey::of<IdentityService>("identity::IdentityService"),
        module::ServiceKey::of<AuthState>("identity::AuthState")};
    definition.needs = {module::ServiceKey::of<http::HttpClient>("http::HttpClient"),
        module::ServiceKey::of<native::ICredentialStore>("native::ICredentialStore"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<api::PlatformApi>("api::PlatformApi")};
    // The lambdas below capture settings and data by reference, so those services must stay alive
    // as long as the identity service and AuthState.
    definition.install = [](module::ModuleContext& context) {
        const auto& environment = context.environment();
        auto& settings = context.need<settings::SettingsService>();
        auto& data = context.need<database::DataLayer>();
        // An address given by the composition (tests) wins; otherwise the
        // settings document decides, read when a session starts (sign-in,
        // sign-up) and kept by the session.
        auto baseUrl = [&settings, override = environment.identityBaseUrl] {
            // Each call reads the current settings, so a session started after the address changes
            // uses the new one. The settings are read even when an override exists, because the
            // argument to value_or is evaluated first.
            return override.value_or(settings.state().settings.identityBaseUrl());
        };
        // environment.inMemory selects the in-memory vault.
        auto& service = context.provide(createIdentityService(context.loop(), context.need<http::HttpClient>(),
            context.need<native::ICredentialStore>(),
            IdentityConfig {baseUrl, settings.config().oauthClientId, environment.inMemory}));
        // Audit entries go to the data layer once it exists; signing in never opens it.
        auto& auth = context.provide(std::make_unique<AuthState>(service, [&data] { return data.existing(); }));
        // Sign-ins name this installation's device (the devices area keeps
        // its id under "device.id" once the start-up has registered it).
        service.setDeviceIdSource([&data]() -> std::optional<std::string> {
            // No id is sent when the data layer does not exist yet, when nothing is stored, or
            // when the stored value is not a string or is empty; only a non-empty string becomes
            // the device id.
            auto* repositories = data.existing();
            if (!repositories)
                return std::nullopt;
            auto id = repositories->settings.get("device.id");
            if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
                return std::nullopt;
            return id->get<std::string>();
        });
        // The platform API obtains bearer tokens through the service, which renews an expired
        // non-demo token before answering.
        context.need<api::PlatformApi>().configureAuth(service.tokenSource());
        // The session of the last launch is restored once the data layer and
        // the settings are ready.
        context.startup().add("identity", [&service]() -> Task<Result<void>> {
            // The step only waits for the restore and then reports success, because a failed
            // restore already leaves the service signed out and start-up goes on.
            co_await service.ensureRestored();
            co_return Result<void> {};
        });
        // Commands are registered last, after the service and the state exist and the restore is
        // scheduled.
        registerCommands(context.commands(), service, auth, context.events(), settings);
    };
    return definition;
}

} // namespace halvern::identity
