/*
 * Checks the permission vocabulary, the fixed grants of each role, the narrowing by device trust,
 * the page and service guards built on those sets, and the bridge command that hands the tables to
 * the page. Most tests drive a table of cases through the same free functions. parsePermission and
 * permissionKey convert between key text and values. permissionsOfRole and permissionsForRoles
 * build sets, and applyDeviceTrustPolicy and effectivePermissions narrow them. pagePermission,
 * canOpenPage, checkPermission and assertPermission read the result. The bridge fixture loads only
 * the permissions module into a harness and calls its commands by name.
 */
#include "TestSupport.h"

#include "support/ModuleHarness.h"
#include "commands/CommandRegistry.h"
#include "permissions/PermissionCommands.h"
#include "permissions/Permissions.h"

#include <gtest/gtest.h>

#include <set>

using namespace halvern;
using namespace halvern::permissions;
using policy::DeviceTrust;

namespace {

// Builds a set from key texts, so that expectations are spelled the way the
// platform and the page spell them rather than through the code under test.
PermissionSet keysOf(std::initializer_list<const char*> keys)
{
    PermissionSet set;
    for (const char* key : keys) {
        auto permission = parsePermission(key);
        // An unknown key fails the test but is skipped rather than inserted, so one typo reports
        // its own text instead of silently shrinking the expected set.
        EXPECT_TRUE(permission.has_value()) << "unknown key in the test: " << key;
        if (permission)
            set.insert(*permission);
    }
    return set;
}

// Copies the literals into owned strings, the form passed to permissionsForRoles,
// effectivePermissions and the role-list overload of can.
std::vector<std::string> roleList(std::initializer_list<const char*> roles) { return {roles.begin(), roles.end()}; }

} // namespace

TEST(PermissionVocabulary, HasTheFixedUniqueKeysInBothNamingFamilies)
{
    // ASSERT rather than EXPECT, so a wrong count stops the test before the loop reports every
    // key. The unique set checked afterwards catches a duplicated key that would still leave the
    // array at 133 entries.
    ASSERT_EQ(ALL_PERMISSIONS.size(), 133u);
    std::set<std::string> unique;
    for (auto permission : ALL_PERMISSIONS) {
        std::string key(permissionKey(permission));
        unique.insert(key);
        // A resource-scoped key has exactly one colon, so the first and last colon positions are
        // the same. For "projects:read" both are 8; a text like "a:b:c" fails, and so does a key
        // with no colon unless it starts with CAN_.
        bool resourceScoped = key.find(':') != std::string::npos && key.find(':') == key.rfind(':');
        EXPECT_TRUE(resourceScoped || key.starts_with("CAN_")) << key;
        EXPECT_EQ(parsePermission(key), permission) << key;
    }
    EXPECT_EQ(unique.size(), 133u);
    EXPECT_EQ(PermissionSet::all().size(), 133u);
    // The first and last keys pin the catalogue order, which keys() and toJson follow below.
    EXPECT_EQ(permissionKey(ALL_PERMISSIONS.front()), "projects:read");
    EXPECT_EQ(permissionKey(ALL_PERMISSIONS.back()), "CAN_VIEW_INDUSTRY_REPORTS");

    // Parsing is exact: a change of case, a trailing space, or an unknown action on a known
    // resource all fail.
    for (const char* unknown : {"", "can_view", "CAN_VIEW ", "projects:delete", "CAN_FLY"})
        EXPECT_FALSE(parsePermission(unknown).has_value()) << unknown;
}

TEST(PermissionVocabulary, KeyTextsRoundTripAndUnknownKeysGrantNothing)
{
    // Five texts go in. The unknown CAN_TELEPORT is dropped and the second CAN_EXPORT collapses
    // into the first, leaving 3.
    auto set = PermissionSet::fromKeys({"CAN_EXPORT", "org:manage", "CAN_TELEPORT", "projects:read", "CAN_EXPORT"});
    EXPECT_EQ(set.size(), 3u);
    // Catalogue order, whatever order the keys came in.
    EXPECT_EQ(set.keys(), (std::vector<std::string> {"projects:read", "org:manage", "CAN_EXPORT"}));
    EXPECT_EQ(set.toJson().dump(), R"(["projects:read","org:manage","CAN_EXPORT"])");
    // Every key survives a trip out to text and back, so all() equals its own parsed keys.
    EXPECT_EQ(PermissionSet::fromKeys(PermissionSet::all().keys()), PermissionSet::all());
    // The empty set still serialises as a JSON array, so the page can iterate it without a null
    // check.
    EXPECT_TRUE(PermissionSet().toJson().is_array());
}

TEST(RolePermissions, EveryKeyExceptRolesAreTheVocabularyMinusTheirExclusions)
{
    struct Case {
        const char* role;
        PermissionSet excluded;
    };
    // Admin and owner hold all 133 keys. Builder lacks only org:manage, giving 132. Quantity
    // surveyor loses the 22 listed keys, giving 111, which is the size the next test expects.
    const Case cases[] = {
        {"admin", {}},
        {"owner", {}},
        {"builder", keysOf({"org:manage"})},
        {"quantity_surveyor",
            keysOf({"projects:write", "estimates:write", "diary:write", "timesheets:write", "sync:manage",
                "devices:manage", "settings:manage", "org:manage", "CAN_EDIT", "CAN_DELETE", "CAN_SHARE", "CAN_DOWNLOAD",
                "CAN_MANAGE_DEVICES", "CAN_MANAGE_TRUST", "CAN_MANAGE_TIMESHEETS", "CAN_MANAGE_BI", "CAN_VIEW_BI",
                "CAN_VIEW_EXECUTIVE_REPORTS", "CAN_VIEW_NETWORK_INTELLIGENCE", "CAN_MANAGE_INDUSTRY_PACKS",
                "CAN_PUBLISH_INDUSTRY_PACKS", "CAN_VIEW_INDUSTRY_REPORTS"})},
    };
    for (const auto& c : cases) {
        auto granted = permissionsOfRole(c.role);
        EXPECT_EQ(granted, PermissionSet::all() - c.excluded) << c.role;
        EXPECT_EQ(granted.size(), 133u - c.excluded.size()) << c.role;
    }
}

TEST(RolePermissions, ListedRolesHaveTheirGrantsAndTheNotedGaps)
{
    // Sizes catch a key dropped or added; the named keys are the ones the
    // offline policy and the screens depend on.
    struct Case {
        const char* role;
        std::size_t size;
        // holds is checked as a subset (granted & holds == holds); lacks must share no key with
        // the grant.
        PermissionSet holds;
        PermissionSet lacks;
    };
    const Case cases[] = {
        {"estimator", 13, keysOf({"estimates:write", "CAN_EDIT", "CAN_SYNC_OFFLINE"}), keysOf({"CAN_USE_AI", "projects:write"})},
        {"supervisor", 21, keysOf({"CAN_RESOLVE_CONFLICTS", "CAN_APPROVE_TIMESHEETS", "CAN_USE_AI"}),
            keysOf({"CAN_DELETE", "estimates:read", "audit:read"})},
        {"project_manager", 30, keysOf({"audit:read", "CAN_MANAGE_CONTRACTS", "CAN_VIEW_SCHEDULE_REPORTS", "CAN_MANAGE_PLANT"}),
            keysOf({"CAN_MANAGE_CLAIMS", "CAN_DELETE"})},
        {"tradie", 10, keysOf({"diary:write", "CAN_EDIT", "CAN_SYNC_OFFLINE"}), keysOf({"CAN_EXPORT"})},
        {"supplier", 12, keysOf({"CAN_ACCESS_SUPPLIER_PORTAL", "CAN_MANAGE_DELIVERIES"}), keysOf({"CAN_MANAGE_SUPPLIERS"})},
        {"client", 6, keysOf({"CAN_RESPOND_PORTAL", "CAN_EDIT", "CAN_SYNC_OFFLINE"}), keysOf({"CAN_MANAGE_CLIENT_PORTAL"})},
        {"viewer", 3, keysOf({"CAN_VIEW"}), keysOf({"CAN_SYNC_OFFLINE", "CAN_EDIT"})},
        {"platform-operator", 5, keysOf({"diagnostics:read", "audit:read", "CAN_VIEW"}), keysOf({"CAN_SYNC_OFFLINE", "CAN_EDIT"})},
        // Approves timesheets and manages contracts in the menus, but writes nothing.
        {"quantity_surveyor", 111, keysOf({"CAN_APPROVE_TIMESHEETS", "CAN_MANAGE_CONTRACTS", "CAN_SYNC_OFFLINE"}),
            keysOf({"CAN_EDIT"})},
    };
    for (const auto& c : cases) {
        auto granted = permissionsOfRole(c.role);
        EXPECT_EQ(granted.size(), c.size) << c.role;
        EXPECT_EQ(granted & c.holds, c.holds) << c.role;
        EXPECT_TRUE((granted & c.lacks).empty()) << c.role;
    }

    // A project manager is a supervisor plus nine keys.
    auto supervisor = permissionsOfRole("supervisor");
    auto projectManager = permissionsOfRole("project_manager");
    // The intersection equals supervisor only when every supervisor key is also a project manager
    // key.
    EXPECT_EQ(projectManager & supervisor, supervisor);
    // Exactly nine keys on top, so 21 + 9 gives the project manager's 30.
    EXPECT_EQ(projectManager - supervisor,
        keysOf({"estimates:read", "audit:read", "CAN_MANAGE_CONTRACTS", "CAN_MANAGE_VARIATIONS",
            "CAN_VIEW_COMMERCIAL_REPORTS", "CAN_MANAGE_PROGRAMME", "CAN_MANAGE_SCHEDULE", "CAN_MANAGE_CALENDAR",
            "CAN_VIEW_SCHEDULE_REPORTS"}));
}

TEST(RolePermissions, TheRoleTableAndGroupsNameTwelveDistinctRoles)
{
    std::set<std::string_view> roles;
    // Entries are gathered into a set, so twelve counts distinct role names and ignores how many
    // entries each role has.
    for (const auto& entry : ROLE_PERMISSIONS)
        roles.insert(entry.role);
    EXPECT_EQ(roles.size(), 12u);
    // The sync layer's groups must only name roles that grant something.
    for (auto role : STAFF_ROLES)
        EXPECT_TRUE(roles.contains(role)) << role;
    for (auto role : DELEGATED_ROLES)
        EXPECT_TRUE(roles.contains(role)) << role;
    EXPECT_TRUE(roles.contains(CLIENT_ROLE));
}

TEST(PermissionsForRoles, IsTheUnionAndIgnoresUnknownRoles)
{
    auto estimator = permissionsOfRole("estimator");
    auto supervisor = permissionsOfRole("supervisor");
    auto both = permissionsForRoles(roleList({"estimator", "supervisor"}));
    EXPECT_EQ(both, estimator | supervisor);
    EXPECT_EQ(both.size(), 23u); // 13 + 21 less the 11 keys they share
    EXPECT_TRUE(can(both, Permission::ESTIMATES_WRITE));       // from estimator only
    EXPECT_TRUE(can(both, Permission::CAN_RESOLVE_CONFLICTS)); // from supervisor only

    struct Case {
        std::vector<std::string> roles;
        PermissionSet expected;
    };
    // An empty list and an unknown role grant nothing. Case or whitespace variants of a real role
    // match nothing. Repeated and unknown roles leave the viewer's own grant unchanged.
    const Case cases[] = {
        {{}, {}},
        {roleList({"ghost"}), {}},
        {roleList({"Admin", "ADMIN", " admin"}), {}}, // role keys are exact
        {roleList({"viewer", "ghost", "viewer"}), permissionsOfRole("viewer")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permissionsForRoles(c.roles), c.expected) << ::testing::PrintToString(c.roles);

    // The role-list overload of can takes the union. Tradie supplies CAN_EDIT in the first call;
    // in the second, neither viewer nor the unknown role has it.
    EXPECT_TRUE(can(roleList({"viewer", "tradie"}), Permission::CAN_EDIT));
    EXPECT_FALSE(can(roleList({"viewer", "ghost"}), Permission::CAN_EDIT));
}

TEST(DeviceTrustPolicy, RemovesExactlyWhatEachTrustForbids)
{
    auto all = PermissionSet::all();
    struct Case {
        const char* role;
        DeviceTrust trust;
        PermissionSet removed;
    };
    // Expected removals are intersected with the role's grant at the check. A list may therefore
    // name keys the role never had: viewer on a restricted device loses nothing because it never
    // held the two device-management keys.
    const Case cases[] = {
        {"admin", DeviceTrust::Trusted, {}},
        {"admin", DeviceTrust::Restricted, keysOf({"CAN_MANAGE_DEVICES", "CAN_MANAGE_TRUST"})},
        {"owner", DeviceTrust::BrowserOnly,
            keysOf({"projects:write", "estimates:write", "diary:write", "timesheets:write", "sync:manage",
                "devices:manage", "settings:manage", "org:manage", "CAN_SYNC_OFFLINE", "CAN_EDIT", "CAN_DELETE"})},
        {"owner", DeviceTrust::Blocked, all},
        // A restricted device only narrows what the role had.
        {"viewer", DeviceTrust::Restricted, {}},
        {"tradie", DeviceTrust::BrowserOnly, keysOf({"diary:write", "timesheets:write", "CAN_EDIT", "CAN_SYNC_OFFLINE"})},
    };
    for (const auto& c : cases) {
        auto granted = permissionsOfRole(c.role);
        auto reduced = applyDeviceTrustPolicy(granted, c.trust);
        // granted - reduced is exactly what the policy took away; it must equal the forbidden keys
        // the role actually held.
        EXPECT_EQ(granted - reduced, c.removed & granted)
            << c.role << " on " << policy::formatDeviceTrust(c.trust) << ": " << (granted - reduced).toJson().dump();
        EXPECT_EQ(reduced & granted, reduced) << "the policy never adds a key";
    }
    // Keys that merely contain MANAGE are not resource-scoped manage keys.
    auto ownerInBrowser = applyDeviceTrustPolicy(permissionsOfRole("owner"), DeviceTrust::BrowserOnly);
    // Browser-only strips the eight resource-scoped write and manage keys. CAN_MANAGE_DEVICES
    // survives, even though devices:manage goes.
    EXPECT_TRUE(can(ownerInBrowser, Permission::CAN_MANAGE_DEVICES));
    EXPECT_TRUE(can(ownerInBrowser, Permission::CAN_VIEW));
}

TEST(DeviceTrustPolicy, EffectiveSetIsEmptyWithoutASession)
{
    // No role list means no session, so even a trusted device yields an empty set. A blocked
    // device empties even the owner's full grant.
    EXPECT_TRUE(effectivePermissions(std::nullopt, DeviceTrust::Trusted).empty());
    EXPECT_TRUE(effectivePermissions(roleList({"owner"}), DeviceTrust::Blocked).empty());
    auto admin = effectivePermissions(roleList({"admin", "ghost"}), DeviceTrust::Restricted);
    // 133 minus the two keys a restricted device removes; the unknown role adds nothing.
    EXPECT_EQ(admin.size(), 131u);
    EXPECT_FALSE(can(admin, Permission::CAN_MANAGE_TRUST));
}

TEST(PagePermissions, GuardRoutesAndLeaveUnlistedRoutesOpen)
{
    std::set<std::string_view> paths;
    for (const auto& entry : PAGE_PERMISSIONS)
        paths.insert(entry.path);
    // A duplicate path would collapse in the set and make the sizes differ.
    EXPECT_EQ(paths.size(), PAGE_PERMISSIONS.size()) << "each route is listed once";

    EXPECT_EQ(pagePermission("transfers"), Permission::CAN_MANAGE_PLANT);
    EXPECT_EQ(pagePermission("settings"), Permission::CAN_MANAGE_TRUST);
    EXPECT_EQ(pagePermission("payroll"), Permission::CAN_MANAGE_TIMESHEETS);
    // No entry means the route is not guarded, which canOpenPage treats as open below.
    EXPECT_FALSE(pagePermission("projects").has_value());

    // An admin on a restricted device is shut out of the trust-gated routes only.
    auto admin = applyDeviceTrustPolicy(permissionsOfRole("admin"), DeviceTrust::Restricted);
    for (const char* path : {"admin/governance", "admin/policies", "admin/rules", "admin/audit", "admin/access", "settings",
             "admin/devices"})
        EXPECT_FALSE(canOpenPage(admin, path)) << path;
    for (const char* path : {"admin/conflicts", "admin/deleted", "admin/project-safe", "bi/admin", "sync", "dashboard"})
        EXPECT_TRUE(canOpenPage(admin, path)) << path;
    // Every session opens its own device's card, where a restricted device
    // asks for trust; the registry of every device stays behind the permission.
    for (const char* role : {"admin", "tradie", "viewer", "supplier"})
        EXPECT_TRUE(canOpenPage(applyDeviceTrustPolicy(permissionsOfRole(role), DeviceTrust::Restricted), "devices")) << role;

    // A route without an entry is open even to an empty set; a listed one is not.
    EXPECT_TRUE(canOpenPage({}, "projects"));
    EXPECT_TRUE(canOpenPage({}, ""));
    EXPECT_FALSE(canOpenPage({}, "reports"));
    EXPECT_FALSE(canOpenPage({}, "admin/project-safe"));
}

TEST(ServiceAssertion, RefusesAnyMissingKeyWithTheViewReasonAndItsLabel)
{
    auto viewer = permissionsOfRole("viewer");
    EXPECT_TRUE(assertPermission(viewer, Permission::CAN_VIEW).ok());
    EXPECT_FALSE(checkPermission(viewer, Permission::CAN_VIEW).has_value());

    // Whichever key is missing, the refusal carries MissingCanView. checkPermission returns an
    // empty optional when the key is held and the refusal otherwise. assertPermission wraps the
    // same refusal as an Error with the Permission code, the reason's label and the reason key
    // prefixed with "policy.".
    for (auto missing : {Permission::CAN_EXPORT, Permission::CAN_DOWNLOAD, Permission::ORG_MANAGE}) {
        auto refused = checkPermission(viewer, missing);
        ASSERT_TRUE(refused.has_value()) << permissionKey(missing);
        EXPECT_EQ(refused->decision, policy::PolicyDecision::deny(policy::PolicyReason::MissingCanView));
        auto asserted = assertPermission(viewer, missing);
        ASSERT_FALSE(asserted.ok());
        EXPECT_EQ(asserted.error().code, ErrorCode::Permission);
        EXPECT_EQ(asserted.error().message, "Your role does not include CAN_VIEW.");
        EXPECT_EQ(asserted.error().reason, "policy.missing_can_view");
    }
}

namespace {

struct PermissionBridge : ::testing::Test {
    Result<Json> call(std::string name) { return harness.call(std::move(name)); }
    // A harness with only the permissions module, so each command name resolves there or not at
    // all.
    halvern::test::ModuleHarness harness {{permissions::module()}};
};

} // namespace

TEST_F(PermissionBridge, CatalogueGivesThePageEveryTableInKeyForm)
{
    auto answer = call("permissions.catalogue");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    const Json& catalogue = answer.value();

    std::vector<std::string> keys;
    for (const auto& [key, value] : catalogue.items())
        keys.push_back(key);
    // Key order is checked as listed, not just membership.
    EXPECT_EQ(keys, (std::vector<std::string> {"allPermissions", "rolePermissions", "pagePermissions"}));

    const Json& all = catalogue["allPermissions"];
    ASSERT_EQ(all.size(), 133u);
    std::set<std::string> known;
    for (const auto& key : all)
        known.insert(key.get<std::string>());

    const Json& roles = catalogue["rolePermissions"];
    ASSERT_EQ(roles.size(), 12u);
    // Roles appear in table order, starting with admin.
    EXPECT_EQ(roles.begin().key(), "admin");
    for (const auto& [role, granted] : roles.items()) {
        // Each role's serialised grant has the same size as its set here, and every key it lists
        // appears in allPermissions.
        EXPECT_EQ(granted.size(), permissionsOfRole(role).size()) << role;
        for (const auto& key : granted)
            EXPECT_TRUE(known.contains(key.get<std::string>())) << role << " grants unknown " << key;
    }
    // The viewer's three keys come out in catalogue order.
    EXPECT_EQ(roles["viewer"].dump(), R"(["projects:read","devices:read","CAN_VIEW"])");
    EXPECT_EQ(roles["builder"].size(), 132u);

    const Json& pages = catalogue["pagePermissions"];
    // Twenty-one guarded routes, each naming a key from the vocabulary.
    EXPECT_EQ(pages.size(), 21u);
    EXPECT_EQ(pages["settings"], "CAN_MANAGE_TRUST");
    EXPECT_EQ(pages["admin/project-safe"], "CAN_EXPORT");
    for (const auto& [path, key] : pages.items())
        EXPECT_TRUE(known.contains(key.get<std::string>())) << path;

    // The envelope of a fresh call reports ok and carries the same result, so the catalogue is
    // stable across calls.
    auto envelope = commands::toEnvelope(call("permissions.catalogue"));
    EXPECT_EQ(envelope["ok"], true);
    EXPECT_EQ(envelope["result"], catalogue);
}
