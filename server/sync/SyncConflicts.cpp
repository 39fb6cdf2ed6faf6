// Conflicts: the list and their resolution.
#include "server/sync/SyncApiImpl.h"

#include <fmt/format.h>

namespace halvern::server {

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

} // namespace halvern::server
