#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "policy/Classification.h"
#include "policy/PolicyDecision.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::permissions {

// The fixed vocabulary of permission keys, in catalogue order: the
// resource-scoped keys, the platform keys, then the module keys by area.
// The list is written once here so that the enumerators and their key texts
// cannot drift apart. CAN_USE_AI belongs to both the platform keys and the
// AI area; it is listed once, with the platform keys.
#define HALVERN_PERMISSION_KEYS(X)                                                                                 \
    X(PROJECTS_READ, "projects:read")                                                                              \
    X(PROJECTS_WRITE, "projects:write")                                                                            \
    X(ESTIMATES_READ, "estimates:read")                                                                            \
    X(ESTIMATES_WRITE, "estimates:write")                                                                          \
    X(DIARY_WRITE, "diary:write")                                                                                  \
    X(TIMESHEETS_WRITE, "timesheets:write")                                                                        \
    X(SYNC_MANAGE, "sync:manage")                                                                                  \
    X(DEVICES_READ, "devices:read")                                                                                \
    X(DEVICES_MANAGE, "devices:manage")                                                                            \
    X(SETTINGS_MANAGE, "settings:manage")                                                                          \
    X(DIAGNOSTICS_READ, "diagnostics:read")                                                                        \
    X(AUDIT_READ, "audit:read")                                                                                    \
    X(ORG_MANAGE, "org:manage")                                                                                    \
    X(CAN_VIEW, "CAN_VIEW")                                                                                        \
    X(CAN_EDIT, "CAN_EDIT")                                                                                        \
    X(CAN_DELETE, "CAN_DELETE")                                                                                    \
    X(CAN_EXPORT, "CAN_EXPORT")                                                                                    \
    X(CAN_PRINT, "CAN_PRINT")                                                                                      \
    X(CAN_SHARE, "CAN_SHARE")                                                                                      \
    X(CAN_DOWNLOAD, "CAN_DOWNLOAD")                                                                                \
    X(CAN_SYNC_OFFLINE, "CAN_SYNC_OFFLINE")                                                                        \
    X(CAN_USE_AI, "CAN_USE_AI")                                                                                    \
    X(CAN_MANAGE_DEVICES, "CAN_MANAGE_DEVICES")                                                                    \
    X(CAN_MANAGE_TRUST, "CAN_MANAGE_TRUST")                                                                        \
    X(CAN_RESOLVE_CONFLICTS, "CAN_RESOLVE_CONFLICTS")                                                              \
    X(CAN_MANAGE_TIMESHEETS, "CAN_MANAGE_TIMESHEETS")                                                              \
    X(CAN_APPROVE_TIMESHEETS, "CAN_APPROVE_TIMESHEETS")                                                            \
    X(CAN_MANAGE_TASKS, "CAN_MANAGE_TASKS")                                                                        \
    X(CAN_MANAGE_DEFECTS, "CAN_MANAGE_DEFECTS")                                                                    \
    X(CAN_MANAGE_PLANT, "CAN_MANAGE_PLANT")                                                                        \
    X(CAN_VIEW_REPORTS, "CAN_VIEW_REPORTS")                                                                        \
    X(CAN_MANAGE_WORKFORCE, "CAN_MANAGE_WORKFORCE")                                                                \
    X(CAN_MANAGE_SWMS, "CAN_MANAGE_SWMS")                                                                          \
    X(CAN_APPROVE_SWMS, "CAN_APPROVE_SWMS")                                                                        \
    X(CAN_MANAGE_INDUCTIONS, "CAN_MANAGE_INDUCTIONS")                                                              \
    X(CAN_MANAGE_TOOLBOX, "CAN_MANAGE_TOOLBOX")                                                                    \
    X(CAN_MANAGE_INCIDENTS, "CAN_MANAGE_INCIDENTS")                                                                \
    X(CAN_MANAGE_COMPLIANCE, "CAN_MANAGE_COMPLIANCE")                                                              \
    X(CAN_MANAGE_LICENCES, "CAN_MANAGE_LICENCES")                                                                  \
    X(CAN_VIEW_SAFETY_REPORTS, "CAN_VIEW_SAFETY_REPORTS")                                                          \
    X(CAN_MANAGE_ITP, "CAN_MANAGE_ITP")                                                                            \
    X(CAN_MANAGE_INSPECTIONS, "CAN_MANAGE_INSPECTIONS")                                                            \
    X(CAN_MANAGE_NCR, "CAN_MANAGE_NCR")                                                                            \
    X(CAN_APPROVE_HOLD_POINTS, "CAN_APPROVE_HOLD_POINTS")                                                          \
    X(CAN_APPROVE_WITNESS_POINTS, "CAN_APPROVE_WITNESS_POINTS")                                                    \
    X(CAN_MANAGE_COMMISSIONING, "CAN_MANAGE_COMMISSIONING")                                                        \
    X(CAN_MANAGE_HANDOVER, "CAN_MANAGE_HANDOVER")                                                                  \
    X(CAN_VIEW_QUALITY_REPORTS, "CAN_VIEW_QUALITY_REPORTS")                                                        \
    X(CAN_MANAGE_CONTRACTS, "CAN_MANAGE_CONTRACTS")                                                                \
    X(CAN_MANAGE_VARIATIONS, "CAN_MANAGE_VARIATIONS")                                                              \
    X(CAN_MANAGE_CLAIMS, "CAN_MANAGE_CLAIMS")                                                                      \
    X(CAN_MANAGE_BUDGETS, "CAN_MANAGE_BUDGETS")                                                                    \
    X(CAN_MANAGE_COMMITMENTS, "CAN_MANAGE_COMMITMENTS")                                                            \
    X(CAN_MANAGE_PURCHASE_ORDERS, "CAN_MANAGE_PURCHASE_ORDERS")                                                    \
    X(CAN_VIEW_COMMERCIAL_REPORTS, "CAN_VIEW_COMMERCIAL_REPORTS")                                                  \
    X(CAN_MANAGE_PROGRAMME, "CAN_MANAGE_PROGRAMME")                                                                \
    X(CAN_MANAGE_SCHEDULE, "CAN_MANAGE_SCHEDULE")                                                                  \
    X(CAN_MANAGE_CALENDAR, "CAN_MANAGE_CALENDAR")                                                                  \
    X(CAN_MANAGE_DELAY, "CAN_MANAGE_DELAY")                                                                        \
    X(CAN_APPROVE_EOT, "CAN_APPROVE_EOT")                                                                          \
    X(CAN_VIEW_SCHEDULE_REPORTS, "CAN_VIEW_SCHEDULE_REPORTS")                                                      \
    X(CAN_MANAGE_RATES, "CAN_MANAGE_RATES")                                                                        \
    X(CAN_MANAGE_TAKEOFFS, "CAN_MANAGE_TAKEOFFS")                                                                  \
    X(CAN_MANAGE_BOQ, "CAN_MANAGE_BOQ")                                                                            \
    X(CAN_MANAGE_ESTIMATES, "CAN_MANAGE_ESTIMATES")                                                                \
    X(CAN_MANAGE_TENDERS, "CAN_MANAGE_TENDERS")                                                                    \
    X(CAN_VIEW_ESTIMATING_REPORTS, "CAN_VIEW_ESTIMATING_REPORTS")                                                  \
    X(CAN_MANAGE_SUPPLIERS, "CAN_MANAGE_SUPPLIERS")                                                                \
    X(CAN_MANAGE_RFQ, "CAN_MANAGE_RFQ")                                                                            \
    X(CAN_MANAGE_DELIVERIES, "CAN_MANAGE_DELIVERIES")                                                              \
    X(CAN_MANAGE_RECEIPTS, "CAN_MANAGE_RECEIPTS")                                                                  \
    X(CAN_VIEW_PROCUREMENT_REPORTS, "CAN_VIEW_PROCUREMENT_REPORTS")                                                \
    X(CAN_MANAGE_CLIENT_PORTAL, "CAN_MANAGE_CLIENT_PORTAL")                                                        \
    X(CAN_RESPOND_PORTAL, "CAN_RESPOND_PORTAL")                                                                    \
    X(CAN_VIEW_PORTAL_REPORTS, "CAN_VIEW_PORTAL_REPORTS")                                                          \
    X(CAN_MANAGE_COMMS, "CAN_MANAGE_COMMS")                                                                        \
    X(CAN_SEND_ANNOUNCEMENTS, "CAN_SEND_ANNOUNCEMENTS")                                                            \
    X(CAN_VIEW_COMMS_REPORTS, "CAN_VIEW_COMMS_REPORTS")                                                            \
    X(CAN_MANAGE_AI, "CAN_MANAGE_AI")                                                                              \
    X(CAN_VIEW_AI_AUDIT, "CAN_VIEW_AI_AUDIT")                                                                      \
    X(CAN_MANAGE_TALENT, "CAN_MANAGE_TALENT")                                                                      \
    X(CAN_REQUEST_PLACEMENTS, "CAN_REQUEST_PLACEMENTS")                                                            \
    X(CAN_VIEW_TALENT_REPORTS, "CAN_VIEW_TALENT_REPORTS")                                                          \
    X(CAN_MANAGE_CATALOGUES, "CAN_MANAGE_CATALOGUES")                                                              \
    X(CAN_MANAGE_SELECTIONS, "CAN_MANAGE_SELECTIONS")                                                              \
    X(CAN_MANAGE_LEADS, "CAN_MANAGE_LEADS")                                                                        \
    X(CAN_VIEW_CATALOGUE_REPORTS, "CAN_VIEW_CATALOGUE_REPORTS")                                                    \
    X(CAN_MANAGE_VISUALS, "CAN_MANAGE_VISUALS")                                                                    \
    X(CAN_APPROVE_VISUALS, "CAN_APPROVE_VISUALS")                                                                  \
    X(CAN_VIEW_VISUAL_REPORTS, "CAN_VIEW_VISUAL_REPORTS")                                                          \
    X(CAN_MANAGE_SITES, "CAN_MANAGE_SITES")                                                                        \
    X(CAN_PUBLISH_SITES, "CAN_PUBLISH_SITES")                                                                      \
    X(CAN_VIEW_SITE_REPORTS, "CAN_VIEW_SITE_REPORTS")                                                              \
    X(CAN_ACCESS_SUPPLIER_PORTAL, "CAN_ACCESS_SUPPLIER_PORTAL")                                                    \
    X(CAN_SUBMIT_QUOTES, "CAN_SUBMIT_QUOTES")                                                                      \
    X(CAN_SUBMIT_INVOICES, "CAN_SUBMIT_INVOICES")                                                                  \
    X(CAN_UPLOAD_SUPPLIER_DOCUMENTS, "CAN_UPLOAD_SUPPLIER_DOCUMENTS")                                              \
    X(CAN_VIEW_SUPPLIER_PERFORMANCE, "CAN_VIEW_SUPPLIER_PERFORMANCE")                                              \
    X(CAN_MANAGE_CRM, "CAN_MANAGE_CRM")                                                                            \
    X(CAN_ASSIGN_LEADS, "CAN_ASSIGN_LEADS")                                                                        \
    X(CAN_VIEW_SALES_REPORTS, "CAN_VIEW_SALES_REPORTS")                                                            \
    X(CAN_MANAGE_GROUPS, "CAN_MANAGE_GROUPS")                                                                      \
    X(CAN_PUBLISH_TO_GROUP, "CAN_PUBLISH_TO_GROUP")                                                                \
    X(CAN_ADOPT_GROUP_ITEMS, "CAN_ADOPT_GROUP_ITEMS")                                                              \
    X(CAN_VIEW_GROUP_REPORTS, "CAN_VIEW_GROUP_REPORTS")                                                            \
    X(CAN_VIEW_BACKOFFICE, "CAN_VIEW_BACKOFFICE")                                                                  \
    X(CAN_RUN_SCANS, "CAN_RUN_SCANS")                                                                              \
    X(CAN_APPROVE_PROPOSALS, "CAN_APPROVE_PROPOSALS")                                                              \
    X(CAN_EXECUTE_WORK, "CAN_EXECUTE_WORK")                                                                        \
    X(CAN_MANAGE_STOREFRONTS, "CAN_MANAGE_STOREFRONTS")                                                            \
    X(CAN_PUBLISH_STOREFRONTS, "CAN_PUBLISH_STOREFRONTS")                                                          \
    X(CAN_MANAGE_COMMUNITIES, "CAN_MANAGE_COMMUNITIES")                                                            \
    X(CAN_MANAGE_DISPLAY_VILLAGES, "CAN_MANAGE_DISPLAY_VILLAGES")                                                  \
    X(CAN_VIEW_STOREFRONT_REPORTS, "CAN_VIEW_STOREFRONT_REPORTS")                                                  \
    X(CAN_MANAGE_MARKETPLACE, "CAN_MANAGE_MARKETPLACE")                                                            \
    X(CAN_VERIFY_SUPPLIERS, "CAN_VERIFY_SUPPLIERS")                                                                \
    X(CAN_PUBLISH_SUPPLIERS, "CAN_PUBLISH_SUPPLIERS")                                                              \
    X(CAN_VIEW_MARKETPLACE_REPORTS, "CAN_VIEW_MARKETPLACE_REPORTS")                                                \
    X(CAN_MANAGE_TALENT_MARKETPLACE, "CAN_MANAGE_TALENT_MARKETPLACE")                                              \
    X(CAN_VERIFY_TALENT, "CAN_VERIFY_TALENT")                                                                      \
    X(CAN_PUBLISH_TALENT, "CAN_PUBLISH_TALENT")                                                                    \
    X(CAN_VIEW_TALENT_MARKETPLACE_REPORTS, "CAN_VIEW_TALENT_MARKETPLACE_REPORTS")                                  \
    X(CAN_MANAGE_NETWORK, "CAN_MANAGE_NETWORK")                                                                    \
    X(CAN_MANAGE_CONNECTIONS, "CAN_MANAGE_CONNECTIONS")                                                            \
    X(CAN_MANAGE_REFERRALS, "CAN_MANAGE_REFERRALS")                                                                \
    X(CAN_VIEW_NETWORK_REPORTS, "CAN_VIEW_NETWORK_REPORTS")                                                        \
    X(CAN_MANAGE_BI, "CAN_MANAGE_BI")                                                                              \
    X(CAN_VIEW_BI, "CAN_VIEW_BI")                                                                                  \
    X(CAN_VIEW_EXECUTIVE_REPORTS, "CAN_VIEW_EXECUTIVE_REPORTS")                                                    \
    X(CAN_VIEW_NETWORK_INTELLIGENCE, "CAN_VIEW_NETWORK_INTELLIGENCE")                                              \
    X(CAN_MANAGE_INDUSTRY_PACKS, "CAN_MANAGE_INDUSTRY_PACKS")                                                      \
    X(CAN_PUBLISH_INDUSTRY_PACKS, "CAN_PUBLISH_INDUSTRY_PACKS")                                                    \
    X(CAN_VIEW_INDUSTRY_REPORTS, "CAN_VIEW_INDUSTRY_REPORTS")

// One permission key. The enumerator is the key's name in code; permissionKey
// gives the text that the platform, the token and the page use.
enum class Permission : std::uint8_t {
#define HALVERN_PERMISSION_ENUMERATOR(name, key) name,
    HALVERN_PERMISSION_KEYS(HALVERN_PERMISSION_ENUMERATOR)
#undef HALVERN_PERMISSION_ENUMERATOR
};

#define HALVERN_PERMISSION_ONE(name, key) +1
inline constexpr std::size_t kPermissionCount = 0 HALVERN_PERMISSION_KEYS(HALVERN_PERMISSION_ONE);
#undef HALVERN_PERMISSION_ONE

// Every key, in catalogue order.
inline constexpr std::array<Permission, kPermissionCount> ALL_PERMISSIONS {
#define HALVERN_PERMISSION_VALUE(name, key) Permission::name,
    HALVERN_PERMISSION_KEYS(HALVERN_PERMISSION_VALUE)
#undef HALVERN_PERMISSION_VALUE
};

inline constexpr std::array<std::string_view, kPermissionCount> kPermissionKeys {
#define HALVERN_PERMISSION_TEXT(name, key) std::string_view(key),
    HALVERN_PERMISSION_KEYS(HALVERN_PERMISSION_TEXT)
#undef HALVERN_PERMISSION_TEXT
};

constexpr std::string_view permissionKey(Permission permission)
{
    return kPermissionKeys[static_cast<std::size_t>(permission)];
}

// The key's permission; an unknown key (a typo, or a key the platform added
// after this release) is not a permission.
std::optional<Permission> parsePermission(std::string_view key);

// A set of permissions: one bit per key. Sets are built at compile time for
// the role table and combined with plain bit operations.
class PermissionSet {
public:
    constexpr PermissionSet() = default;
    constexpr PermissionSet(std::initializer_list<Permission> permissions)
    {
        for (auto permission : permissions)
            insert(permission);
    }

    static constexpr PermissionSet all()
    {
        PermissionSet set;
        for (auto permission : ALL_PERMISSIONS)
            set.insert(permission);
        return set;
    }

    constexpr bool contains(Permission permission) const
    {
        auto index = static_cast<std::size_t>(permission);
        return (m_words[index / 64] >> (index % 64)) & 1u;
    }
    constexpr PermissionSet& insert(Permission permission)
    {
        auto index = static_cast<std::size_t>(permission);
        m_words[index / 64] |= std::uint64_t {1} << (index % 64);
        return *this;
    }
    constexpr PermissionSet& erase(Permission permission)
    {
        auto index = static_cast<std::size_t>(permission);
        m_words[index / 64] &= ~(std::uint64_t {1} << (index % 64));
        return *this;
    }

    // This set with the given keys added or taken away.
    constexpr PermissionSet with(PermissionSet added) const { return *this | added; }
    constexpr PermissionSet without(PermissionSet removed) const { return *this - removed; }

    constexpr std::size_t size() const
    {
        std::size_t count = 0;
        for (auto word : m_words)
            count += static_cast<std::size_t>(std::popcount(word));
        return count;
    }
    constexpr bool empty() const { return size() == 0; }

    friend constexpr PermissionSet operator|(PermissionSet a, const PermissionSet& b)
    {
        for (std::size_t i = 0; i < kWords; ++i)
            a.m_words[i] |= b.m_words[i];
        return a;
    }
    friend constexpr PermissionSet operator&(PermissionSet a, const PermissionSet& b)
    {
        for (std::size_t i = 0; i < kWords; ++i)
            a.m_words[i] &= b.m_words[i];
        return a;
    }
    // The keys of a that are not in b.
    friend constexpr PermissionSet operator-(PermissionSet a, const PermissionSet& b)
    {
        for (std::size_t i = 0; i < kWords; ++i)
            a.m_words[i] &= ~b.m_words[i];
        return a;
    }
    constexpr PermissionSet& operator|=(const PermissionSet& other) { return *this = *this | other; }
    constexpr bool operator==(const PermissionSet&) const = default;

    // The members in catalogue order.
    std::vector<Permission> list() const;
    // The members' key texts in catalogue order (the bridge form).
    std::vector<std::string> keys() const;
    // A JSON array of the key texts in catalogue order.
    Json toJson() const;
    // The set of the known keys among `keys`; unknown keys grant nothing.
    static PermissionSet fromKeys(const std::vector<std::string>& keys);

private:
    static constexpr std::size_t kWords = (kPermissionCount + 63) / 64;
    std::array<std::uint64_t, kWords> m_words {};
};

// One role key with its grants.
struct RolePermissions {
    std::string_view role;
    PermissionSet permissions;
};

inline constexpr std::size_t kRoleCount = 12;

// Every role the client knows, with its grants. The "every key except" roles
// are written as the whole vocabulary minus their exclusions.
extern const std::array<RolePermissions, kRoleCount> ROLE_PERMISSIONS;

// The grants of one role; nothing for a role key the client does not know.
PermissionSet permissionsOfRole(std::string_view role);

// The union of the grants of every role; unknown roles contribute nothing.
PermissionSet permissionsForRoles(const std::vector<std::string>& roles);

// Membership in a permission set, or in the expansion of a list of roles.
inline bool can(const PermissionSet& permissions, Permission permission) { return permissions.contains(permission); }
bool can(const std::vector<std::string>& roles, Permission permission);

// Removes what a device of this trust may not do: restricted devices cannot
// manage devices or trust, browser-only devices lose every key ending in
// ":write" or ":manage" and CAN_SYNC_OFFLINE, CAN_EDIT, CAN_DELETE, and a
// blocked device holds nothing.
PermissionSet applyDeviceTrustPolicy(const PermissionSet& permissions, policy::DeviceTrust trust);

// The effective set of the authentication state: empty without a session
// (no roles given), else the roles' grants reduced by the device trust.
PermissionSet effectivePermissions(const std::optional<std::vector<std::string>>& sessionRoles,
    policy::DeviceTrust trust);

// The minimum permission of the routes that expose security, classification,
// grants, auditing, configuration or administration.
struct PagePermission {
    std::string_view path;
    Permission permission;
};

inline constexpr std::size_t kPagePermissionCount = 21;
extern const std::array<PagePermission, kPagePermissionCount> PAGE_PERMISSIONS;

// The permission a route path requires, or nothing for a path without an
// entry (such a route is open to every signed-in user).
std::optional<Permission> pagePermission(std::string_view path);
bool canOpenPage(const PermissionSet& permissions, std::string_view path);

// The role groups of the sync layer's pull scope check.
inline constexpr std::array<std::string_view, 3> STAFF_ROLES {"owner", "admin", "builder"};
inline constexpr std::array<std::string_view, 4> DELEGATED_ROLES {
    "supervisor", "project_manager", "estimator", "quantity_surveyor"};
inline constexpr std::string_view CLIENT_ROLE = "client";

// What only an administrator (the owner and admin roles) may do on this
// device: change the settings that weaken security or sync, check in a
// document someone else holds. Builders hold everything else.
inline constexpr Permission kAdministratorPermission = Permission::ORG_MANAGE;

// The assertion of domain services that guard an operation. A missing key is
// refused with the `missing_can_view` decision and its label, whichever key
// was missing, so every permission refusal reads the same to the user.
std::optional<policy::PolicyError> checkPermission(const PermissionSet& permissions, Permission permission);
Result<void> assertPermission(const PermissionSet& permissions, Permission permission);

} // namespace halvern::permissions
