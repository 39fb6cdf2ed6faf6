// Conflicts: the list and their resolution.
#include "server/sync/SyncApiImpl.h"

#include <fmt/format.h>

namespace halvern::server {

namespace {

// Whether the caller may hold both copies a conflict carries.
bool mayHoldConflict(const Caller& caller, const sync::ServerConflict& conflict, const std::vector<std::string>& scopes)
{
    // Builds one pulled operation from the conflict, with the user who made the conflicting change
    // as its author, so the same rule that filters a pull decides here.
    sync::PulledOperation op;
    op.entityType = conflict.entityType;
    op.entityId = conflict.entityId;
    op.userId = conflict.changedByUserId;
    // The operation is reused and only its payload swapped: the local copy is tested, then the
    // server copy, and a refusal on either hides the whole conflict, so a copy outside the
    // caller's scopes never travels alongside one inside them.
    for (const auto* payload : {&conflict.localPayload, &conflict.serverPayload}) {
        op.payload = *payload;
        if (!sync::mayStoreOp(op, scopes, caller.userId, caller.roles))
            return false;
    }
    return true;
}

} // namespace

Reply SyncApi::listConflicts(const Caller& caller, const ApiRequest& request)
{
    std::optional<sync::ConflictStatus> status;
    // An absent or empty status lists conflicts of every status; any other value must be a known
    // status key, or the request is refused before anything is read from the store.
    if (auto given = request.query.find("status"); given != request.query.end() && !given->second.empty()) {
        status = sync::kConflictStatusKeys.find(given->second);
        if (!status)
            return badRequest("status must be OPEN or RESOLVED");
    }
    // A conflict carries records: it is read under the checks of a pull (a
    // usable device, the caller's grants over both copies).
    Impl impl {*this};
    auto device = impl.deviceOrRefusal(caller, "conflicts");
    if (auto* refusal = std::get_if<Reply>(&device))
        return std::move(*refusal);
    auto grants = m_store.grants(caller.tenantId, caller.userId);
    if (!grants)
        return sad::storeFailure(m_log, grants.error(), "conflicts");
    // Read scopes come from the caller's own grants and feed mayHoldConflict below.
    auto scopes = impl.grantedScopes(caller, *grants);
    auto list = m_store.conflicts(caller.tenantId, status);
    if (!list)
        return sad::storeFailure(m_log, list.error(), "conflicts");
    // Whoever may resolve conflicts sees them all; others see their own.
    bool seesAll = permissions::permissionsForRoles(caller.roles).contains(permissions::Permission::CAN_RESOLVE_CONFLICTS);
    Json conflicts = Json::array();
    for (const auto& conflict : *list) {
        // Both tests apply: even a caller who may resolve conflicts only sees those whose two
        // copies both fall within their scopes.
        if ((seesAll || conflict.changedByUserId == caller.userId) && mayHoldConflict(caller, conflict, scopes))
            conflicts.push_back(conflict.toJson());
    }
    return ok(Json {{"conflicts", std::move(conflicts)}});
}

Reply SyncApi::resolveConflict(const Caller& caller, const ApiRequest& request)
{
    Impl impl {*this};
    // A missing conflict_id becomes empty and is refused first; a missing or unknown resolution
    // leaves the lookup empty and is refused next.
    auto conflictId = sad::textField(request.body, "conflict_id").value_or("");
    auto resolution = sync::kConflictResolutionKeys.find(sad::textField(request.body, "resolution").value_or(""));
    if (conflictId.empty())
        return badRequest("conflict_id is required");
    if (!resolution)
        return badRequest("resolution must be LOCAL, SERVER or MERGED");
    // merged_payload is only checked for MERGED; with LOCAL or SERVER it is ignored, even if it is
    // not an object.
    Json merged = request.body.value("merged_payload", Json());
    if (*resolution == sync::ConflictResolution::Merged && !merged.is_object())
        return badRequest("merged_payload must be an object when the resolution is MERGED");

    // A resolution writes the record: it passes the checks of a push.
    auto usable = impl.deviceOrRefusal(caller, "resolve conflict");
    if (auto* refused = std::get_if<Reply>(&usable))
        return std::move(*refused);
    // Kept for writeRefusal below, which judges the decision as a write from this device.
    const auto& device = std::get<sync::ServerDevice>(usable);
    auto grants = m_store.grants(caller.tenantId, caller.userId);
    if (!grants)
        return sad::storeFailure(m_log, grants.error(), "resolve conflict");
    auto readScopes = impl.grantedScopes(caller, *grants);
    // Two scope sets: read scopes decide whether the caller may see the conflict, write scopes
    // whether the chosen copy may be written.
    auto writeScopes = impl.writeScopes(caller, *grants);

    // Set inside the transaction and read after it; each refusal returns success from the lambda
    // before any write, so it reaches the client as the refusal reply and not as a store failure.
    std::optional<Reply> refusal;
    sync::ServerConflict resolved;
    std::int64_t serverVersion = 0;
    Json decided;
    auto done = m_store.transact([&]() -> Result<void> {
        // The conflict is read in the same transaction that later updates it, so the resolved
        // check below and the update happen together.
        auto found = HALVERN_TRY(m_store.conflictById(caller.tenantId, conflictId));
        if (!found) {
            refusal = notFound("No such conflict");
            return {};
        }
        auto& conflict = found->conflict;
        // Same rule as the list: resolvers may act on any conflict, others only on one raised by
        // their own change.
        bool mayResolve = permissions::permissionsForRoles(caller.roles).contains(permissions::Permission::CAN_RESOLVE_CONFLICTS)
            || conflict.changedByUserId == caller.userId;
        if (!mayResolve || !mayHoldConflict(caller, conflict, readScopes)) {
            refusal = forbidden("You may not resolve this conflict");
            return {};
        }
        // A second resolution is refused with 409, which also keeps the resolution operation id
        // below from being issued twice.
        if (conflict.status == sync::ConflictStatus::Resolved) {
            refusal = failure(http::status::conflict, "This conflict has already been resolved");
            return {};
        }
        auto current = HALVERN_TRY(m_store.currentEntity(caller.tenantId, conflict.entityType, conflict.entityId));
        // The record moved on after the conflict was raised: a decision
        // taken on the copies the conflict saw would undo the later change.
        // Keeping the platform's copy keeps that later change and only
        // closes the conflict; the other decisions are refused.
        bool stale = current && current->version > conflict.serverVersion;
        if (stale && *resolution != sync::ConflictResolution::Server) {
            refusal = failure(http::status::conflict,
                fmt::format("The record has changed since this conflict was raised (it was version {}, it is now "
                            "version {}); review the record as it stands and decide again",
                    conflict.serverVersion, current->version));
            return {};
        }
        // Stale SERVER: no operation is appended and no entity written; the reply carries the
        // current version and payload, and the audit entry is marked superseded.
        if (stale) {
            conflict.status = sync::ConflictStatus::Resolved;
            conflict.resolution = *resolution;
            conflict.resolvedAt = impl.now().toString();
            conflict.resolvedBy = caller.userId;
            HALVERN_TRY(m_store.updateConflict(conflict));
            resolved = conflict;
            serverVersion = current->version;
            decided = current->payload;
            return impl.record(caller, "conflict.resolved", caller.deviceId.value_or("platform"), conflict.entityType,
                conflict.entityId,
                Json {{"conflict_id", conflict.conflictId}, {"resolution", sync::kConflictResolutionKeys.key(*resolution)},
                    {"server_version", current->version}, {"superseded", true}});
        }
        EntityState next;
        next.entityType = conflict.entityType;
        next.entityId = conflict.entityId;
        // The new version follows the current one, or is 1 when no record exists yet; the assigned
        // number carries over unchanged.
        next.version = (current ? current->version : 0) + 1;
        next.assignedNumber = current ? current->assignedNumber : std::nullopt;
        // SERVER re-issues the record as it stands now, so that a change
        // made after the conflict is not undone by resolving it.
        switch (*resolution) {
        case sync::ConflictResolution::Local:
            next.payload = conflict.localPayload;
            break;
        case sync::ConflictResolution::Server:
            // With no current record the server copy the conflict saw is used; only this branch
            // copies the current deleted flag.
            next.payload = current ? current->payload : conflict.serverPayload;
            next.deleted = current && current->deleted;
            break;
        case sync::ConflictResolution::Merged:
            next.payload = merged;
            break;
        }
        // The chosen payload goes through withoutDeviceRowId before the write check, so the check
        // sees the payload that is stored.
        next.payload = sad::withoutDeviceRowId(std::move(next.payload), conflict.entityId);
        // writeRefusal weighs the write against the current state and the caller's write scopes;
        // any reason it returns becomes a 403 carrying that reason.
        if (auto refused = impl.writeRefusal(caller, device, conflict.entityType, conflict.entityId, next.payload,
                next.deleted, current, writeScopes)) {
            refusal = forbidden("This decision cannot be written: " + *refused);
            return {};
        }
        next.updatedAt = impl.now();
        next.updatedBy = caller.userId;

        sync::PulledOperation op;
        // One operation id per conflict, e.g. conflict c7 gives resolution-c7.
        op.operationId = "resolution-" + conflict.conflictId;
        op.entityType = conflict.entityType;
        op.entityId = conflict.entityId;
        op.entityVersion = next.version;
        op.operationType = next.deleted ? sync::SyncOperation::Delete : sync::SyncOperation::Update;
        op.payload = next.payload;
        op.timestamp = impl.now();
        op.userId = caller.userId;
        op.deviceId = caller.deviceId.value_or("platform");
        // The decision enters the operation log that pulls read, then becomes the current entity,
        // so other devices receive it as an ordinary update or delete.
        HALVERN_TRY(m_store.appendOperation(caller.tenantId, op));
        HALVERN_TRY(m_store.putEntity(caller.tenantId, next));

        // The conflict is closed only after the operation and entity writes succeed; a failure in
        // either fails the whole transaction.
        conflict.status = sync::ConflictStatus::Resolved;
        conflict.resolution = *resolution;
        conflict.resolvedAt = impl.now().toString();
        conflict.resolvedBy = caller.userId;
        HALVERN_TRY(m_store.updateConflict(conflict));
        resolved = conflict;
        serverVersion = next.version;
        decided = next.payload;
        return impl.record(caller, "conflict.resolved", op.deviceId, conflict.entityType, conflict.entityId,
            Json {{"conflict_id", conflict.conflictId},
                {"resolution", sync::kConflictResolutionKeys.key(*resolution)}, {"server_version", next.version}});
    });
    // A store failure takes precedence over a refusal, and a refusal over the success reply.
    if (!done)
        return sad::storeFailure(m_log, done.error(), "resolve conflict");
    if (refusal)
        return std::move(*refusal);
    return ok(Json {{"conflict", resolved.toJson()}, {"server_version", serverVersion}, {"payload", decided}});
}

} // namespace halvern::server
