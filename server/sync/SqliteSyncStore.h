#pragma once

#include "database/Database.h"
#include "server/sync/SyncStore.h"

#include <filesystem>
#include <memory>

namespace halvern::server {

// The sync service's database file beside identity.db: kept apart so that
// the operation log's write traffic never waits on sign-ins, and so that the
// sync data can move to another backend on its own.
inline constexpr const char* kSyncDatabaseFile = "sync.db";

// SyncStore over one SQLite file (WAL, values always bound). The SQL keeps to
// forms PostgreSQL also reads (ON CONFLICT upserts, no INSERT OR REPLACE),
// apart from the log's `seq INTEGER PRIMARY KEY`, which a PostgreSQL
// backend spells as an identity column.
class SqliteSyncStore final : public SyncStore {
public:
    static Result<std::unique_ptr<SqliteSyncStore>> open(const std::filesystem::path& path);

    Result<void> transact(const std::function<Result<void>()>& work) override;

    Result<std::optional<LoggedOperation>> operationById(std::string tenantId, std::string operationId) override;
    Result<std::int64_t> appendOperation(std::string tenantId, const sync::PulledOperation& op) override;
    Result<std::vector<sync::PulledOperation>> operationsAfter(std::string tenantId, std::int64_t afterSeq,
        std::size_t limit) override;
    Result<std::int64_t> lastSeq(std::string tenantId) override;
    Result<std::vector<std::string>> loggedIds(std::string tenantId, const std::vector<std::string>& ids) override;

    Result<std::optional<EntityState>> currentEntity(std::string tenantId, std::string entityType,
        std::string entityId) override;
    Result<void> putEntity(std::string tenantId, const EntityState& state) override;
    Result<std::vector<EntityState>> entitiesOfType(std::string tenantId, std::string entityType) override;

    Result<void> insertConflict(const ConflictRecord& record) override;
    Result<std::optional<ConflictRecord>> conflictById(std::string tenantId, std::string conflictId) override;
    Result<std::optional<ConflictRecord>> conflictByOperation(std::string tenantId, std::string operationId) override;
    Result<std::vector<sync::ServerConflict>> conflicts(std::string tenantId,
        std::optional<sync::ConflictStatus> status) override;
    Result<void> updateConflict(const sync::ServerConflict& conflict) override;

    Result<std::optional<sync::ServerDevice>> deviceById(std::string deviceId) override;
    Result<void> putDevice(const sync::ServerDevice& device) override;
    Result<std::vector<sync::ServerDevice>> devices(std::string tenantId, std::optional<std::string> userId) override;
    Result<void> acknowledge(std::string tenantId, std::string deviceId, const std::vector<std::string>& ids,
        Timestamp at) override;

    Result<std::vector<SyncGrant>> grants(std::string tenantId, std::optional<std::string> userId) override;
    Result<void> putGrant(std::string tenantId, const SyncGrant& grant) override;
    Result<bool> removeGrant(std::string tenantId, std::string userId, std::string scopeType,
        std::string scopeId) override;

    Result<std::int64_t> nextNumber(std::string tenantId, std::string scheme, std::string scope, int year) override;

    Result<void> appendEvent(const sync::ServerSyncEvent& event) override;
    Result<std::vector<sync::ServerSyncEvent>> events(std::string tenantId, std::optional<std::string> deviceId,
        std::optional<std::string> userId, std::size_t limit) override;

    database::Database& database() { return *m_db; }

private:
    explicit SqliteSyncStore(std::unique_ptr<database::Database> db) : m_db(std::move(db)) {}
    Result<void> createSchema();

    std::unique_ptr<database::Database> m_db;
};

} // namespace halvern::server
