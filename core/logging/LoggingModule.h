#pragma once

#include "module/Module.h"

namespace halvern::logging {

// The event that carries host log records to the page.
inline constexpr std::string_view kLogEvent = "log://log";

// The logging area: `log` (the page writes to the host log), the ring of
// recent records and its export, and host records forwarded to the page.
module::Definition module();

} // namespace halvern::logging
