#pragma once

// What the routes of the sync API share: the small readers and checks of
// requests, and the steps of SyncApi::Impl. Kept out of SyncApi.h.
#include "server/sync/SyncApi.h"

#include "permissions/Permissions.h"
#include "server/identity/Crypto.h"
#include "sync/Checksum.h"
#include "records/RecordKind.h"
#include "sync/ScopeCheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <set>
#include <variant>
namespace halvern::server {

namespace sync_api_detail {

constexpr std::size_t kMaxIdLength = 200;
constexpr std::size_t kMaxTextLength = 200;
constexpr std::size_t kMaxEventsPage = 500;
constexpr std::size_t kDefaultEventsPage = 200;
constexpr std::size_t kMinOperationIdLength = 8;
constexpr std::string_view kNumberingConfigurationType = "numbering_configuration";

constexpr int kDefaultSeqLength = 6;

inline bool hasRole(const std::vector<std::string>& roles, std::string_view role)
{
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

inline bool isAdmin(const Caller& caller) { return hasRole(caller.roles, "owner") || hasRole(caller.roles, "admin"); }

inline bool isStaff(const Caller& caller)
{
    return std::any_of(permissions::STAFF_ROLES.begin(), permissions::STAFF_ROLES.end(),
        [&](std::string_view role) { return hasRole(caller.roles, role); });
}

inline policy::DeviceTrust policyTrust(sync::TrustLevel level)
{
    switch (level) {
    case sync::TrustLevel::Trusted:
        return policy::DeviceTrust::Trusted;
    case sync::TrustLevel::Restricted:
        return policy::DeviceTrust::Restricted;
    case sync::TrustLevel::BrowserOnly:
        return policy::DeviceTrust::BrowserOnly;
    case sync::TrustLevel::Blocked:
        break;
    }
    return policy::DeviceTrust::Blocked;
}

// What the caller's roles allow on this device, by the permission tables.
inline permissions::PermissionSet effectivePermissions(const Caller& caller, sync::TrustLevel trust)
{
    return permissions::applyDeviceTrustPolicy(permissions::permissionsForRoles(caller.roles), policyTrust(trust));
}

inline std::optional<std::string> textField(const Json& body, const char* key)
{
    auto found = body.find(key);
    if (found == body.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

inline std::string trimmed(std::string value)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
    value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
    return value;
}

// A whole number query parameter, or the fallback when absent; nullopt when
// it is present but not a whole number from 0 up.
inline std::optional<std::int64_t> wholeParameter(const std::map<std::string, std::string>& query, const char* name,
    std::int64_t fallback)
{
    auto found = query.find(name);
    if (found == query.end() || found->second.empty())
        return fallback;
    std::int64_t value = 0;
    const auto& text = found->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

inline std::size_t clampLimit(std::int64_t value, std::size_t most)
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(value, 1, static_cast<std::int64_t>(most)));
}

// One envelope as read from a push body; every field checked for its type.
inline Result<sync::SyncOperationEnvelope> readEnvelope(const Json& json)
{
    if (!json.is_object())
        return Error::invalidArgument("Each operation must be a JSON object");
    sync::SyncOperationEnvelope env;
    auto text = [&](const char* key, std::string& into) -> Result<void> {
        auto value = textField(json, key);
        if (!value || value->size() > kMaxIdLength)
            return Error::invalidArgument(fmt::format("{} must be a text of at most {} characters", key, kMaxIdLength));
        into = std::move(*value);
        return {};
    };
    HALVERN_TRY(text("operation_id", env.operationId));
    HALVERN_TRY(text("organization_id", env.organizationId));
    HALVERN_TRY(text("user_id", env.userId));
    HALVERN_TRY(text("device_id", env.deviceId));
    HALVERN_TRY(text("entity_type", env.entityType));
    HALVERN_TRY(text("entity_id", env.entityId));
    HALVERN_TRY(text("checksum", env.checksum));
    if (env.entityType.empty() || env.entityId.empty())
        return Error::invalidArgument("entity_type and entity_id must not be empty");
    auto version = json.find("entity_version");
    if (version == json.end() || !version->is_number_integer() || version->get<std::int64_t>() < 0)
        return Error::invalidArgument("entity_version must be a whole number from 0 up");
    env.entityVersion = version->get<std::int64_t>();
    auto operation = sync::kSyncOperationKeys.find(textField(json, "operation_type").value_or(""));
    if (!operation)
        return Error::invalidArgument("operation_type must be CREATE, UPDATE or DELETE");
    env.operationType = *operation;
    auto when = Timestamp::parse(textField(json, "timestamp").value_or(""));
    if (!when)
        return Error::invalidArgument("timestamp must be an ISO-8601 time with a zone");
    env.timestamp = *when;
    auto payload = json.find("payload");
    if (payload != json.end() && !payload->is_null() && !payload->is_object())
        return Error::invalidArgument("payload must be an object or null");
    env.payload = payload == json.end() ? Json(nullptr) : *payload;
    return env;
}

// The fields two versions of a record disagree on: the fields of their
// `data`, and the record's own top-level fields (name, projectId, archived,
// deleted, ...) apart from the bookkeeping that changes with every save.
inline std::vector<std::string> fieldDifferences(const Json& local, const Json& server)
{
    // `id` included: beside its business id a record may carry the row id
    // of the device that sent it, which differs on every device and says
    // nothing about the record.
    static const std::set<std::string> kBookkeeping {"id", "version", "syncVersion", "updatedAt", "updated_at",
        "createdAt", "created_at", "data"};
    static const Json kEmpty = Json::object();
    std::vector<std::string> fields;
    auto add = [&](const std::string& name) {
        if (std::find(fields.begin(), fields.end(), name) == fields.end())
            fields.push_back(name);
    };
    auto compare = [&](const Json& a, const Json& b, bool skipBookkeeping) {
        const Json& left = a.is_object() ? a : kEmpty;
        const Json& right = b.is_object() ? b : kEmpty;
        for (const auto& [key, value] : left.items()) {
            if (skipBookkeeping && kBookkeeping.count(key))
                continue;
            auto other = right.find(key);
            if (other == right.end() || *other != value)
                add(key);
        }
        for (const auto& [key, value] : right.items()) {
            if (skipBookkeeping && kBookkeeping.count(key))
                continue;
            if (!left.contains(key))
                add(key);
        }
    };
    static const Json kNull;
    auto dataOf = [](const Json& payload) -> const Json& {
        if (payload.is_object()) {
            auto found = payload.find("data");
            if (found != payload.end())
                return *found;
        }
        return kNull;
    };
    compare(dataOf(local), dataOf(server), false);
    compare(local, server, true);
    return fields;
}

// The payload as the platform keeps it: a device's own row id (an `id`
// other than the record's id) is dropped, so it never reaches another
// device or a comparison.
inline Json withoutDeviceRowId(Json payload, const std::string& entityId)
{
    if (payload.is_object()) {
        auto id = payload.find("id");
        if (id != payload.end() && !(id->is_string() && id->get_ref<const std::string&>() == entityId))
            payload.erase(id);
    }
    return payload;
}

// A record marked private still has to lie within its author's reach: one
// that names a project, a supplier or a client must be one the author could
// write without the mark. Only a record that names nothing (a personal
// note) is private by the mark alone.
inline bool privateWithinReach(const sync::PulledOperation& op, const std::vector<std::string>& scopes,
    const std::string& userId, const std::vector<std::string>& roles)
{
    if (sync::scopeForOp(op).tier != sync::ScopeTier::Private)
        return true;
    sync::PulledOperation plain = op;
    if (plain.payload.is_object() && plain.payload.contains("data") && plain.payload["data"].is_object())
        plain.payload["data"].erase("visibility");
    auto scope = sync::scopeForOp(plain);
    if (scope.tier == sync::ScopeTier::Tenant && !scope.projectId)
        return true;
    return sync::mayStoreOp(plain, scopes, userId, roles);
}

inline std::string padded(std::int64_t seq, int width)
{
    auto digits = std::to_string(seq);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

inline Reply storeFailure(const logging::Logger& log, const Error& error, std::string_view what)
{
    log.error("sync store failed", {{"operation", std::string(what)}, {"error", error.message}});
    return internalError();
}

} // namespace sync_api_detail

namespace sad = sync_api_detail;

// The steps the routes share, kept out of the header.
struct SyncApi::Impl {
    SyncApi& api;

    Timestamp now() const { return api.m_clock.now(); }

    Result<void> record(const Caller& caller, std::string type, std::string deviceId,
        std::optional<std::string> entityType, std::optional<std::string> entityId, Json details)
    {
        sync::ServerSyncEvent event;
        event.eventType = std::move(type);
        event.organizationId = caller.tenantId;
        event.userId = caller.userId;
        event.deviceId = std::move(deviceId);
        event.entityType = std::move(entityType);
        event.entityId = std::move(entityId);
        event.details = std::move(details);
        event.createdAt = now();
        return api.m_store.appendEvent(event);
    }

    // The caller's device, refused (403) unless the caller registered it in
    // this tenant and it is neither blocked nor cut off.
    Result<sync::ServerDevice> usableDevice(const Caller& caller)
    {
        if (!caller.deviceId || caller.deviceId->empty())
            return Error::permission("The x-device-id header is required");
        auto device = HALVERN_TRY(api.m_store.deviceById(*caller.deviceId));
        if (!device || device->organizationId != caller.tenantId)
            return Error::permission("This device is not registered in this workspace; register it first");
        // A device speaks for the user who registered it last, so that nobody
        // borrows the trust of someone else's device.
        if (device->userId != caller.userId)
            return Error::permission("This device is registered to another user; register it first");
        if (device->trustLevel == sync::TrustLevel::Blocked)
            return Error::permission("This device is blocked");
        if (device->status == sync::DeviceStatus::Revoked)
            return Error::permission("This device's authorization has been revoked");
        if (device->status == sync::DeviceStatus::Suspended)
            return Error::permission("This device is suspended");
        return std::move(*device);
    }

    // Binds the caller's sign-in to the device. A sign-in new to the device
    // is the fresh sign-in a forced re-authentication asked for.
    Result<void> bindSession(const Caller& caller, sync::ServerDevice& device)
    {
        if (!caller.sessionId)
            return {};
        bool fresh = HALVERN_TRY(api.m_identity.bindDeviceSession(caller.tenantId, device.deviceId, *caller.sessionId));
        if (fresh)
            device.requiresReauth = false;
        return {};
    }

    // Marks the device as syncing now and binds the caller's sign-in to it.
    Result<void> touchDevice(const Caller& caller, sync::ServerDevice device)
    {
        device.lastSeen = now();
        device.lastSync = device.lastSeen;
        HALVERN_TRY(bindSession(caller, device));
        return api.m_store.putDevice(device);
    }

    std::vector<std::string> grantedScopes(const Caller& caller, const std::vector<SyncGrant>& grants)
    {
        if (sad::isStaff(caller))
            return {"TENANT:*"};
        std::vector<std::string> scopes;
        for (const auto& grant : grants)
            scopes.push_back(grant.scope());
        return scopes;
    }

    // The scopes the caller may write: their grants with write access.
    std::vector<std::string> writeScopes(const Caller& caller, const std::vector<SyncGrant>& grants)
    {
        if (sad::isStaff(caller))
            return {"TENANT:*"};
        std::vector<std::string> scopes;
        for (const auto& grant : grants) {
            if (grant.access == "write")
                scopes.push_back(grant.scope());
        }
        return scopes;
    }

    // Whether the caller may write this record: it must be one they could
    // hold under their write grants, both as it stands and as it would be,
    // so that nobody changes (or moves into their reach) a record outside
    // their scope.
    static bool mayWrite(const Caller& caller, const std::string& entityType, const std::string& entityId,
        const Json& payload, const std::optional<EntityState>& current, const std::vector<std::string>& scopes)
    {
        sync::PulledOperation op;
        op.entityType = entityType;
        op.entityId = entityId;
        op.payload = payload;
        op.userId = caller.userId;
        if (!sync::mayStoreOp(op, scopes, caller.userId, caller.roles)
            || !sad::privateWithinReach(op, scopes, caller.userId, caller.roles))
            return false;
        if (!current)
            return true;
        op.payload = current->payload;
        op.userId = current->updatedBy;
        return sync::mayStoreOp(op, scopes, caller.userId, caller.roles);
    }

    // Why the caller may not write `payload` as the record's next state from
    // this device (a deletion when `deleting`), or nothing when they may:
    // the same checks for a push and for a conflict's resolution. The
    // device's trust narrows the roles' permissions; the caller's write
    // grants must cover the record as it stands and as it would be; the
    // kind's own rules hold whatever the client checked.
    std::optional<std::string> writeRefusal(const Caller& caller, const sync::ServerDevice& device,
        const std::string& entityType, const std::string& entityId, const Json& payload, bool deleting,
        const std::optional<EntityState>& current, const std::vector<std::string>& scopes)
    {
        auto permitted = sad::effectivePermissions(caller, device.trustLevel);
        if (!permitted.contains(permissions::Permission::CAN_EDIT))
            return "forbidden";
        if (!mayWrite(caller, entityType, entityId, payload, current, scopes))
            return "forbidden";
        const auto* kind = api.m_kinds.find(entityType);
        if (!kind)
            return fmt::format("\"{}\" is not a kind of record", entityType);
        if (!deleting) {
            auto ruled = records::checkWriteRules(*kind, current ? &current->payload : nullptr, payload, permitted);
            if (!ruled)
                return ruled.error().message;
        }
        return std::nullopt;
    }

    // The caller's usable device as a reply: the device, or the refusal.
    std::variant<sync::ServerDevice, Reply> deviceOrRefusal(const Caller& caller, std::string_view what)
    {
        auto device = usableDevice(caller);
        if (device)
            return std::move(*device);
        if (device.error().code != ErrorCode::Permission)
            return sad::storeFailure(api.m_log, device.error(), what);
        return forbidden(device.error().message);
    }

    // Decides one envelope in its own transaction (SyncPush.cpp).
    Result<sync::ServerPushResultItem> decide(const Caller& caller, const sync::SyncOperationEnvelope& env,
        const sync::ServerDevice& device, const std::vector<std::string>& writeScopes);
};

} // namespace halvern::server
