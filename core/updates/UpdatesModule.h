#pragma once

#include "module/Module.h"

namespace halvern::updates {

inline constexpr std::string_view kUpdateStateEvent = "updates://state";

// The update check, download, install and restart: the host's updater, the
// update state the page observes, and the updates.* commands.
module::Definition module();

} // namespace halvern::updates
