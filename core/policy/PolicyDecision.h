#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::policy {

// Why the offline policy, a write gate or a permission assertion refused.
enum class PolicyReason {
    DeviceBlocked,
    DeviceBrowserOnly,
    DeviceRequiresReauth,
    MissingCanView,
    MissingCanSyncOffline,
    OrgOfflineDisabled,
    ClassificationNotAllowedOffline,
};

struct PolicyReasonLabel {
    PolicyReason reason;
    std::string_view key;   // the reason as it crosses the bridge: "device_blocked"
    std::string_view label; // the text the user reads
};

// Every reason with its key and user-facing text, in declaration order.
inline constexpr std::array<PolicyReasonLabel, 7> POLICY_REASON_LABELS {{
    {PolicyReason::DeviceBlocked, "device_blocked", "This device is blocked by an administrator."},
    {PolicyReason::DeviceBrowserOnly, "device_browser_only", "Browser-only devices cannot store data offline."},
    {PolicyReason::DeviceRequiresReauth, "device_requires_reauth",
        "An administrator requires re-authentication on this device."},
    {PolicyReason::MissingCanView, "missing_can_view", "Your role does not include CAN_VIEW."},
    {PolicyReason::MissingCanSyncOffline, "missing_can_sync_offline", "Your role does not include CAN_SYNC_OFFLINE."},
    {PolicyReason::OrgOfflineDisabled, "org_offline_disabled", "Your organisation has disabled offline access."},
    {PolicyReason::ClassificationNotAllowedOffline, "classification_not_allowed_offline",
        "This data classification is not permitted on this device."},
}};

std::string_view policyReasonKey(PolicyReason reason);
std::string_view policyReasonLabel(PolicyReason reason);
std::optional<PolicyReason> parsePolicyReason(std::string_view key);

// The outcome of a policy check: allowed, or refused with a reason.
struct PolicyDecision {
    bool allowed = true;
    std::optional<PolicyReason> reason; // empty when allowed

    static PolicyDecision allow() { return {}; }
    static PolicyDecision deny(PolicyReason reason) { return {false, reason}; }

    bool operator==(const PolicyDecision&) const = default;
};

// {"allowed": bool, "reason": key or null}.
Json toJson(const PolicyDecision& decision);

// A refusal by a write gate or a permission assertion. It is a value, not an
// exception: services return it through Result like every expected failure
// (toError), and callers that need the reason itself keep the PolicyError.
// There is deliberately no exception type, because the command registry turns
// exceptions into `failed` and the user would lose the refusal's text and code.
struct PolicyError {
    PolicyDecision decision;

    // The reason's label, or "Denied" for a refusal without a reason.
    std::string message() const;
    // "policy." and the reason's key ("policy.device_blocked"), or
    // "policy.denied" for a refusal without a reason.
    std::string reasonKey() const;
    // A `permission` Error whose message is message() and whose reason is
    // reasonKey(), so the page can tell a blocked device from a missing permission.
    Error toError() const;

    static PolicyError denied(PolicyReason reason) { return {PolicyDecision::deny(reason)}; }
};

} // namespace halvern::policy
