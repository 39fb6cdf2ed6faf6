/*
 * Tests the classification and device-trust vocabularies, the storage matrix between them, the
 * offline policy rules and their order, and the stricter write gate built on them. It also tests
 * the reason keys and labels a refusal carries to the user, and the policy module's matrix
 * command. Offline cases start from allowedContext, which passes every rule, and apply one lambda
 * that breaks selected rules. expectDecision then checks that allowed and reason agree. The chain
 * test fills the context from permissions::effectivePermissions, so roles and trust are exercised
 * end to end.
 */
#include "TestSupport.h"

#include "support/ModuleHarness.h"
#include "commands/CommandRegistry.h"
#include "offline/OfflinePolicy.h"
#include "permissions/PermissionCommands.h"
#include "policy/PolicyModule.h"
#include "policy/Classification.h"
#include "policy/PolicyDecision.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace halvern;
using namespace halvern::policy;
using namespace halvern::offline;
using permissions::Permission;
using permissions::PermissionSet;

TEST(Classification, TextsRoundTripAndParsingIsExact)
{
    std::set<std::string_view> texts;
    for (auto classification : DATA_CLASSIFICATIONS) {
        texts.insert(formatClassification(classification));
        EXPECT_EQ(parseClassification(formatClassification(classification)), classification);
    }
    // Exactly five texts, one per level; the set would shrink if two levels shared a text.
    EXPECT_EQ(texts, (std::set<std::string_view> {"PUBLIC", "STANDARD", "SENSITIVE", "RESTRICTED", "HIGHLY_RESTRICTED"}));
    for (auto trust : DEVICE_TRUSTS)
        EXPECT_EQ(parseDeviceTrust(formatDeviceTrust(trust)), trust);
    // The format text is the snake-case key and the label is the reading form; the two are not
    // interchangeable.
    EXPECT_EQ(formatDeviceTrust(DeviceTrust::BrowserOnly), "browser_only");
    EXPECT_EQ(deviceTrustLabel(DeviceTrust::BrowserOnly), "Browser only");
    EXPECT_EQ(classificationLabel(DataClassification::HighlyRestricted),
        "Highly restricted — cloud only, never stored offline");

    // Parsing rejects other case, spaces for underscores, a hyphen, a trailing space and an
    // unlisted word.
    for (const char* text : {"", "standard", "Standard", "HIGHLY RESTRICTED", "PUBLIC "})
        EXPECT_FALSE(parseClassification(text).has_value()) << text;
    for (const char* text : {"", "Trusted", "browser-only", "browseronly", "untrusted"})
        EXPECT_FALSE(parseDeviceTrust(text).has_value()) << text;
}

TEST(Classification, StorageMatrixByTrust)
{
    // Columns: trusted, restricted, browser_only, blocked.
    struct Row {
        DataClassification classification;
        // Indexed in the order of the columns array below.
        std::array<bool, 4> allowed;
    };
    // Public is the only level a browser-only device may hold. Sensitive and Restricted need a
    // trusted device. Highly restricted is allowed nowhere, and a blocked device holds nothing.
    const Row matrix[] = {
        {DataClassification::Public, {true, true, true, false}},
        {DataClassification::Standard, {true, true, false, false}},
        {DataClassification::Sensitive, {true, false, false, false}},
        {DataClassification::Restricted, {true, false, false, false}},
        {DataClassification::HighlyRestricted, {false, false, false, false}},
    };
    const DeviceTrust columns[] = {DeviceTrust::Trusted, DeviceTrust::Restricted, DeviceTrust::BrowserOnly, DeviceTrust::Blocked};
    for (const auto& row : matrix) {
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(classificationAllowsDevice(row.classification, columns[i]), row.allowed[i])
                << formatClassification(row.classification) << " on " << formatDeviceTrust(columns[i]);
    }
}

namespace {

// The three keys an allowed context needs. CAN_EDIT matters only to the write gate.
const PermissionSet kViewSyncEdit {Permission::CAN_VIEW, Permission::CAN_SYNC_OFFLINE, Permission::CAN_EDIT};

// A context every rule accepts; each case below breaks one or more rules.
OfflinePolicyContext allowedContext()
{
    // Fields not set here keep their defaults, which the "everything in order" case shows pass:
    // re-authentication not demanded and organisation offline enabled.
    OfflinePolicyContext context;
    context.permissions = kViewSyncEdit;
    context.deviceTrust = DeviceTrust::Trusted;
    context.classification = DataClassification::Standard;
    return context;
}

struct RuleCase {
    const char* what;
    std::function<void(OfflinePolicyContext&)> change;
    std::optional<PolicyReason> reason; // empty when allowed
};

void expectDecision(const PolicyDecision& decision, const RuleCase& c)
{
    // allowed must be the inverse of having a reason, and the reason must match exactly, empty
    // when allowed.
    EXPECT_EQ(decision.allowed, !c.reason.has_value()) << c.what;
    EXPECT_EQ(decision.reason, c.reason) << c.what;
}

} // namespace

TEST(OfflinePolicy, EachRuleRefusesWithItsReason)
{
    // Each case breaks one rule. Sensitive on a restricted device is refused while standard is
    // allowed, matching the matrix row. Dropping CAN_EDIT does not stop storage.
    const RuleCase cases[] = {
        {"everything in order", [](auto&) {}, std::nullopt},
        {"blocked device", [](auto& c) { c.deviceTrust = DeviceTrust::Blocked; }, PolicyReason::DeviceBlocked},
        {"browser-only device", [](auto& c) { c.deviceTrust = DeviceTrust::BrowserOnly; }, PolicyReason::DeviceBrowserOnly},
        {"re-authentication demanded", [](auto& c) { c.deviceRequiresReauth = true; }, PolicyReason::DeviceRequiresReauth},
        {"no CAN_VIEW", [](auto& c) { c.permissions.erase(Permission::CAN_VIEW); }, PolicyReason::MissingCanView},
        {"no CAN_SYNC_OFFLINE", [](auto& c) { c.permissions.erase(Permission::CAN_SYNC_OFFLINE); },
            PolicyReason::MissingCanSyncOffline},
        {"organisation switched offline off", [](auto& c) { c.organizationOfflineEnabled = false; },
            PolicyReason::OrgOfflineDisabled},
        {"highly restricted on a trusted device", [](auto& c) { c.classification = DataClassification::HighlyRestricted; },
            PolicyReason::ClassificationNotAllowedOffline},
        {"sensitive on a restricted device",
            [](auto& c) {
                c.deviceTrust = DeviceTrust::Restricted;
                c.classification = DataClassification::Sensitive;
            },
            PolicyReason::ClassificationNotAllowedOffline},
        {"standard on a restricted device", [](auto& c) { c.deviceTrust = DeviceTrust::Restricted; }, std::nullopt},
        {"restricted on a trusted device", [](auto& c) { c.classification = DataClassification::Restricted; }, std::nullopt},
        {"CAN_EDIT is not needed to store", [](auto& c) { c.permissions.erase(Permission::CAN_EDIT); }, std::nullopt},
    };
    for (const auto& c : cases) {
        auto context = allowedContext();
        c.change(context);
        expectDecision(evaluateOfflinePolicy(context), c);
    }
}

TEST(OfflinePolicy, FirstFailingRuleWins)
{
    // Each case also breaks every later rule, so only the order decides.
    const RuleCase cases[] = {
        {"blocked before everything",
            [](auto& c) {
                c.deviceTrust = DeviceTrust::Blocked;
                c.deviceRequiresReauth = true;
                c.permissions = {};
                c.organizationOfflineEnabled = false;
                c.classification = DataClassification::HighlyRestricted;
            },
            PolicyReason::DeviceBlocked},
        {"browser-only before any permission is looked at",
            [](auto& c) {
                c.deviceTrust = DeviceTrust::BrowserOnly;
                c.deviceRequiresReauth = true;
                c.permissions = {};
                c.organizationOfflineEnabled = false;
                c.classification = DataClassification::HighlyRestricted;
            },
            PolicyReason::DeviceBrowserOnly},
        {"re-authentication before permissions",
            [](auto& c) {
                c.deviceRequiresReauth = true;
                c.permissions = {};
                c.organizationOfflineEnabled = false;
                c.classification = DataClassification::HighlyRestricted;
            },
            PolicyReason::DeviceRequiresReauth},
        {"CAN_VIEW before CAN_SYNC_OFFLINE",
            [](auto& c) {
                // An empty set lacks both keys, and CAN_VIEW is reported first.
                c.permissions = {};
                c.organizationOfflineEnabled = false;
                c.classification = DataClassification::HighlyRestricted;
            },
            PolicyReason::MissingCanView},
        {"CAN_SYNC_OFFLINE before the organisation switch",
            [](auto& c) {
                // Holding only CAN_VIEW moves the refusal to CAN_SYNC_OFFLINE.
                c.permissions = {Permission::CAN_VIEW};
                c.organizationOfflineEnabled = false;
                c.classification = DataClassification::HighlyRestricted;
            },
            PolicyReason::MissingCanSyncOffline},
        {"organisation switch before the classification",
            [](auto& c) {
                c.organizationOfflineEnabled = false;
                c.classification = DataClassification::HighlyRestricted;
            },
            PolicyReason::OrgOfflineDisabled},
    };
    for (const auto& c : cases) {
        auto context = allowedContext();
        c.change(context);
        expectDecision(evaluateOfflinePolicy(context), c);
        // The write gate reports the storage refusal unchanged.
        expectDecision(evaluateOfflineWrite(context), c);
    }
}

TEST(OfflineWrite, NeedsCanEditAndReportsItAsTheViewReason)
{
    auto context = allowedContext();
    // The allowed context holds CAN_EDIT, so writing passes too.
    EXPECT_EQ(evaluateOfflineWrite(context), PolicyDecision::allow());

    // Trusted device, CAN_VIEW and CAN_SYNC_OFFLINE but no CAN_EDIT: storing
    // standard data is allowed, writing it is not.
    context.permissions.erase(Permission::CAN_EDIT);
    EXPECT_EQ(evaluateOfflinePolicy(context), PolicyDecision::allow());
    auto write = evaluateOfflineWrite(context);
    // The missing edit key is reported under the MissingCanView reason, and its message names
    // CAN_VIEW.
    EXPECT_EQ(write, PolicyDecision::deny(PolicyReason::MissingCanView));
    EXPECT_EQ(PolicyError {write}.message(), "Your role does not include CAN_VIEW.");

    // A storage refusal wins over the missing edit key.
    context.classification = DataClassification::HighlyRestricted;
    // The storage rules run first, so the classification refusal is reported instead.
    EXPECT_EQ(evaluateOfflineWrite(context), PolicyDecision::deny(PolicyReason::ClassificationNotAllowedOffline));
}

TEST(OfflineWrite, RolesAndTrustsThroughTheWholeChain)
{
    // The effective set of a signed-in user, as the workspace gate sees it.
    struct Case {
        std::vector<std::string> roles;
        DeviceTrust trust;
        DataClassification classification;
        std::optional<PolicyReason> store;
        std::optional<PolicyReason> write;
    };
    using enum DataClassification;
    // Viewer and platform operator lack CAN_SYNC_OFFLINE. Quantity surveyor may store but not
    // write. An admin on a restricted device keeps the offline keys, so only the classification
    // decides. The union of estimator and viewer carries the estimator's keys, and no roles at all
    // fails on CAN_VIEW.
    const Case cases[] = {
        {{"viewer"}, DeviceTrust::Trusted, Standard, PolicyReason::MissingCanSyncOffline, PolicyReason::MissingCanSyncOffline},
        {{"platform-operator"}, DeviceTrust::Trusted, Public, PolicyReason::MissingCanSyncOffline,
            PolicyReason::MissingCanSyncOffline},
        {{"quantity_surveyor"}, DeviceTrust::Trusted, Standard, std::nullopt, PolicyReason::MissingCanView},
        {{"owner"}, DeviceTrust::BrowserOnly, Public, PolicyReason::DeviceBrowserOnly, PolicyReason::DeviceBrowserOnly},
        {{"owner"}, DeviceTrust::Blocked, Public, PolicyReason::DeviceBlocked, PolicyReason::DeviceBlocked},
        {{"admin"}, DeviceTrust::Restricted, Standard, std::nullopt, std::nullopt},
        {{"admin"}, DeviceTrust::Restricted, Sensitive, PolicyReason::ClassificationNotAllowedOffline,
            PolicyReason::ClassificationNotAllowedOffline},
        {{"tradie"}, DeviceTrust::Trusted, Restricted, std::nullopt, std::nullopt},
        {{"estimator", "viewer"}, DeviceTrust::Trusted, Standard, std::nullopt, std::nullopt},
        {{}, DeviceTrust::Trusted, Public, PolicyReason::MissingCanView, PolicyReason::MissingCanView},
    };
    for (const auto& c : cases) {
        OfflinePolicyContext context;
        // The set is already narrowed by trust. The owner on a browser-only device still gets
        // DeviceBrowserOnly rather than a missing key, because trust rules run before permission
        // rules.
        context.permissions = permissions::effectivePermissions(c.roles, c.trust);
        context.deviceTrust = c.trust;
        context.classification = c.classification;
        std::string what = ::testing::PrintToString(c.roles) + " on " + std::string(formatDeviceTrust(c.trust)) + " with "
            + std::string(formatClassification(c.classification));
        EXPECT_EQ(evaluateOfflinePolicy(context).reason, c.store) << what;
        EXPECT_EQ(evaluateOfflineWrite(context).reason, c.write) << what;
    }
}

TEST(PolicyDecision, ReasonsCrossTheBridgeAsKeysAndReachTheUserAsLabels)
{
    std::set<std::string_view> keys;
    std::set<std::string_view> labels;
    // Each entry must parse back from its key, give its label as the message and carry its key
    // behind "policy." as the Error reason.
    for (const auto& entry : POLICY_REASON_LABELS) {
        keys.insert(entry.key);
        labels.insert(entry.label);
        EXPECT_EQ(parsePolicyReason(entry.key), entry.reason);
        EXPECT_EQ(PolicyError::denied(entry.reason).message(), entry.label);
        // As an Error the refusal keeps its reason, so the page can tell them apart.
        EXPECT_EQ(PolicyError::denied(entry.reason).toError().reason, "policy." + std::string(entry.key));
    }
    // Seven distinct keys and seven distinct labels, one per reason, so no two refusals read
    // alike.
    EXPECT_EQ(keys.size(), 7u);
    EXPECT_EQ(labels.size(), 7u);
    // "denied" is only the fallback text of a refusal without a reason; it is not a parseable
    // reason.
    EXPECT_FALSE(parsePolicyReason("denied").has_value());

    EXPECT_EQ(policyReasonLabel(PolicyReason::DeviceBrowserOnly), "Browser-only devices cannot store data offline.");
    EXPECT_EQ(policyReasonLabel(PolicyReason::ClassificationNotAllowedOffline),
        "This data classification is not permitted on this device.");

    // An allowed decision serialises its reason as null; a refusal serialises the snake-case key.
    EXPECT_EQ(toJson(PolicyDecision::allow()).dump(), R"({"allowed":true,"reason":null})");
    EXPECT_EQ(toJson(PolicyDecision::deny(PolicyReason::OrgOfflineDisabled)).dump(),
        R"({"allowed":false,"reason":"org_offline_disabled"})");

    // A refusal without a reason still reads as a refusal.
    PolicyError bare {PolicyDecision {false, std::nullopt}};
    EXPECT_EQ(bare.message(), "Denied");
    EXPECT_EQ(bare.toError().reason, "policy.denied");
    auto error = PolicyError::denied(PolicyReason::DeviceBlocked).toError();
    // Policy refusals share the Permission error code with the permission guard.
    EXPECT_EQ(error.code, ErrorCode::Permission);
    EXPECT_EQ(error.message, "This device is blocked by an administrator.");
    EXPECT_EQ(error.reason, "policy.device_blocked");
}

TEST(PolicyBridge, ClassificationMatrixIsOneRowPerLevel)
{
    // A harness with only the policy module loaded.
    halvern::test::ModuleHarness harness {{policy::module()}};
    auto answer = harness.call("policy.classificationMatrix");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // Compared as dumped text, so row order, field order and the trust column names are fixed. The
    // rows repeat the storage matrix tested above.
    EXPECT_EQ(answer.value().dump(),
        R"([{"classification":"PUBLIC","trusted":true,"restricted":true,"browser_only":true,"blocked":false},)"
        R"({"classification":"STANDARD","trusted":true,"restricted":true,"browser_only":false,"blocked":false},)"
        R"({"classification":"SENSITIVE","trusted":true,"restricted":false,"browser_only":false,"blocked":false},)"
        R"({"classification":"RESTRICTED","trusted":true,"restricted":false,"browser_only":false,"blocked":false},)"
        R"({"classification":"HIGHLY_RESTRICTED","trusted":false,"restricted":false,"browser_only":false,"blocked":false}])");
}
