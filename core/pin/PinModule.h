#pragma once

#include "module/Module.h"

namespace halvern::pin {

// The app lock area: the PIN lock service (PinLock), its start-up step after
// the session restore, the commands pin.status, pin.set, pin.unlock,
// pin.clear and pin.activity, and its part in sign-in (the screen's security
// choices applied) and sign-out (the lock ends). The PIN itself never leaves
// the core: no command answers it or its hash.
module::Definition module();

} // namespace halvern::pin
