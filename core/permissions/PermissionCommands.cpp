/*
 * Turns the fixed tables from Permissions.cpp into the JSON catalogue and the schema types that
 * name permission keys and roles, and registers the permissions area with its one command,
 * `permissions.catalogue`.
 */
#include "permissions/PermissionCommands.h"

#include "permissions/Permissions.h"

namespace halvern::permissions {

namespace {

Json buildPermissionCatalogue()
{
    Json all = Json::array();
    // Keys come out in enumerator order, and each role's list does the same through
    // PermissionSet::toJson.
    for (auto permission : ALL_PERMISSIONS)
        all.push_back(permissionKey(permission));

    Json roles = Json::object();
    for (const auto& entry : ROLE_PERMISSIONS)
        roles[std::string(entry.role)] = entry.permissions.toJson();

    Json pages = Json::object();
    for (const auto& entry : PAGE_PERMISSIONS)
        pages[std::string(entry.path)] = permissionKey(entry.permission);

    return Json {{"allPermissions", std::move(all)}, {"rolePermissions", std::move(roles)},
        {"pagePermissions", std::move(pages)}};
}

} // namespace

// The tables never change while the process runs, so the answer is built
// once and copied out; the page asks for it on every guard set-up.
const Json& permissionCatalogue()
{
    // A function-local static is built once, on first call, and C++ makes that first
    // initialisation thread-safe.
    static const Json catalogue = buildPermissionCatalogue();
    return catalogue;
}

commands::Type permissionType()
{
    std::vector<std::string> keys;
    for (auto permission : ALL_PERMISSIONS)
        keys.emplace_back(permissionKey(permission));
    // Built from the same ALL_PERMISSIONS list as the catalogue, so schema and answer name the
    // same keys.
    return commands::Type::literal(std::move(keys)).named("Permission", "A permission key.");
}

commands::Type roleType()
{
    std::vector<std::string> roles;
    for (const auto& entry : ROLE_PERMISSIONS)
        roles.emplace_back(entry.role);
    return commands::Type::literal(std::move(roles)).named("Role", "A role the client knows.");
}

module::Definition module()
{
    using commands::Type;
    using commands::required;
    auto catalogue = Type::object({required("allPermissions", Type::array(permissionType())),
        required("rolePermissions", Type::record(Type::array(permissionType())), "By role key."),
        required("pagePermissions", Type::record(permissionType()), "By route path.")})
                         .named("PermissionCatalogue");

    module::Definition definition;
    definition.area = "permissions";
    // `[=]` copies the catalogue type into the install lambda, because `module()` has returned
    // before install runs.
    definition.install = [=](module::ModuleContext& context) {
        context.commands().add(commands::CommandSpec {"permissions.catalogue", Type::object({}), catalogue},
            [](const Json&) -> Task<Result<Json>> { co_return permissionCatalogue(); });
    };
    return definition;
}

} // namespace halvern::permissions
