#pragma once

#include "module/Module.h"

namespace halvern::http {

// The http area: the one client of every outgoing request (HttpClient).
module::Definition module();

} // namespace halvern::http
