#pragma once

#include "module/Module.h"

namespace halvern::timesheets {

// The timesheets area: the TIMESHEET kind and its numbering, and the
// worker's clock (`timesheets.clockIn`, `timesheets.clockOut`).
module::Definition module();

} // namespace halvern::timesheets
