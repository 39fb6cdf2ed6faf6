#pragma once

#include "module/Module.h"

namespace halvern::catalogue {

// The catalogue area: the entity catalogue and its vocabularies, served to
// the page by `catalogue.get`.
module::Definition module();

} // namespace halvern::catalogue
