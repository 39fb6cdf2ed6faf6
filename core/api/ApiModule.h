#pragma once

#include "module/Module.h"

namespace halvern::api {

// The api area: the platform client (PlatformApi), whose base URL follows the
// settings. Its bearer token comes from whichever area signs users in.
module::Definition module();

} // namespace halvern::api
