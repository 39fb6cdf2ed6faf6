// Devices: registration and the administrators' actions.
#include "server/sync/SyncApiImpl.h"

#include <fmt/format.h>

namespace halvern::server {

Reply SyncApi::registerDevice(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    // The id is trimmed before the length check, so surrounding spaces neither count nor get
    // stored.
    auto deviceId = sad::trimmed(sad::textField(request.body, "device_id").value_or(""));
    if (deviceId.empty() || deviceId.size() > sad::kMaxIdLength)
        return badRequest(fmt::format("device_id is required (at most {} characters)", sad::kMaxIdLength));
    // fields and names run in parallel, fields[0] being hostname through fields[4]
    // desktop_version; the device is filled in below by these indexes.
    std::string fields[5];
    const char* names[5] = {"hostname", "device_name", "os", "platform", "desktop_version"};
    for (int i = 0; i < 5; ++i) {
        auto value = request.body.find(names[i]);
        // An absent or null field becomes empty; a number or object is refused rather than
        // converted.
        if (value != request.body.end() && !value->is_null() && !value->is_string())
            return badRequest(fmt::format("{} must be a text", names[i]));
        fields[i] = sad::trimmed(sad::textField(request.body, names[i]).value_or(""));
        if (fields[i].size() > sad::kMaxTextLength)
            return badRequest(fmt::format("{} must be at most {} characters", names[i], sad::kMaxTextLength));
    }

    std::optional<Reply> refusal;
    sync::ServerDevice device;
    auto done = m_store.transact([&]() -> Result<void> {
        // Device ids are looked up without the tenant, so an id already held by another
        // organization is refused instead of being shared.
        auto existing = HALVERN_TRY(m_store.deviceById(deviceId));
        if (existing && existing->organizationId != caller.tenantId) {
            refusal = forbidden("This device is registered to another organization");
            return {};
        }
        // New devices are trusted when an owner or admin registers them and
        // restricted otherwise. A device that changes hands within the
        // workspace starts over, so that taking over someone's trusted
        // device id gains nothing; re-registering keeps trust and status.
        bool fresh = !existing || existing->userId != caller.userId;
        if (fresh) {
            device = sync::ServerDevice {};
            device.deviceId = deviceId;
            device.organizationId = caller.tenantId;
            device.userId = caller.userId;
            device.trustLevel = sad::isAdmin(caller) ? sync::TrustLevel::Trusted : sync::TrustLevel::Restricted;
            device.status = sync::DeviceStatus::Active;
            if (existing) {
                // A blocked or revoked device stays so, whoever signs in on it.
                if (existing->trustLevel == sync::TrustLevel::Blocked)
                    device.trustLevel = existing->trustLevel;
                device.status = existing->status;
            }
        } else {
            // The same user re-registering keeps the stored record; only the descriptive fields
            // and lastSeen below are refreshed.
            device = *existing;
        }
        device.hostname = fields[0];
        // The name falls back to the hostname and then to the device id, e.g. no device_name and
        // hostname lab-7 give lab-7.
        device.deviceName = fields[1].empty() ? (fields[0].empty() ? deviceId : fields[0]) : fields[1];
        device.os = fields[2];
        device.platform = fields[3];
        device.desktopVersion = fields[4];
        device.lastSeen = impl.now();
        // Only an active device that is not blocked is bound to the caller's session; the device
        // is stored either way.
        if (device.status == sync::DeviceStatus::Active && device.trustLevel != sync::TrustLevel::Blocked)
            HALVERN_TRY(impl.bindSession(caller, device));
        HALVERN_TRY(m_store.putDevice(device));
        return impl.record(caller, fresh ? "device.registered" : "device.updated", deviceId, std::nullopt,
            std::nullopt, Json {{"trust_level", sync::kTrustLevelKeys.key(device.trustLevel)}});
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "device registration");
    if (refusal)
        return std::move(*refusal);
    return ok(Json {{"device", device.toJson()}});
}

Reply SyncApi::listDevices(const Caller& caller, const ApiRequest&)
{
    std::optional<std::string> userId;
    // Owners and admins pass no user filter and get every device of the workspace; others get only
    // their own.
    if (!sad::isAdmin(caller))
        userId = caller.userId;
    auto list = m_store.devices(caller.tenantId, userId);
    if (!list)
        return sad::storeFailure(m_log, list.error(), "devices");
    Json devices = Json::array();
    for (const auto& device : *list)
        devices.push_back(device.toJson());
    return ok(Json {{"devices", std::move(devices)}});
}

Reply SyncApi::deviceAction(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    const auto& deviceId = request.params.at(0);
    const auto& action = request.params.at(1);
    static const std::set<std::string> kActions {"approve", "block", "rename", "trust", "force-reauth",
        "revoke-tokens", "wipe-authorization"};
    // Unknown actions are rejected before the admin check, so a non-admin gets 404 for them and
    // 403 for known ones.
    if (!kActions.count(action))
        return notFound("Unknown device action: " + action);
    if (!sad::isAdmin(caller))
        return forbidden("Only an owner or admin of this workspace can manage devices");

    std::optional<Reply> refusal;
    sync::ServerDevice device;
    Json details = Json::object();
    auto done = m_store.transact([&]() -> Result<void> {
        auto found = HALVERN_TRY(m_store.deviceById(deviceId));
        // A device of another organization gets the same reply as a missing id.
        if (!found || found->organizationId != caller.tenantId) {
            refusal = notFound("No such device");
            return {};
        }
        device = *found;
        // Approve also reactivates the device, including one whose status was set to Revoked.
        if (action == "approve") {
            device.trustLevel = sync::TrustLevel::Trusted;
            device.status = sync::DeviceStatus::Active;
        } else if (action == "block") {
            device.trustLevel = sync::TrustLevel::Blocked;
        } else if (action == "rename") {
            auto name = sad::trimmed(sad::textField(request.body, "device_name").value_or(""));
            if (name.empty() || name.size() > sad::kMaxTextLength) {
                refusal = badRequest(fmt::format("Enter a device name of at most {} characters", sad::kMaxTextLength));
                return {};
            }
            device.deviceName = name;
            details["device_name"] = name;
        } else if (action == "trust") {
            auto level = sync::kTrustLevelKeys.find(sad::textField(request.body, "trust_level").value_or(""));
            if (!level) {
                refusal = badRequest("trust_level must be TRUSTED, RESTRICTED, BROWSER_ONLY or BLOCKED");
                return {};
            }
            device.trustLevel = *level;
            details["trust_level"] = sync::kTrustLevelKeys.key(*level);
        } else if (action == "force-reauth") {
            device.requiresReauth = true;
        } else {
            auto revoked = HALVERN_TRY(m_identity.revokeDeviceSessions(caller.tenantId, deviceId));
            details["revoked_tokens"] = revoked;
            if (action == "wipe-authorization")
                device.status = sync::DeviceStatus::Revoked;
        }
        // Blocking a device ends the sign-ins made on it: their refresh
        // families are revoked, so neither they nor their access tokens (see
        // the `did` claim) open anything again, whichever device id they
        // would register next. A sign-in that named no device at sign-in is
        // tied to none and only loses this device.
        if (device.trustLevel == sync::TrustLevel::Blocked && found->trustLevel != sync::TrustLevel::Blocked) {
            auto ended = HALVERN_TRY(m_identity.revokeSignInsMadeOn(caller.tenantId, deviceId));
            details["revoked_tokens"] = ended;
        }
        HALVERN_TRY(m_store.putDevice(device));
        // The audit event is named after the action, e.g. device.force-reauth.
        return impl.record(caller, "device." + action, deviceId, std::nullopt, std::nullopt, details);
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "device action");
    if (refusal)
        return std::move(*refusal);
    // Logged only once the transaction succeeded and no refusal was set.
    m_log.info("device action", {{"device", deviceId}, {"action", action}});
    return ok(Json {{"device", device.toJson()}});
}

} // namespace halvern::server
