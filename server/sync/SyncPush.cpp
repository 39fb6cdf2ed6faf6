// Pushes: each envelope decided in a transaction of its own.
#include "server/sync/SyncApiImpl.h"

#include <fmt/format.h>

namespace halvern::server {

Result<sync::ServerPushResultItem> SyncApi::Impl::decide(const Caller& caller, const sync::SyncOperationEnvelope& env,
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
        // The checksum covered the payload as sent; the platform keeps it
        // without the device's own row id.
        const Json payload = sad::withoutDeviceRowId(env.payload, env.entityId);
        if (auto refused = writeRefusal(caller, device, env.entityType, env.entityId, payload,
                env.operationType == sync::SyncOperation::Delete, current, writeScopes))
            return reject(*refused, currentVersion);
        const auto* kind = api.m_kinds.find(env.entityType);

        if (current && env.entityVersion < current->version) {
            ConflictRecord conflict;
            conflict.operationId = env.operationId;
            auto& c = conflict.conflict;
            c.conflictId = randomUuid();
            c.organizationId = caller.tenantId;
            c.entityType = env.entityType;
            c.entityId = env.entityId;
            c.level = kind->conflictLevel;
            c.localVersion = env.entityVersion;
            c.serverVersion = current->version;
            c.localPayload = payload;
            c.serverPayload = current->payload;
            c.fieldDifferences = sad::fieldDifferences(payload, current->payload);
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
        next.payload = payload;
        next.deleted = env.operationType == sync::SyncOperation::Delete;
        next.assignedNumber = current ? current->assignedNumber : std::nullopt;
        next.updatedAt = now();
        next.updatedBy = caller.userId;
        const auto& scheme = kind->numbering;
        if (scheme && !next.deleted && records::numberIsProvisional(payload)) {
            // A record sent again before its device heard of its number
            // keeps the number it was given.
            if (!next.assignedNumber) {
                auto allocation = HALVERN_TRY(api.allocate(caller.tenantId, scheme->scheme, ""));
                next.assignedNumber = std::move(allocation.number);
            }
            next.payload = records::withAssignedNumber(*scheme, next.payload, *next.assignedNumber);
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

} // namespace halvern::server
