#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/Time.h"
#include "sync/SyncRecords.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern::server {

// The current state of one record of a tenant: the version the last applied
// operation produced and the payload it carried.
struct EntityState {
    std::string entityType;
    std::string entityId;
    std::int64_t version = 0;
    Json payload;     // an object or null
    bool deleted = false;
    // The tenant-unique number the platform gave the record, once it has.
    std::optional<std::string> assignedNumber;
    Timestamp updatedAt;
    std::string updatedBy; // the user whose operation made this version
};

// One entry of a tenant's operation log. The pulled form carries the log's
// seq and the version the operation produced.
struct LoggedOperation {
    std::string tenantId;
    sync::PulledOperation op;
};

// A conflict with the operation that raised it, so that the same envelope
// sent again finds its conflict rather than raising a second one.
struct ConflictRecord {
    std::string operationId;
    sync::ServerConflict conflict;
};

// Who may hold which records of a tenant beyond what their roles give: the
// client's record of a grant, so that both sides read and write one form.
using SyncGrant = sync::ScopeGrant;

// The sync service's storage, in the terms of the service. Every call is
// one statement's worth of work; `transact` runs several as one unit that
// is written whole or not at all. Implementations are used from one thread.
class SyncStore {
public:
    virtual ~SyncStore() = default;

    // Runs `work` in one transaction: committed when it succeeds, rolled back
    // when it fails (its error is handed on).
    virtual Result<void> transact(const std::function<Result<void>()>& work) = 0;

    // --- the operation log and the records' current state ------------------
    virtual Result<std::optional<LoggedOperation>> operationById(std::string tenantId, std::string operationId) = 0;
    // Appends to the tenant's log and answers the new seq (op.seq is ignored).
    virtual Result<std::int64_t> appendOperation(std::string tenantId, const sync::PulledOperation& op) = 0;
    // At most `limit` operations of the tenant with seq > afterSeq, oldest first.
    virtual Result<std::vector<sync::PulledOperation>> operationsAfter(std::string tenantId, std::int64_t afterSeq,
        std::size_t limit) = 0;
    // The tenant's last seq (0 for an empty log).
    virtual Result<std::int64_t> lastSeq(std::string tenantId) = 0;
    // How many of the ids are in the tenant's log.
    virtual Result<std::vector<std::string>> loggedIds(std::string tenantId, const std::vector<std::string>& ids) = 0;

    virtual Result<std::optional<EntityState>> currentEntity(std::string tenantId, std::string entityType,
        std::string entityId) = 0;
    virtual Result<void> putEntity(std::string tenantId, const EntityState& state) = 0;
    // The records of one type that are not deleted.
    virtual Result<std::vector<EntityState>> entitiesOfType(std::string tenantId, std::string entityType) = 0;

    // --- conflicts ---------------------------------------------------------
    virtual Result<void> insertConflict(const ConflictRecord& record) = 0;
    virtual Result<std::optional<ConflictRecord>> conflictById(std::string tenantId, std::string conflictId) = 0;
    virtual Result<std::optional<ConflictRecord>> conflictByOperation(std::string tenantId,
        std::string operationId) = 0;
    // The tenant's conflicts, newest first, optionally of one status.
    virtual Result<std::vector<sync::ServerConflict>> conflicts(std::string tenantId,
        std::optional<sync::ConflictStatus> status) = 0;
    virtual Result<void> updateConflict(const sync::ServerConflict& conflict) = 0;

    // --- devices and acknowledgements ----------------------------------------
    virtual Result<std::optional<sync::ServerDevice>> deviceById(std::string deviceId) = 0;
    virtual Result<void> putDevice(const sync::ServerDevice& device) = 0;
    // The tenant's devices, or only the user's when one is named.
    virtual Result<std::vector<sync::ServerDevice>> devices(std::string tenantId,
        std::optional<std::string> userId) = 0;
    // Records the device's acknowledgement of each id (again is harmless).
    virtual Result<void> acknowledge(std::string tenantId, std::string deviceId, const std::vector<std::string>& ids,
        Timestamp at) = 0;

    // --- grants --------------------------------------------------------------
    // The tenant's grants, or only the user's when one is named.
    virtual Result<std::vector<SyncGrant>> grants(std::string tenantId, std::optional<std::string> userId) = 0;
    // Adds the grant, or changes the access of the one for the same scope.
    virtual Result<void> putGrant(std::string tenantId, const SyncGrant& grant) = 0;
    // Whether there was such a grant.
    virtual Result<bool> removeGrant(std::string tenantId, std::string userId, std::string scopeType,
        std::string scopeId) = 0;

    // --- numbering -----------------------------------------------------------
    // Advances the counter of (tenant, scheme, scope, year) and answers the
    // new value (1 for a counter never used). Year 0 is the counter of a
    // scheme that does not restart.
    virtual Result<std::int64_t> nextNumber(std::string tenantId, std::string scheme, std::string scope,
        int year) = 0;

    // --- events --------------------------------------------------------------
    virtual Result<void> appendEvent(const sync::ServerSyncEvent& event) = 0;
    // The tenant's latest events, newest first, optionally of one device or
    // one user.
    virtual Result<std::vector<sync::ServerSyncEvent>> events(std::string tenantId,
        std::optional<std::string> deviceId, std::optional<std::string> userId, std::size_t limit) = 0;
};

} // namespace halvern::server
