#pragma once

#include "base/Json.h"
#include "commands/Schema.h"
#include "module/Module.h"

namespace halvern::permissions {

// {allPermissions: [key…], rolePermissions: {role: [key…]}, pagePermissions: {path: key}}:
// the fixed vocabulary the route guards and administration screens read.
const Json& permissionCatalogue();

// The page's names for the permission keys and the roles.
commands::Type permissionType();
commands::Type roleType();

// The permissions area: `permissions.catalogue`, which the page reads when
// it sets up its guards.
module::Definition module();

} // namespace halvern::permissions
