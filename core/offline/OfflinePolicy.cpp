/*
 * Decides whether a record may be kept and synced offline, and whether it may be written there,
 * from one context of permissions, device trust and organisation settings. evaluateOfflineWrite()
 * runs the storage check first and adds only the CAN_EDIT test, so a write is never allowed where
 * storage is refused.
 */
#include "offline/OfflinePolicy.h"

namespace halvern::offline {

using policy::DeviceTrust;
using policy::PolicyDecision;
using policy::PolicyReason;

PolicyDecision evaluateOfflinePolicy(const OfflinePolicyContext& context)
{
    using permissions::Permission;
    // Device checks come before permissions, so a blocked device reports DeviceBlocked even for a
    // user without CAN_VIEW.
    if (context.deviceTrust == DeviceTrust::Blocked)
        return PolicyDecision::deny(PolicyReason::DeviceBlocked);
    if (context.deviceTrust == DeviceTrust::BrowserOnly)
        return PolicyDecision::deny(PolicyReason::DeviceBrowserOnly);
    if (context.deviceRequiresReauth)
        return PolicyDecision::deny(PolicyReason::DeviceRequiresReauth);
    if (!context.permissions.contains(Permission::CAN_VIEW))
        return PolicyDecision::deny(PolicyReason::MissingCanView);
    if (!context.permissions.contains(Permission::CAN_SYNC_OFFLINE))
        return PolicyDecision::deny(PolicyReason::MissingCanSyncOffline);
    if (!context.organizationOfflineEnabled)
        return PolicyDecision::deny(PolicyReason::OrgOfflineDisabled);
    if (!classificationAllowsDevice(context.classification, context.deviceTrust))
        return PolicyDecision::deny(PolicyReason::ClassificationNotAllowedOffline);
    return PolicyDecision::allow();
}

PolicyDecision evaluateOfflineWrite(const OfflinePolicyContext& context)
{
    auto stored = evaluateOfflinePolicy(context);
    if (!stored.allowed)
        return stored;
    if (!context.permissions.contains(permissions::Permission::CAN_EDIT))
        return PolicyDecision::deny(PolicyReason::MissingCanView);
    return PolicyDecision::allow();
}

} // namespace halvern::offline
