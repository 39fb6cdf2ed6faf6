/*
 * Holds the permission model's tables and lookups. Each role maps to a fixed PermissionSet, and
 * each page path to the single permission it requires. A session's permissions are the union of
 * its roles' sets, narrowed by the device's trust level in effectivePermissions. can, canOpenPage,
 * checkPermission and assertPermission test such a set. PermissionSet's list, keys and toJson all
 * walk ALL_PERMISSIONS, so their output is in enumerator order whatever order members were added
 * in.
 */
#include "permissions/Permissions.h"

#include <algorithm>

namespace halvern::permissions {

namespace {

using enum Permission;

// The key table is indexed by enumerator, and keys must be unique for parsing
// to be the inverse of permissionKey.
constexpr bool permissionKeysAreUnique()
{
    // Runs at compile time through the static_assert below; a duplicate key stops the build
    // instead of making parsePermission find the wrong enumerator.
    for (std::size_t i = 0; i < kPermissionKeys.size(); ++i) {
        for (std::size_t j = i + 1; j < kPermissionKeys.size(); ++j) {
            if (kPermissionKeys[i] == kPermissionKeys[j])
                return false;
        }
    }
    return true;
}
static_assert(permissionKeysAreUnique());

constexpr PermissionSet kEvery = PermissionSet::all();

// The supervisor's set is also the base that project_manager extends.
constexpr PermissionSet kSupervisor {
    PROJECTS_READ,
    PROJECTS_WRITE,
    DIARY_WRITE,
    TIMESHEETS_WRITE,
    DEVICES_READ,
    DIAGNOSTICS_READ,
    CAN_VIEW,
    CAN_EDIT,
    CAN_SYNC_OFFLINE,
    CAN_EXPORT,
    CAN_PRINT,
    CAN_DOWNLOAD,
    CAN_RESOLVE_CONFLICTS,
    CAN_MANAGE_TIMESHEETS,
    CAN_APPROVE_TIMESHEETS,
    CAN_MANAGE_TASKS,
    CAN_MANAGE_DEFECTS,
    CAN_MANAGE_PLANT,
    CAN_MANAGE_WORKFORCE,
    CAN_VIEW_REPORTS,
    CAN_USE_AI,
};

// Keys ending in ":write" or ":manage", worked out from the key texts so that
// a new resource-scoped key is covered without a second list.
constexpr PermissionSet resourceWriteAndManageKeys()
{
    // Runs at compile time because kBrowserOnlyRemoves is constexpr; any key whose text ends in
    // ":write" or ":manage" is picked up.
    PermissionSet set;
    for (auto permission : ALL_PERMISSIONS) {
        auto key = permissionKey(permission);
        if (key.ends_with(":write") || key.ends_with(":manage"))
            set.insert(permission);
    }
    return set;
}

// On a browser-only device, all such write and manage keys go, along with offline sync, edit and
// delete.
constexpr PermissionSet kBrowserOnlyRemoves
    = resourceWriteAndManageKeys().with({CAN_SYNC_OFFLINE, CAN_EDIT, CAN_DELETE});
constexpr PermissionSet kRestrictedRemoves {CAN_MANAGE_DEVICES, CAN_MANAGE_TRUST};

} // namespace

// Lookups take the first entry whose role matches, so each role string should appear once. A role
// not in this table contributes no permissions.
constinit const std::array<RolePermissions, kRoleCount> ROLE_PERMISSIONS {{
    {"admin", kEvery},
    {"owner", kEvery},
    {"builder", kEvery.without({ORG_MANAGE})},
    {"quantity_surveyor",
        kEvery.without({
            PROJECTS_WRITE,
            ESTIMATES_WRITE,
            DIARY_WRITE,
            TIMESHEETS_WRITE,
            SYNC_MANAGE,
            DEVICES_MANAGE,
            SETTINGS_MANAGE,
            ORG_MANAGE,
            CAN_EDIT,
            CAN_DELETE,
            CAN_SHARE,
            CAN_DOWNLOAD,
            CAN_MANAGE_DEVICES,
            CAN_MANAGE_TRUST,
            CAN_MANAGE_TIMESHEETS,
            CAN_MANAGE_BI,
            CAN_VIEW_BI,
            CAN_VIEW_EXECUTIVE_REPORTS,
            CAN_VIEW_NETWORK_INTELLIGENCE,
            CAN_MANAGE_INDUSTRY_PACKS,
            CAN_PUBLISH_INDUSTRY_PACKS,
            CAN_VIEW_INDUSTRY_REPORTS,
        })},
    {"estimator",
        {
            PROJECTS_READ,
            ESTIMATES_READ,
            ESTIMATES_WRITE,
            DIAGNOSTICS_READ,
            DEVICES_READ,
            CAN_VIEW,
            CAN_EDIT,
            CAN_EXPORT,
            CAN_PRINT,
            CAN_DOWNLOAD,
            CAN_SYNC_OFFLINE,
            CAN_MANAGE_TASKS,
            CAN_VIEW_REPORTS,
        }},
    {"supervisor", kSupervisor},
    {"project_manager",
        kSupervisor.with({
            ESTIMATES_READ,
            AUDIT_READ,
            CAN_MANAGE_CONTRACTS,
            CAN_MANAGE_VARIATIONS,
            CAN_VIEW_COMMERCIAL_REPORTS,
            CAN_MANAGE_PROGRAMME,
            CAN_MANAGE_SCHEDULE,
            CAN_MANAGE_CALENDAR,
            CAN_VIEW_SCHEDULE_REPORTS,
        })},
    {"tradie",
        {
            PROJECTS_READ,
            DIARY_WRITE,
            TIMESHEETS_WRITE,
            DEVICES_READ,
            CAN_VIEW,
            CAN_EDIT,
            CAN_SYNC_OFFLINE,
            CAN_MANAGE_TIMESHEETS,
            CAN_MANAGE_TASKS,
            CAN_USE_AI,
        }},
    {"supplier",
        {
            PROJECTS_READ,
            DEVICES_READ,
            CAN_VIEW,
            CAN_EDIT,
            CAN_SYNC_OFFLINE,
            CAN_ACCESS_SUPPLIER_PORTAL,
            CAN_SUBMIT_QUOTES,
            CAN_SUBMIT_INVOICES,
            CAN_MANAGE_DELIVERIES,
            CAN_UPLOAD_SUPPLIER_DOCUMENTS,
            CAN_VIEW_SUPPLIER_PERFORMANCE,
            CAN_USE_AI,
        }},
    {"client", {PROJECTS_READ, DEVICES_READ, CAN_VIEW, CAN_EDIT, CAN_RESPOND_PORTAL, CAN_SYNC_OFFLINE}},
    {"viewer", {PROJECTS_READ, DEVICES_READ, CAN_VIEW}},
    // The platform operator's support staff: diagnostics and support only, no
    // tenant-data write and no offline sync.
    {"platform-operator", {PROJECTS_READ, DEVICES_READ, DIAGNOSTICS_READ, AUDIT_READ, CAN_VIEW}},
}};

// Paths are matched exactly by pagePermission; a path not in this table needs no permission.
constinit const std::array<PagePermission, kPagePermissionCount> PAGE_PERMISSIONS {{
    {"transfers", CAN_MANAGE_PLANT},
    {"sync", CAN_SYNC_OFFLINE},
    {"admin/devices", CAN_MANAGE_DEVICES},
    {"admin/conflicts", CAN_RESOLVE_CONFLICTS},
    {"admin/governance", CAN_MANAGE_TRUST},
    {"admin/policies", CAN_MANAGE_TRUST},
    {"admin/rules", CAN_MANAGE_TRUST},
    {"admin/project-safe", CAN_EXPORT},
    {"admin/audit", CAN_MANAGE_TRUST},
    {"admin/access", CAN_MANAGE_TRUST},
    {"admin/deleted", CAN_DELETE},
    {"settings", CAN_MANAGE_TRUST},
    {"import", CAN_EDIT},
    {"payroll", CAN_MANAGE_TIMESHEETS},
    {"ai", CAN_USE_AI},
    {"ai/audit", CAN_VIEW_AI_AUDIT},
    {"backoffice", CAN_VIEW_BACKOFFICE},
    {"backoffice/risks", CAN_VIEW_BACKOFFICE},
    {"bi", CAN_VIEW_BI},
    {"bi/admin", CAN_MANAGE_BI},
    {"reports", CAN_VIEW_REPORTS},
}};

std::optional<Permission> parsePermission(std::string_view key)
{
    auto it = std::find(kPermissionKeys.begin(), kPermissionKeys.end(), key);
    if (it == kPermissionKeys.end())
        return std::nullopt;
    // The key's position in kPermissionKeys is its enumerator value, which is why that table is
    // indexed by enumerator.
    return static_cast<Permission>(it - kPermissionKeys.begin());
}

std::vector<Permission> PermissionSet::list() const
{
    std::vector<Permission> members;
    // Reserving size() avoids regrowth, because exactly that many members are pushed.
    members.reserve(size());
    for (auto permission : ALL_PERMISSIONS) {
        if (contains(permission))
            members.push_back(permission);
    }
    return members;
}

std::vector<std::string> PermissionSet::keys() const
{
    std::vector<std::string> texts;
    texts.reserve(size());
    for (auto permission : ALL_PERMISSIONS) {
        if (contains(permission))
            texts.emplace_back(permissionKey(permission));
    }
    return texts;
}

Json PermissionSet::toJson() const
{
    Json array = Json::array();
    for (auto permission : ALL_PERMISSIONS) {
        if (contains(permission))
            array.push_back(permissionKey(permission));
    }
    return array;
}

PermissionSet PermissionSet::fromKeys(const std::vector<std::string>& keys)
{
    PermissionSet set;
    for (const auto& key : keys) {
        // Unknown keys are dropped without an error, and repeated keys collapse into one member.
        if (auto permission = parsePermission(key))
            set.insert(*permission);
    }
    return set;
}

PermissionSet permissionsOfRole(std::string_view role)
{
    for (const auto& entry : ROLE_PERMISSIONS) {
        if (entry.role == role)
            return entry.permissions;
    }
    // An unknown role yields the empty set.
    return {};
}

PermissionSet permissionsForRoles(const std::vector<std::string>& roles)
{
    PermissionSet set;
    // The union over all roles: {"viewer", "client"} gives viewer's three permissions plus
    // CAN_EDIT, CAN_RESPOND_PORTAL and CAN_SYNC_OFFLINE. No roles gives nothing.
    for (const auto& role : roles)
        set |= permissionsOfRole(role);
    return set;
}

bool can(const std::vector<std::string>& roles, Permission permission)
{
    return permissionsForRoles(roles).contains(permission);
}

PermissionSet applyDeviceTrustPolicy(const PermissionSet& permissions, policy::DeviceTrust trust)
{
    switch (trust) {
    case policy::DeviceTrust::Trusted:
        return permissions;
    case policy::DeviceTrust::Restricted:
        // A restricted device loses only device and trust management.
        return permissions - kRestrictedRemoves;
    case policy::DeviceTrust::BrowserOnly:
        return permissions - kBrowserOnlyRemoves;
    case policy::DeviceTrust::Blocked:
        return {};
    }
    // An out-of-range trust is treated as the narrowest one.
    return {};
}

PermissionSet effectivePermissions(const std::optional<std::vector<std::string>>& sessionRoles,
    policy::DeviceTrust trust)
{
    // Without session roles the answer is empty whatever the trust level.
    if (!sessionRoles)
        return {};
    return applyDeviceTrustPolicy(permissionsForRoles(*sessionRoles), trust);
}

std::optional<Permission> pagePermission(std::string_view path)
{
    for (const auto& entry : PAGE_PERMISSIONS) {
        if (entry.path == path)
            return entry.permission;
    }
    return std::nullopt;
}

bool canOpenPage(const PermissionSet& permissions, std::string_view path)
{
    auto required = pagePermission(path);
    // A page with no entry opens even with an empty set. "admin/devices" needs CAN_MANAGE_DEVICES,
    // but "admin/devices/x" has no entry and opens.
    return !required || permissions.contains(*required);
}

std::optional<policy::PolicyError> checkPermission(const PermissionSet& permissions, Permission permission)
{
    if (permissions.contains(permission))
        return std::nullopt;
    // Every refusal carries the MissingCanView reason, whichever permission was missing.
    return policy::PolicyError::denied(policy::PolicyReason::MissingCanView);
}

Result<void> assertPermission(const PermissionSet& permissions, Permission permission)
{
    if (auto refused = checkPermission(permissions, permission))
        return refused->toError();
    return {};
}

} // namespace halvern::permissions
