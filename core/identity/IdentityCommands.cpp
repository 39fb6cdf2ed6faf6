#include "identity/IdentityCommands.h"

namespace halvern::identity {

using commands::ArgSpec;
using commands::ArgType;

namespace identity_commands_detail {

std::optional<std::string> optionalText(const Json& args, const char* key)
{
    auto found = args.find(key);
    if (found == args.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

bool flag(const Json& args, const char* key, bool fallback)
{
    auto found = args.find(key);
    if (found == args.end() || !found->is_boolean())
        return fallback;
    return found->get<bool>();
}

LoginOptions loginOptions(const Json& args)
{
    return LoginOptions {flag(args, "demoOnly", false), flag(args, "persistSession", true)};
}

Error commandError(const AuthError& error) { return toError(error); }

} // namespace identity_commands_detail

using namespace identity_commands_detail;

void registerCommands(commands::CommandRegistry& registry, IdentityService& service, AuthState& auth, EventBus& events)
{
    auth.subscribe([&events](const AuthStateValue& state) { events.emit(kAuthStateEvent, toPageJson(state)); });

    registry.add("identity.state", {}, [&service, &auth](const Json&) -> Task<Result<Json>> {
        co_await service.ensureRestored();
        co_return toPageJson(auth.get());
    });

    registry.add("identity.login",
        {ArgSpec {"email"}, ArgSpec {"password"}, ArgSpec {"demoOnly", ArgType::Boolean, false},
            ArgSpec {"persistSession", ArgType::Boolean, false}},
        [&service, &auth](const Json& args) -> Task<Result<Json>> {
            co_await service.ensureRestored();
            auto signedIn = co_await auth.login(args["email"].get<std::string>(), args["password"].get<std::string>(),
                loginOptions(args));
            if (!signedIn)
                co_return commandError(signedIn.error());
            co_return toPageJson(auth.get());
        });

    registry.add("identity.signup",
        {ArgSpec {"email"}, ArgSpec {"password"}, ArgSpec {"name"}, ArgSpec {"phone", ArgType::Text, false},
            ArgSpec {"legalConsent", ArgType::Boolean}, ArgSpec {"aiAcknowledged", ArgType::Boolean, false},
            ArgSpec {"persistSession", ArgType::Boolean, false}},
        [&service, &auth](const Json& args) -> Task<Result<Json>> {
            co_await service.ensureRestored();
            SignupInput input;
            input.email = args["email"].get<std::string>();
            input.password = args["password"].get<std::string>();
            input.name = args["name"].get<std::string>();
            input.phone = optionalText(args, "phone");
            input.legalConsent = args["legalConsent"].get<bool>();
            if (args.contains("aiAcknowledged") && args["aiAcknowledged"].is_boolean())
                input.aiAcknowledged = args["aiAcknowledged"].get<bool>();
            auto created = co_await auth.signup(std::move(input), loginOptions(args));
            if (!created)
                co_return commandError(created.error());
            co_return toPageJson(auth.get());
        });

    registry.add("identity.logout", {}, [&service, &auth](const Json&) -> Task<Result<Json>> {
        co_await service.ensureRestored();
        co_await auth.logout();
        co_return toPageJson(auth.get());
    });

    registry.add("identity.myTenants", {}, [&service](const Json&) -> Task<Result<Json>> {
        co_await service.ensureRestored();
        auto tenants = co_await service.myTenants();
        if (!tenants)
            co_return commandError(tenants.error());
        Json list = Json::array();
        for (const auto& membership : *tenants)
            list.push_back(toJson(membership));
        co_return list;
    });

    registry.add("identity.switchTenant", {ArgSpec {"tenantId"}}, [&service, &auth](const Json& args) -> Task<Result<Json>> {
        co_await service.ensureRestored();
        auto switched = co_await service.switchTenant(args["tenantId"].get<std::string>());
        if (!switched)
            co_return commandError(switched.error());
        co_return toPageJson(auth.get());
    });

    registry.add("identity.inviteTenantUser",
        {ArgSpec {"email"}, ArgSpec {"name", ArgType::Text, false}, ArgSpec {"role", ArgType::Text, false},
            ArgSpec {"tenantId", ArgType::Text, false}},
        [&service](const Json& args) -> Task<Result<Json>> {
            co_await service.ensureRestored();
            InviteUserInput input {args["email"].get<std::string>(), optionalText(args, "name"), optionalText(args, "role")};
            auto invited = co_await service.inviteTenantUser(std::move(input), optionalText(args, "tenantId"));
            if (!invited)
                co_return commandError(invited.error());
            co_return Json(nullptr);
        });

    registry.add("identity.setDeviceTrust", {ArgSpec {"trust"}}, [&service, &auth](const Json& args) -> Task<Result<Json>> {
        auto trust = policy::parseDeviceTrust(args["trust"].get<std::string>());
        if (!trust) {
            co_return Error::invalidArgument(
                "identity.setDeviceTrust: `trust` must be trusted, restricted, browser_only or blocked");
        }
        co_await service.ensureRestored();
        auth.setDeviceTrust(*trust);
        co_return toPageJson(auth.get());
    });
}

} // namespace halvern::identity
