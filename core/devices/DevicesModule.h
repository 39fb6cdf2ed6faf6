#pragma once

#include "module/Module.h"

namespace halvern::devices {

// The devices area: this installation's registration (locally at start-up,
// then with the platform when signed in and online), its name, and the list
// of devices this database knows.
module::Definition module();

} // namespace halvern::devices
