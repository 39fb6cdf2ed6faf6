#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "settings/AppSettings.h"

#include <string_view>

namespace halvern::settings {

// Who asks the page's settings commands for a change.
struct SettingsActor {
    bool signedIn = false;
    // Holds the administrator's permission on this device.
    bool administrator = false;
    // A demo session, whose records never leave this device.
    bool demo = false;
};

// The fields whose change weakens security or sync: the sync transport, the
// identity and platform addresses, the environment they are picked by, and
// every field of the security section. Only an administrator changes them.
bool weakensSecurityOrSync(std::string_view section, std::string_view field);

// The transport that marks queued changes complete without sending them.
inline constexpr std::string_view kLocalEchoTransport = "local-echo";

// Checks a change of one section asked for by the page: a session is
// needed, an administrator for the fields above (only those whose value
// really changes), and a demo session to choose local echo. A change that
// would be refused for its values passes here; the service refuses it.
// Refusals are `permission` errors with the reasons `auth.sign_in_required`,
// `settings.administrator_required` (details: section, field) and
// `settings.local_echo_demo_only`.
Result<void> checkPageChange(
    const SettingsActor& actor, const AppSettings& current, std::string_view section, const Json& patch);
// The same for a reset to `defaults`, section by section.
Result<void> checkPageReset(const SettingsActor& actor, const AppSettings& current, const AppSettings& defaults);

} // namespace halvern::settings
