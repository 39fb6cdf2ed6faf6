#pragma once

#include "module/Module.h"

namespace halvern::database {

// The database area: the local database and its data layer (DataLayer), the
// first start-up step (open and migrate halvern.db), and `database.open`,
// which the page calls first: it runs the whole start-up, so the settings
// and the authentication state are known when it answers.
module::Definition module();

} // namespace halvern::database
