#pragma once

#include "base/Json.h"
#include "commands/Schema.h"
#include "module/Module.h"

namespace halvern::policy {

// The page's names for the classification levels and device trusts.
commands::Type classificationType();
commands::Type deviceTrustType();

// One row per classification level in order:
// {classification, trusted, restricted, browser_only, blocked}.
const Json& classificationMatrix();

// The policy area: `policy.classificationMatrix`, the storage matrix the
// governance screens show.
module::Definition module();

} // namespace halvern::policy
