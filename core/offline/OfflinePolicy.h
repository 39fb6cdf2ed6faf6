#pragma once

// The offline policy joins the two lower areas: the permission sets of
// permissions/ and the vocabulary of policy/ (classifications, device trust,
// decisions). It lives in an area of its own so that neither of them
// depends on the other in both directions.

#include "permissions/Permissions.h"
#include "policy/Classification.h"
#include "policy/PolicyDecision.h"

namespace halvern::offline {

// What the offline policy looks at. The defaults are those of the workspace's
// write gate: no re-authentication demanded and offline access enabled for the
// organisation; the offline policies screen passes the platform's values.
struct OfflinePolicyContext {
    permissions::PermissionSet permissions;
    policy::DeviceTrust deviceTrust = policy::DeviceTrust::Trusted;
    bool deviceRequiresReauth = false;
    bool organizationOfflineEnabled = true;
    policy::DataClassification classification = policy::DataClassification::Standard;
};

// May data of this classification be stored and synced on this device? The
// rules are checked in a fixed order and the first that fails gives the
// reason: device blocked, browser-only device, re-authentication demanded,
// CAN_VIEW missing, CAN_SYNC_OFFLINE missing, offline disabled for the
// organisation, classification not allowed at this trust.
policy::PolicyDecision evaluateOfflinePolicy(const OfflinePolicyContext& context);

// May the user write such data locally? The offline policy's refusal when it
// refuses; otherwise a user without CAN_EDIT is refused with the
// `missing_can_view` reason, so every permission refusal reads the same.
policy::PolicyDecision evaluateOfflineWrite(const OfflinePolicyContext& context);

} // namespace halvern::offline
