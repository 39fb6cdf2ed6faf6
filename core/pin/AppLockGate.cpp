/*
 * Lets a command through unless a signed-in session is locked and the command is missing from
 * kAnsweredWhileLocked; such a command gets a permission error carrying the app-locked reason and
 * the command name.
 */
#include "pin/AppLockGate.h"

#include <algorithm>

#include <fmt/format.h>

namespace halvern::pin {

bool answeredWhileLocked(std::string_view command)
{
    // The match is exact and case-sensitive, so "Log" would not match "log".
    return std::find(kAnsweredWhileLocked.begin(), kAnsweredWhileLocked.end(), command) != kAnsweredWhileLocked.end();
}

Result<void> admitWhileLocked(const identity::AuthStateValue& state, std::string_view command)
{
    // A missing session also passes, since there is nothing to lock.
    if (!state.session || !state.locked || answeredWhileLocked(command))
        return {};
    return Error::permission("The app is locked. Enter your app PIN to continue.")
        .withReason(identity::kAppLockedReason)
        .withDetails(Json {{"command", std::string(command)}});
}

} // namespace halvern::pin
