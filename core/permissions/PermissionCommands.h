#pragma once

#include "base/Json.h"
#include "commands/CommandRegistry.h"

namespace halvern::permissions {

// {allPermissions: [key…], rolePermissions: {role: [key…]}, pagePermissions: {path: key}}:
// the fixed vocabulary the route guards and administration screens read.
const Json& permissionCatalogue();

// One row per classification level in order:
// {classification, trusted, restricted, browser_only, blocked}.
const Json& classificationMatrix();

// Registers `permissions.catalogue` and `policy.classificationMatrix`. Both
// answer from fixed tables; they sit together because the page reads them
// together when it sets up its guards and the governance screens.
void registerCommands(commands::CommandRegistry& registry);

} // namespace halvern::permissions
