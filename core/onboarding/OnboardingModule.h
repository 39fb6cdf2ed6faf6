#pragma once

#include "module/Module.h"

namespace halvern::onboarding {

// The first-run gate and the set-up wizard: `onboarding.*` commands over the
// OnboardingService.
module::Definition module();

} // namespace halvern::onboarding
