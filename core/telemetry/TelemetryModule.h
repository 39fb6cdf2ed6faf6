#pragma once

#include "module/Module.h"

namespace halvern::telemetry {

// The telemetry area: the daily heartbeat at start-up, session_start and
// screen views from the page, crashes in the web view and the statistics of
// every sync cycle, sent anonymously when data.anonymousTelemetry is on.
module::Definition module();

} // namespace halvern::telemetry
