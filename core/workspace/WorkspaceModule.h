#pragma once

#include "module/Module.h"

namespace halvern::workspace {

// The workspace area: the one write path of module records and projects
// (WorkspaceService), its page commands under `workspace.`, and the push of
// the numbering configuration after numbering settings change.
module::Definition module();

} // namespace halvern::workspace
