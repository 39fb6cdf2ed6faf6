#include "server/sync/SyncApi.h"

#include "permissions/Permissions.h"
#include "server/identity/Crypto.h"
#include "sync/Checksum.h"
#include "sync/ConflictLevels.h"
#include "sync/ScopeCheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <set>

namespace halvern::server {

namespace sync_api_detail {

constexpr std::size_t kMaxIdLength = 200;
constexpr std::size_t kMaxTextLength = 200;
constexpr std::size_t kMaxEventsPage = 500;
constexpr std::size_t kDefaultEventsPage = 200;
constexpr std::size_t kMinOperationIdLength = 8;
constexpr std::string_view kNumberingConfigurationType = "numbering_configuration";

// The scheme of each numbered record type, its default format, and where a
// record of that type carries its number: projects in their top-level
// `code`, the others in a field of their `data`.
struct NumberingScheme {
    std::string_view scheme;
    std::string_view prefix;
    bool yearly;
    std::string_view numberField;
};

constexpr std::array<NumberingScheme, 12> kSchemes {{
    {"project", "PRJ", false, "code"},
    {"purchase_order", "PO", true, "poNumber"},
    {"rfq", "RFQ", true, "rfqNumber"},
    {"variation", "VAR", true, "variationNumber"},
    {"contract", "CON", true, "contractNumber"},
    {"invoice", "INV", true, "invoiceNumber"},
    {"progress_claim", "CLM", true, "claimNumber"},
    {"diary_entry", "D", true, "entryNumber"},
    {"estimate", "EST", true, "estimateNumber"},
    {"commitment", "COM", true, "commitmentNumber"},
    {"timesheet", "TS", true, "timesheetNumber"},
    {"defect", "DEF", true, "defectNumber"},
}};
constexpr int kDefaultSeqLength = 6;

const NumberingScheme* schemeOf(std::string_view scheme)
{
    for (const auto& known : kSchemes) {
        if (known.scheme == scheme)
            return &known;
    }
    return nullptr;
}

bool hasRole(const std::vector<std::string>& roles, std::string_view role)
{
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool isAdmin(const Caller& caller) { return hasRole(caller.roles, "owner") || hasRole(caller.roles, "admin"); }

bool isStaff(const Caller& caller)
{
    return std::any_of(permissions::STAFF_ROLES.begin(), permissions::STAFF_ROLES.end(),
        [&](std::string_view role) { return hasRole(caller.roles, role); });
}

policy::DeviceTrust policyTrust(sync::TrustLevel level)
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
permissions::PermissionSet effectivePermissions(const Caller& caller, sync::TrustLevel trust)
{
    return permissions::applyDeviceTrustPolicy(permissions::permissionsForRoles(caller.roles), policyTrust(trust));
}

std::optional<std::string> textField(const Json& body, const char* key)
{
    auto found = body.find(key);
    if (found == body.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::string trimmed(std::string value)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
    value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
    return value;
}

// A whole number query parameter, or the fallback when absent; nullopt when
// it is present but not a whole number from 0 up.
std::optional<std::int64_t> wholeParameter(const std::map<std::string, std::string>& query, const char* name,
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

std::size_t clampLimit(std::int64_t value, std::size_t most)
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(value, 1, static_cast<std::int64_t>(most)));
}

// One envelope as read from a push body; every field checked for its type.
Result<sync::SyncOperationEnvelope> readEnvelope(const Json& json)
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
std::vector<std::string> fieldDifferences(const Json& local, const Json& server)
{
    static const std::set<std::string> kBookkeeping {"version", "syncVersion", "updatedAt", "updated_at", "createdAt",
        "created_at", "data"};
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

bool provisional(const Json& payload)
{
    if (!payload.is_object())
        return false;
    if (payload.value("numberProvisional", Json(false)) == true)
        return true;
    auto data = payload.find("data");
    return data != payload.end() && data->is_object() && data->value("numberProvisional", Json(false)) == true;
}

// The payload with the platform's number in place of the provisional one.
Json stampNumber(Json payload, const NumberingScheme& scheme, const std::string& number)
{
    bool topLevel = scheme.scheme == "project";
    Json& holder = topLevel ? payload : payload["data"];
    if (!holder.is_object())
        holder = Json::object();
    std::string field(scheme.numberField);
    Json previous = holder.value(field, Json());
    holder[field] = number;
    holder["numberProvisional"] = false;
    if (payload.contains("numberProvisional"))
        payload["numberProvisional"] = false;
    // A record named after its provisional number is renamed with it.
    if (previous.is_string() && payload.value("name", Json()) == previous)
        payload["name"] = number;
    return payload;
}

std::string padded(std::int64_t seq, int width)
{
    auto digits = std::to_string(seq);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

Reply storeFailure(const logging::Logger& log, const Error& error, std::string_view what)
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
    static bool mayWrite(const Caller& caller, const sync::SyncOperationEnvelope& env,
        const std::optional<EntityState>& current, const std::vector<std::string>& scopes)
    {
        sync::PulledOperation op;
        op.entityType = env.entityType;
        op.entityId = env.entityId;
        op.payload = env.payload;
        op.userId = caller.userId;
        if (!sync::mayStoreOp(op, scopes, caller.userId, caller.roles))
            return false;
        if (!current)
            return true;
        op.payload = current->payload;
        op.userId = current->updatedBy;
        return sync::mayStoreOp(op, scopes, caller.userId, caller.roles);
    }

    // Decides one envelope in its own transaction.
    Result<sync::ServerPushResultItem> decide(const Caller& caller, const sync::SyncOperationEnvelope& env,
        const sync::ServerDevice& device, const std::vector<std::string>& writeScopes)
    {
        sync::ServerPushResultItem item;
        item.operationId = env.operationId;
        item.entityType = env.entityType;
        item.entityId = env.entityId;
        auto& store = api.m_store;
        HALVERN_TRY(store.transact([&]() -> Result<void> {
            auto reject = [&](std::string reason, std::int64_t version) -> Result<void> {
                item.status = sync::PushStatus::Rejected;
                item.reason = reason;
                item.serverVersion = version;
                return record(caller, "push.rejected", env.deviceId, env.entityType, env.entityId,
                    Json {{"operation_id", env.operationId}, {"reason", reason}});
            };

            // Applied at most once, however often it is sent.
            if (auto logged = HALVERN_TRY(store.operationById(caller.tenantId, env.operationId))) {
                item.status = sync::PushStatus::Duplicate;
                item.serverVersion = logged->op.entityVersion;
                auto current = HALVERN_TRY(store.currentEntity(caller.tenantId, logged->op.entityType,
                    logged->op.entityId));
                if (current && current->assignedNumber)
                    item.assignedNumber = current->assignedNumber;
                return {};
            }
            if (auto raised = HALVERN_TRY(store.conflictByOperation(caller.tenantId, env.operationId))) {
                item.status = sync::PushStatus::Conflict;
                item.serverVersion = raised->conflict.serverVersion;
                item.conflictId = raised->conflict.conflictId;
                item.conflictLevel = raised->conflict.level;
                return {};
            }

            auto current = HALVERN_TRY(store.currentEntity(caller.tenantId, env.entityType, env.entityId));
            std::int64_t currentVersion = current ? current->version : 0;
            if (sync::checksumPayload(env.payload) != env.checksum)
                return reject("checksum_mismatch", currentVersion);
            auto drift = now() - env.timestamp;
            if (drift > kReplayWindow || -drift > kReplayWindow)
                return reject("stale_timestamp", currentVersion);
            if (!sad::effectivePermissions(caller, device.trustLevel).contains(permissions::Permission::CAN_EDIT))
                return reject("forbidden", currentVersion);
            if (!mayWrite(caller, env, current, writeScopes))
                return reject("forbidden", currentVersion);

            if (current && env.entityVersion < current->version) {
                ConflictRecord conflict;
                conflict.operationId = env.operationId;
                auto& c = conflict.conflict;
                c.conflictId = randomUuid();
                c.organizationId = caller.tenantId;
                c.entityType = env.entityType;
                c.entityId = env.entityId;
                c.level = sync::conflictLevelFor(env.entityType);
                c.localVersion = env.entityVersion;
                c.serverVersion = current->version;
                c.localPayload = env.payload;
                c.serverPayload = current->payload;
                c.fieldDifferences = sad::fieldDifferences(env.payload, current->payload);
                c.changedByUserId = caller.userId;
                c.changedByDeviceId = env.deviceId;
                c.status = sync::ConflictStatus::Open;
                c.createdAt = now();
                HALVERN_TRY(store.insertConflict(conflict));
                item.status = sync::PushStatus::Conflict;
                item.serverVersion = current->version;
                item.conflictId = c.conflictId;
                item.conflictLevel = c.level;
                return record(caller, "push.conflict", env.deviceId, env.entityType, env.entityId,
                    Json {{"operation_id", env.operationId}, {"conflict_id", c.conflictId},
                        {"local_version", env.entityVersion}, {"server_version", current->version}});
            }

            EntityState next;
            next.entityType = env.entityType;
            next.entityId = env.entityId;
            next.version = currentVersion + 1;
            next.payload = env.payload;
            next.deleted = env.operationType == sync::SyncOperation::Delete;
            next.assignedNumber = current ? current->assignedNumber : std::nullopt;
            next.updatedAt = now();
            next.updatedBy = caller.userId;
            const auto* scheme = sad::schemeOf(env.entityType);
            if (scheme && !next.deleted && sad::provisional(env.payload)) {
                // A record sent again before its device heard of its number
                // keeps the number it was given.
                if (!next.assignedNumber) {
                    auto allocation = HALVERN_TRY(api.allocate(caller.tenantId, std::string(scheme->scheme), ""));
                    next.assignedNumber = std::move(allocation.number);
                }
                next.payload = sad::stampNumber(next.payload, *scheme, *next.assignedNumber);
                item.assignedNumber = next.assignedNumber;
            }

            sync::PulledOperation op;
            op.operationId = env.operationId;
            op.entityType = env.entityType;
            op.entityId = env.entityId;
            op.entityVersion = next.version;
            op.operationType = env.operationType;
            op.payload = next.payload;
            op.timestamp = now();
            op.userId = caller.userId;
            op.deviceId = env.deviceId;
            auto seq = HALVERN_TRY(store.appendOperation(caller.tenantId, op));
            HALVERN_TRY(store.putEntity(caller.tenantId, next));
            item.status = sync::PushStatus::Applied;
            item.serverVersion = next.version;
            Json details {{"operation_id", env.operationId}, {"seq", seq}, {"server_version", next.version}};
            if (item.assignedNumber)
                details["assigned_number"] = *item.assignedNumber;
            return record(caller, "push.applied", env.deviceId, env.entityType, env.entityId, std::move(details));
        }));
        return item;
    }
};

SyncApi::SyncApi(SyncStore& store, IdentityStore& identity, const Clock& clock)
    : m_store(store)
    , m_identity(identity)
    , m_clock(clock)
{
}

Reply SyncApi::push(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    auto list = request.body.find("operations");
    if (list == request.body.end() || !list->is_array())
        return badRequest("operations must be a list of operations");
    if (list->size() > kMaxPushBatch)
        return failure(http::status::payload_too_large,
            fmt::format("At most {} operations may be pushed at once", kMaxPushBatch));

    // The whole batch is checked before any of it is applied: a malformed
    // or foreign operation refuses the request.
    std::vector<sync::SyncOperationEnvelope> envelopes;
    for (const auto& json : *list) {
        auto env = sad::readEnvelope(json);
        if (!env)
            return badRequest(env.error().message);
        envelopes.push_back(std::move(*env));
    }
    for (const auto& env : envelopes) {
        if (env.operationId.size() < sad::kMinOperationIdLength)
            return failure(http::status::unprocessable_entity,
                fmt::format("operation_id must be at least {} characters", sad::kMinOperationIdLength));
    }
    auto device = impl.usableDevice(caller);
    if (!device) {
        if (device.error().code != ErrorCode::Permission)
            return sad::storeFailure(m_log, device.error(), "push");
        return forbidden(device.error().message);
    }
    for (const auto& env : envelopes) {
        if (env.organizationId != caller.tenantId)
            return forbidden("The operation belongs to another organization");
        if (env.userId != caller.userId)
            return forbidden("The operation's user is not the signed-in user");
        if (env.deviceId != *caller.deviceId)
            return forbidden("The operation's device is not the device in x-device-id");
    }

    auto grants = m_store.grants(caller.tenantId, caller.userId);
    if (!grants)
        return sad::storeFailure(m_log, grants.error(), "push");
    auto writeScopes = impl.writeScopes(caller, *grants);
    Json results = Json::array();
    for (const auto& env : envelopes) {
        auto item = impl.decide(caller, env, *device, writeScopes);
        if (!item)
            return sad::storeFailure(m_log, item.error(), "push");
        results.push_back(item->toJson());
    }
    auto touched = impl.touchDevice(caller, *device);
    auto last = m_store.lastSeq(caller.tenantId);
    if (!touched || !last)
        return sad::storeFailure(m_log, !touched ? touched.error() : last.error(), "push");
    return ok(Json {{"results", std::move(results)}, {"sync_token", std::to_string(*last)}});
}

Reply SyncApi::pull(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    auto cursor = sad::wholeParameter(request.query, "cursor", 0);
    auto limitValue = sad::wholeParameter(request.query, "limit", static_cast<std::int64_t>(kMaxPullPage));
    if (!cursor || !limitValue)
        return badRequest("cursor and limit must be whole numbers");
    auto limit = sad::clampLimit(*limitValue, kMaxPullPage);
    auto device = impl.usableDevice(caller);
    if (!device) {
        if (device.error().code != ErrorCode::Permission)
            return sad::storeFailure(m_log, device.error(), "pull");
        return forbidden(device.error().message);
    }
    auto grants = m_store.grants(caller.tenantId, caller.userId);
    if (!grants)
        return sad::storeFailure(m_log, grants.error(), "pull");
    auto scopes = impl.grantedScopes(caller, *grants);

    // Reads on past operations the caller may not hold, so that a page is
    // full whenever the log has enough for it; the scan is bounded, and the
    // token moves past everything read, shown or not.
    sync::PullResult page;
    std::int64_t scanned = *cursor;
    std::size_t read = 0;
    while (page.operations.size() < limit && read < kMaxPullScan) {
        auto batch = m_store.operationsAfter(caller.tenantId, scanned, kMaxPullPage);
        if (!batch)
            return sad::storeFailure(m_log, batch.error(), "pull");
        for (auto& op : *batch) {
            scanned = op.seq;
            ++read;
            if (sync::mayStoreOp(op, scopes, caller.userId, caller.roles))
                page.operations.push_back(std::move(op));
            if (page.operations.size() == limit)
                break;
        }
        if (batch->size() < kMaxPullPage)
            break; // the end of the log
    }
    auto last = m_store.lastSeq(caller.tenantId);
    if (!last)
        return sad::storeFailure(m_log, last.error(), "pull");
    page.hasMore = *last > scanned;
    page.syncToken = std::to_string(scanned);
    page.grantedScopes = std::move(scopes);

    auto touched = impl.touchDevice(caller, *device);
    if (touched)
        touched = impl.record(caller, "pull", *caller.deviceId, std::nullopt, std::nullopt,
            Json {{"cursor", std::to_string(*cursor)}, {"sync_token", page.syncToken},
                {"operations", page.operations.size()}});
    if (!touched)
        return sad::storeFailure(m_log, touched.error(), "pull");
    return ok(page.toJson());
}

Reply SyncApi::ack(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    auto list = request.body.find("operation_ids");
    if (list == request.body.end() || !list->is_array())
        return badRequest("operation_ids must be a list of operation ids");
    if (list->size() > kMaxAckIds)
        return failure(http::status::payload_too_large,
            fmt::format("At most {} operations may be acknowledged at once", kMaxAckIds));
    std::vector<std::string> ids;
    for (const auto& id : *list) {
        if (!id.is_string())
            return badRequest("operation_ids must be a list of operation ids");
        ids.push_back(id.get<std::string>());
    }
    auto device = impl.usableDevice(caller);
    if (!device) {
        if (device.error().code != ErrorCode::Permission)
            return sad::storeFailure(m_log, device.error(), "ack");
        return forbidden(device.error().message);
    }
    std::size_t acked = 0;
    auto done = m_store.transact([&]() -> Result<void> {
        auto known = HALVERN_TRY(m_store.loggedIds(caller.tenantId, ids));
        std::sort(known.begin(), known.end());
        known.erase(std::unique(known.begin(), known.end()), known.end());
        acked = known.size();
        HALVERN_TRY(m_store.acknowledge(caller.tenantId, device->deviceId, known, impl.now()));
        return impl.record(caller, "ack", device->deviceId, std::nullopt, std::nullopt,
            Json {{"acked", acked}, {"sent", ids.size()}});
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "ack");
    return ok(Json {{"acked", acked}});
}

Reply SyncApi::status(const Caller& caller, const ApiRequest&)
{
    auto last = m_store.lastSeq(caller.tenantId);
    auto open = m_store.conflicts(caller.tenantId, sync::ConflictStatus::Open);
    if (!last || !open)
        return sad::storeFailure(m_log, !last ? last.error() : open.error(), "status");
    Json device = nullptr;
    if (caller.deviceId) {
        auto found = m_store.deviceById(*caller.deviceId);
        if (!found)
            return sad::storeFailure(m_log, found.error(), "status");
        if (*found && (*found)->organizationId == caller.tenantId)
            device = (*found)->toJson();
    }
    bool registered = !device.is_null();
    return ok(Json {{"organization_id", caller.tenantId}, {"server_cursor", std::to_string(*last)},
        {"open_conflicts", open->size()}, {"device", std::move(device)}, {"device_registered", registered},
        {"policy", Json {{"offline_enabled", true}, {"default_classification", "STANDARD"}}}});
}

Reply SyncApi::listConflicts(const Caller& caller, const ApiRequest& request)
{
    std::optional<sync::ConflictStatus> status;
    if (auto given = request.query.find("status"); given != request.query.end() && !given->second.empty()) {
        status = sync::kConflictStatusKeys.find(given->second);
        if (!status)
            return badRequest("status must be OPEN or RESOLVED");
    }
    auto list = m_store.conflicts(caller.tenantId, status);
    if (!list)
        return sad::storeFailure(m_log, list.error(), "conflicts");
    // Whoever may resolve conflicts sees them all; others see their own.
    bool seesAll = permissions::permissionsForRoles(caller.roles).contains(permissions::Permission::CAN_RESOLVE_CONFLICTS);
    Json conflicts = Json::array();
    for (const auto& conflict : *list) {
        if (seesAll || conflict.changedByUserId == caller.userId)
            conflicts.push_back(conflict.toJson());
    }
    return ok(Json {{"conflicts", std::move(conflicts)}});
}

Reply SyncApi::resolveConflict(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    auto conflictId = sad::textField(request.body, "conflict_id").value_or("");
    auto resolution = sync::kConflictResolutionKeys.find(sad::textField(request.body, "resolution").value_or(""));
    if (conflictId.empty())
        return badRequest("conflict_id is required");
    if (!resolution)
        return badRequest("resolution must be LOCAL, SERVER or MERGED");
    Json merged = request.body.value("merged_payload", Json());
    if (*resolution == sync::ConflictResolution::Merged && !merged.is_object())
        return badRequest("merged_payload must be an object when the resolution is MERGED");

    std::optional<Reply> refusal;
    sync::ServerConflict resolved;
    std::int64_t serverVersion = 0;
    auto done = m_store.transact([&]() -> Result<void> {
        auto found = HALVERN_TRY(m_store.conflictById(caller.tenantId, conflictId));
        if (!found) {
            refusal = notFound("No such conflict");
            return {};
        }
        auto& conflict = found->conflict;
        bool mayResolve = permissions::permissionsForRoles(caller.roles).contains(permissions::Permission::CAN_RESOLVE_CONFLICTS)
            || conflict.changedByUserId == caller.userId;
        if (!mayResolve) {
            refusal = forbidden("You may not resolve this conflict");
            return {};
        }
        if (conflict.status == sync::ConflictStatus::Resolved) {
            refusal = failure(http::status::conflict, "This conflict has already been resolved");
            return {};
        }
        auto current = HALVERN_TRY(m_store.currentEntity(caller.tenantId, conflict.entityType, conflict.entityId));
        EntityState next;
        next.entityType = conflict.entityType;
        next.entityId = conflict.entityId;
        next.version = (current ? current->version : 0) + 1;
        next.assignedNumber = current ? current->assignedNumber : std::nullopt;
        // SERVER re-issues the record as it stands now, so that a change
        // made after the conflict is not undone by resolving it.
        switch (*resolution) {
        case sync::ConflictResolution::Local:
            next.payload = conflict.localPayload;
            break;
        case sync::ConflictResolution::Server:
            next.payload = current ? current->payload : conflict.serverPayload;
            next.deleted = current && current->deleted;
            break;
        case sync::ConflictResolution::Merged:
            next.payload = merged;
            break;
        }
        next.updatedAt = impl.now();
        next.updatedBy = caller.userId;

        sync::PulledOperation op;
        op.operationId = "resolution-" + conflict.conflictId;
        op.entityType = conflict.entityType;
        op.entityId = conflict.entityId;
        op.entityVersion = next.version;
        op.operationType = next.deleted ? sync::SyncOperation::Delete : sync::SyncOperation::Update;
        op.payload = next.payload;
        op.timestamp = impl.now();
        op.userId = caller.userId;
        op.deviceId = caller.deviceId.value_or("platform");
        HALVERN_TRY(m_store.appendOperation(caller.tenantId, op));
        HALVERN_TRY(m_store.putEntity(caller.tenantId, next));

        conflict.status = sync::ConflictStatus::Resolved;
        conflict.resolution = *resolution;
        conflict.resolvedAt = impl.now().toString();
        conflict.resolvedBy = caller.userId;
        HALVERN_TRY(m_store.updateConflict(conflict));
        resolved = conflict;
        serverVersion = next.version;
        return impl.record(caller, "conflict.resolved", op.deviceId, conflict.entityType, conflict.entityId,
            Json {{"conflict_id", conflict.conflictId},
                {"resolution", sync::kConflictResolutionKeys.key(*resolution)}, {"server_version", next.version}});
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "resolve conflict");
    if (refusal)
        return std::move(*refusal);
    return ok(Json {{"conflict", resolved.toJson()}, {"server_version", serverVersion}});
}

Reply SyncApi::events(const Caller& caller, const ApiRequest& request)
{
    auto limitValue = sad::wholeParameter(request.query, "limit", static_cast<std::int64_t>(sad::kDefaultEventsPage));
    if (!limitValue)
        return badRequest("limit must be a whole number");
    std::optional<std::string> deviceId;
    if (auto given = request.query.find("device_id"); given != request.query.end() && !given->second.empty())
        deviceId = given->second;
    // Owners and admins see the workspace's history; others their own.
    std::optional<std::string> userId;
    if (!sad::isAdmin(caller))
        userId = caller.userId;
    auto list = m_store.events(caller.tenantId, deviceId, userId, sad::clampLimit(*limitValue, sad::kMaxEventsPage));
    if (!list)
        return sad::storeFailure(m_log, list.error(), "events");
    Json events = Json::array();
    for (const auto& event : *list)
        events.push_back(event.toJson());
    return ok(Json {{"events", std::move(events)}});
}

Reply SyncApi::registerDevice(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    auto deviceId = sad::trimmed(sad::textField(request.body, "device_id").value_or(""));
    if (deviceId.empty() || deviceId.size() > sad::kMaxIdLength)
        return badRequest(fmt::format("device_id is required (at most {} characters)", sad::kMaxIdLength));
    std::string fields[5];
    const char* names[5] = {"hostname", "device_name", "os", "platform", "desktop_version"};
    for (int i = 0; i < 5; ++i) {
        auto value = request.body.find(names[i]);
        if (value != request.body.end() && !value->is_null() && !value->is_string())
            return badRequest(fmt::format("{} must be a text", names[i]));
        fields[i] = sad::trimmed(sad::textField(request.body, names[i]).value_or(""));
        if (fields[i].size() > sad::kMaxTextLength)
            return badRequest(fmt::format("{} must be at most {} characters", names[i], sad::kMaxTextLength));
    }

    std::optional<Reply> refusal;
    sync::ServerDevice device;
    auto done = m_store.transact([&]() -> Result<void> {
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
            device = *existing;
        }
        device.hostname = fields[0];
        device.deviceName = fields[1].empty() ? (fields[0].empty() ? deviceId : fields[0]) : fields[1];
        device.os = fields[2];
        device.platform = fields[3];
        device.desktopVersion = fields[4];
        device.lastSeen = impl.now();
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
    if (!kActions.count(action))
        return notFound("Unknown device action: " + action);
    if (!sad::isAdmin(caller))
        return forbidden("Only an owner or admin of this workspace can manage devices");

    std::optional<Reply> refusal;
    sync::ServerDevice device;
    Json details = Json::object();
    auto done = m_store.transact([&]() -> Result<void> {
        auto found = HALVERN_TRY(m_store.deviceById(deviceId));
        if (!found || found->organizationId != caller.tenantId) {
            refusal = notFound("No such device");
            return {};
        }
        device = *found;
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
        HALVERN_TRY(m_store.putDevice(device));
        return impl.record(caller, "device." + action, deviceId, std::nullopt, std::nullopt, details);
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "device action");
    if (refusal)
        return std::move(*refusal);
    m_log.info("device action", {{"device", deviceId}, {"action", action}});
    return ok(Json {{"device", device.toJson()}});
}

Reply SyncApi::listGrants(const Caller& caller, const ApiRequest&)
{
    std::optional<std::string> userId;
    if (!sad::isAdmin(caller))
        userId = caller.userId;
    auto list = m_store.grants(caller.tenantId, userId);
    if (!list)
        return sad::storeFailure(m_log, list.error(), "grants");
    Json grants = Json::array();
    for (const auto& grant : *list)
        grants.push_back(grant.toJson());
    return ok(Json {{"grants", std::move(grants)}});
}

namespace sync_api_detail {

// The grant a create or revoke body names, or the reason it names none.
Result<SyncGrant> readGrant(const Json& body, bool withAccess)
{
    static const std::set<std::string> kScopeTypes {"PROJECT", "SUPPLIER", "CONTACT", "WORKER", "TENANT"};
    SyncGrant grant;
    grant.source = "manual";
    grant.userId = trimmed(textField(body, "user_id").value_or(""));
    grant.scopeType = textField(body, "scope_type").value_or("");
    grant.scopeId = trimmed(textField(body, "scope_id").value_or(""));
    if (grant.userId.empty())
        return Error::invalidArgument("user_id is required");
    if (!kScopeTypes.count(grant.scopeType))
        return Error::invalidArgument("scope_type must be PROJECT, SUPPLIER, CONTACT, WORKER or TENANT");
    if (grant.scopeType == "TENANT" && grant.scopeId.empty())
        grant.scopeId = "*";
    if (grant.scopeId.empty() || grant.scopeId.size() > kMaxIdLength)
        return Error::invalidArgument(fmt::format("scope_id is required (at most {} characters)", kMaxIdLength));
    if (withAccess) {
        grant.access = textField(body, "access").value_or("read");
        if (grant.access != "read" && grant.access != "write")
            return Error::invalidArgument("access must be read or write");
    }
    return grant;
}

} // namespace sync_api_detail

Reply SyncApi::createGrant(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    if (!sad::isAdmin(caller))
        return forbidden("Only an owner or admin of this workspace can grant access");
    auto grant = sad::readGrant(request.body, true);
    if (!grant)
        return badRequest(grant.error().message);
    auto member = m_identity.membership(grant->userId, caller.tenantId);
    if (!member)
        return sad::storeFailure(m_log, member.error(), "grant");
    if (!*member)
        return notFound("No such member of this workspace");
    grant->createdAt = impl.now();
    auto done = m_store.transact([&]() -> Result<void> {
        HALVERN_TRY(m_store.putGrant(caller.tenantId, *grant));
        return impl.record(caller, "grant.created", caller.deviceId.value_or("platform"), std::nullopt, std::nullopt,
            grant->toJson());
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "grant");
    return created(Json {{"grant", grant->toJson()}});
}

Reply SyncApi::revokeGrant(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    if (!sad::isAdmin(caller))
        return forbidden("Only an owner or admin of this workspace can revoke access");
    auto grant = sad::readGrant(request.body, false);
    if (!grant)
        return badRequest(grant.error().message);
    bool removed = false;
    auto done = m_store.transact([&]() -> Result<void> {
        removed = HALVERN_TRY(m_store.removeGrant(caller.tenantId, grant->userId, grant->scopeType, grant->scopeId));
        if (!removed)
            return {};
        return impl.record(caller, "grant.revoked", caller.deviceId.value_or("platform"), std::nullopt, std::nullopt,
            Json {{"user_id", grant->userId}, {"scope_type", grant->scopeType}, {"scope_id", grant->scopeId}});
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "revoke grant");
    if (!removed)
        return notFound("No such grant");
    return ok(Json {{"revoked", true}});
}

Result<SyncApi::Allocation> SyncApi::allocate(const std::string& tenantId, const std::string& scheme,
    const std::string& scope)
{
    const auto* known = sad::schemeOf(scheme);
    std::string prefix = known ? std::string(known->prefix) : std::string();
    bool yearly = known ? known->yearly : false;
    int seqLength = sad::kDefaultSeqLength;
    bool configured = false;
    for (const auto& config : HALVERN_TRY(m_store.entitiesOfType(tenantId, std::string(sad::kNumberingConfigurationType)))) {
        const Json& data = config.payload.is_object() ? config.payload.value("data", Json()) : Json();
        if (!data.is_object() || data.value("schemeKey", Json()) != scheme)
            continue;
        configured = true;
        if (auto given = data.value("prefix", Json()); given.is_string() && !sad::trimmed(given.get<std::string>()).empty())
            prefix = sad::trimmed(given.get<std::string>());
        if (auto pattern = data.value("pattern", Json()); pattern.is_string())
            yearly = pattern == "yearly";
        if (auto length = data.value("seqLen", Json()); length.is_number_integer())
            seqLength = std::clamp(length.get<int>(), 1, 10);
        break;
    }
    if (!known && !configured)
        return Error::invalidArgument("Unknown numbering scheme: " + scheme);
    if (prefix.empty())
        prefix = "NO";
    int year = yearly ? m_clock.today().year() : 0;
    auto seq = HALVERN_TRY(m_store.nextNumber(tenantId, scheme, scope, year));
    std::string number = yearly ? fmt::format("{}-{}-{}", prefix, year, sad::padded(seq, seqLength))
                                : fmt::format("{}-{}", prefix, sad::padded(seq, seqLength));
    return Allocation {std::move(number), seq};
}

Reply SyncApi::allocateNumber(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    if (!permissions::permissionsForRoles(caller.roles).contains(permissions::Permission::CAN_EDIT))
        return forbidden("Your role cannot create numbered records");
    auto scheme = sad::textField(request.body, "scheme").value_or("project");
    auto scope = sad::textField(request.body, "scope").value_or("");
    bool plain = !scheme.empty() && scheme.size() <= 64 && std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::islower(c) || std::isdigit(c) || c == '_';
    });
    if (!plain)
        return badRequest("scheme must be a lower-case key such as project or purchase_order");
    if (scope.size() > sad::kMaxIdLength)
        return badRequest(fmt::format("scope must be at most {} characters", sad::kMaxIdLength));
    if (auto context = request.body.find("context"); context != request.body.end() && !context->is_null()
        && !context->is_object())
        return badRequest("context must be an object");

    Allocation allocation;
    std::optional<Reply> refusal;
    auto done = m_store.transact([&]() -> Result<void> {
        auto made = allocate(caller.tenantId, scheme, scope);
        if (!made) {
            if (made.error().code != ErrorCode::InvalidArgument)
                return made.error();
            refusal = badRequest(made.error().message);
            return {};
        }
        allocation = std::move(*made);
        return impl.record(caller, "numbering.allocated", caller.deviceId.value_or("platform"), std::nullopt,
            std::nullopt, Json {{"scheme", scheme}, {"scope", scope}, {"number", allocation.number}});
    });
    if (!done)
        return sad::storeFailure(m_log, done.error(), "allocate number");
    if (refusal)
        return std::move(*refusal);
    return ok(Json {{"number", allocation.number}, {"seq", allocation.seq}});
}

Reply SyncApi::inspectAccess(const Caller& caller, const ApiRequest& request)
{
    if (!sad::isAdmin(caller))
        return forbidden("Only an owner or admin of this workspace can inspect access");
    auto param = [&](const char* name) {
        auto found = request.query.find(name);
        return found == request.query.end() ? std::string() : found->second;
    };
    auto userId = param("user_id");
    if (userId.empty())
        return badRequest("user_id is required");
    auto grants = m_store.grants(caller.tenantId, userId);
    if (!grants)
        return sad::storeFailure(m_log, grants.error(), "inspect");
    Json grantList = Json::array();
    for (const auto& grant : *grants)
        grantList.push_back(grant.toJson());
    Json entity = nullptr;
    auto entityType = param("entity_type");
    auto entityId = param("entity_id");
    if (!entityType.empty() && !entityId.empty()) {
        auto state = m_store.currentEntity(caller.tenantId, entityType, entityId);
        if (!state)
            return sad::storeFailure(m_log, state.error(), "inspect");
        if (*state) {
            sync::PulledOperation op;
            op.entityType = entityType;
            op.entityId = entityId;
            op.entityVersion = (*state)->version;
            op.payload = (*state)->payload;
            op.userId = (*state)->updatedBy;
            entity = sync::scopeForOp(op).toJson();
        }
    }
    return ok(Json {{"user_id", userId}, {"grants", std::move(grantList)}, {"entity", std::move(entity)}});
}

} // namespace halvern::server
