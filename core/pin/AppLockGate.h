#pragma once

#include "base/Error.h"
#include "identity/AuthState.h"

#include <array>
#include <string_view>

namespace halvern::pin {

// The commands a locked app still answers: the start-up and host facts the
// boot and lock screens show, the settings (the theme) and authentication
// state, the PIN check, the activity the inactivity watch follows, the
// page's log lines and signing out. Everything else is refused until the PIN
// is entered.
inline constexpr std::array<std::string_view, 9> kAnsweredWhileLocked {"database.open", "host_metadata",
    "app_paths", "settings.get", "identity.state", "identity.logout", "pin.unlock", "pin.activity", "log"};

bool answeredWhileLocked(std::string_view command);

// The gate every call passes before its command runs: while the session is
// locked, a command outside kAnsweredWhileLocked is refused with the reason
// `auth.locked`, whoever calls it.
Result<void> admitWhileLocked(const identity::AuthStateValue& state, std::string_view command);

} // namespace halvern::pin
