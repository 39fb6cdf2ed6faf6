#pragma once

#include "base/EventBus.h"
#include "commands/CommandRegistry.h"
#include "identity/AuthState.h"
#include "identity/IdentityService.h"

#include <string_view>

namespace halvern::identity {

// The event that carries the authentication state to the page, with the
// payload of toPageJson(AuthStateValue): never a token.
inline constexpr std::string_view kAuthStateEvent = "auth://state";

// Registers identity.state, identity.login, identity.signup, identity.logout,
// identity.myTenants, identity.switchTenant and identity.inviteTenantUser,
// and publishes every change of the authentication state on the bus. The
// device's trust is not the page's to set. Each command first waits for the session restore of the
// start-up, so no caller ever sees the state before it is known. A failure
// answers the AuthError's message.
void registerCommands(commands::CommandRegistry& registry, IdentityService& service, AuthState& auth, EventBus& events);

} // namespace halvern::identity
