#pragma once

#include "module/Module.h"

namespace halvern::diagnostics {

// The diagnostics area: the local health snapshot the Diagnostics screen
// shows, and its export (a download in browser mode, the native save dialog
// in the window).
module::Definition module();

} // namespace halvern::diagnostics
