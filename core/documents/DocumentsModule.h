#pragma once

#include "module/Module.h"

namespace halvern::documents {

// The documents area: the DOCUMENT kind (its check-out fields and version
// history written by the check-out and check-in alone) and
// `documents.checkOut`, `documents.checkIn`.
module::Definition module();

} // namespace halvern::documents
