#pragma once

#include "module/Module.h"

namespace halvern::projects {

// The projects area: the PROJECT kind and its numbering, the project
// operations (ProjectService) and their page commands under `projects.`.
module::Definition module();

} // namespace halvern::projects
