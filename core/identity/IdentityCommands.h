#pragma once

#include "base/EventBus.h"
#include "commands/CommandRegistry.h"
#include "identity/AuthState.h"
#include "identity/IdentityService.h"
#include "module/Module.h"

namespace halvern::settings {
class SettingsService;
}

#include <string_view>

namespace halvern::identity {

// The event that carries the authentication state to the page, with the
// payload of toPageJson(AuthStateValue): never a token.
inline constexpr std::string_view kAuthStateEvent = "auth://state";

// The shape of toPageJson(AuthStateValue) on the bridge.
commands::Type authStateType();

// Registers identity.state, identity.login, identity.signup, identity.logout,
// identity.myTenants, identity.switchTenant and identity.inviteTenantUser,
// and publishes every change of the authentication state on the bus. The
// device's trust is not the page's to set. Each command first waits for the
// session restore of the start-up, so no caller ever sees the state before
// it is known. A failure answers the AuthError's message.
// With the screen's security choices, a sign-in or sign-up first checks the
// form (the rules of SignInRules.h), keeps the session only as they say, and
// afterwards stores and applies them.
void registerCommands(commands::CommandRegistry::Area& registry, IdentityService& service, AuthState& auth,
    EventBus& events, settings::SettingsService& settings);

// The identity area: the identity service (IdentityService) and the
// authentication state (AuthState), the platform client's bearer token, the
// session restore of the start-up, and the commands above.
module::Definition module();

} // namespace halvern::identity
