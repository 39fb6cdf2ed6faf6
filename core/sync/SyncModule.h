#pragma once

#include "module/Module.h"

namespace halvern::sync {

// The sync area: the change queue every local write goes through.
module::Definition module();

} // namespace halvern::sync
