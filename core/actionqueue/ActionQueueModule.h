#pragma once

#include "actionqueue/WaitingOnMe.h"
#include "module/Module.h"

namespace halvern::identity {
struct AuthStateValue;
}

namespace halvern::actionqueue {

// Who is asking, read from the authentication state: the signed-in user and
// the effective permission set; nobody without a session.
SessionInfo sessionFrom(const identity::AuthStateValue& auth);

// The action queue area: `actionQueue.waitingOnMe` for the signed-in user.
module::Definition module();

} // namespace halvern::actionqueue
