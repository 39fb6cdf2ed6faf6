#include "permissions/PermissionCommands.h"

#include "permissions/Permissions.h"
#include "policy/Classification.h"

namespace halvern::permissions {

namespace {

Json buildPermissionCatalogue()
{
    Json all = Json::array();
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

Json buildClassificationMatrix()
{
    Json rows = Json::array();
    for (auto classification : policy::DATA_CLASSIFICATIONS) {
        Json row {{"classification", policy::formatClassification(classification)}};
        for (auto trust : policy::DEVICE_TRUSTS)
            row[std::string(policy::formatDeviceTrust(trust))] = policy::classificationAllowsDevice(classification, trust);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// The tables never change while the process runs, so the answers are built
// once and copied out; the page asks for them on every guard set-up.
const Json& permissionCatalogue()
{
    static const Json catalogue = buildPermissionCatalogue();
    return catalogue;
}

const Json& classificationMatrix()
{
    static const Json matrix = buildClassificationMatrix();
    return matrix;
}

void registerCommands(commands::CommandRegistry& registry)
{
    registry.add("permissions.catalogue", {},
        [](const Json&) -> Task<Result<Json>> { co_return permissionCatalogue(); });
    registry.add("policy.classificationMatrix", {},
        [](const Json&) -> Task<Result<Json>> { co_return classificationMatrix(); });
}

} // namespace halvern::permissions
