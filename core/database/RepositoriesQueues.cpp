// The queue and registry repositories: sync queue and history, devices,
// identity cache, audit trail, classifications and asset transfers.

#include "database/Repositories.h"

#include "base/Time.h"
#include "base/Uuid.h"
#include "database/RepositoriesSupport.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::database {

using namespace repositories_detail;

namespace queues_sql {

template <typename R>
Result<void> insertRecord(RepositoryConnection& connection, const std::string& table, const R& record)
{
    // One record type is stored in one table, so the text is built once per type.
    static const std::string sql = [&] {
        std::string text = "INSERT INTO " + table + " (" + recordColumnList<R>() + ") VALUES (";
        for (std::size_t i = 0; i < recordColumns<R>().size(); ++i)
            text += (i ? ", ?" : "?") + std::to_string(i + 1);
        return text + ")";
    }();
    auto loan = connection.statement(sql);
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    if (auto bound = bindRecord(statement, record); !bound)
        return bound;
    auto stepped = statement.step();
    if (!stepped)
        return stepped.error();
    return {};
}

} // namespace queues_sql

using namespace queues_sql;

// --- sync queue and history -------------------------------------------------------

Result<void> SyncRepository::enqueue(const SyncQueueItem& item) { return insertRecord(m_connection, "sync_queue", item); }

Result<std::vector<SyncQueueItem>> SyncRepository::list(const std::vector<std::string>& statuses)
{
    QueryConditions conditions;
    if (!statuses.empty()) {
        std::string in = "status IN (";
        for (std::size_t i = 0; i < statuses.size(); ++i)
            in += (i ? ", " : "") + conditions.param(statuses[i]);
        conditions.add(in + ")");
    }
    std::string sql = "SELECT " + recordColumnList<SyncQueueItem>() + " FROM sync_queue" + conditions.whereClause()
        + " ORDER BY updated_at DESC";
    return queryRecords<SyncQueueItem>(m_connection, sql, conditions.params());
}

Result<std::optional<SyncQueueItem>> SyncRepository::get(const std::string& id)
{
    static const std::string sql = "SELECT " + recordColumnList<SyncQueueItem>() + " FROM sync_queue WHERE id = ?1";
    return queryRecord<SyncQueueItem>(m_connection, sql, {id});
}

Result<bool> SyncRepository::update(const std::string& id, const Json& patch)
{
    auto columns = patchColumns<SyncQueueItem>(patch, "sync queue item");
    if (!columns)
        return columns.error();
    // The id is the operation's idempotency key on the platform and the link
    // from its history lines; an item never changes it.
    if (std::any_of(columns->begin(), columns->end(), [](const auto& column) { return column.first == "id"; }))
        return Error::invalidArgument("sync queue item: `id` cannot be changed");
    bool stampGiven = std::any_of(
        columns->begin(), columns->end(), [](const auto& column) { return column.first == "updated_at"; });
    if (!stampGiven)
        columns->emplace_back("updated_at", utcNowIso());

    std::string sql = "UPDATE sync_queue SET ";
    Params params;
    for (auto& [column, value] : *columns) {
        params.push_back(std::move(value));
        sql += (params.size() > 1 ? ", " : "") + column + " = ?" + std::to_string(params.size());
    }
    params.emplace_back(id);
    sql += " WHERE id = ?" + std::to_string(params.size());
    auto changed = runChange(m_connection, sql, params);
    if (!changed)
        return changed.error();
    return *changed > 0;
}

Result<SyncCounts> SyncRepository::counts()
{
    auto loan = m_connection.statement("SELECT status, COUNT(*) FROM sync_queue GROUP BY status");
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    SyncCounts counts;
    for (;;) {
        auto stepped = statement.step();
        if (!stepped)
            return stepped.error();
        if (!*stepped)
            break;
        auto status = statement.columnText(0);
        auto count = statement.columnInt(1);
        if (status == "PENDING")
            counts.pending = count;
        else if (status == "SYNCING")
            counts.syncing = count;
        else if (status == "COMPLETE")
            counts.complete = count;
        else if (status == "FAILED")
            counts.failed = count;
        else if (status == "CONFLICT")
            counts.conflict = count;
    }
    return counts;
}

Result<std::int64_t> SyncRepository::clearCompleted()
{
    return runChange(m_connection, "DELETE FROM sync_queue WHERE status = ?1", {"COMPLETE"});
}

Result<void> SyncRepository::logEvent(const SyncEvent& event) { return insertRecord(m_connection, "sync_events", event); }

Result<std::vector<SyncEvent>> SyncRepository::events(std::int64_t limit)
{
    static const std::string sql
        = "SELECT " + recordColumnList<SyncEvent>() + " FROM sync_events ORDER BY created_at DESC LIMIT ?1";
    return queryRecords<SyncEvent>(m_connection, sql, {limit});
}

// --- devices ---------------------------------------------------------------------------

Result<std::vector<DeviceRegistration>> DevicesRepository::list()
{
    static const std::string sql
        = "SELECT " + recordColumnList<DeviceRegistration>() + " FROM device_registry ORDER BY registered_at DESC";
    return queryRecords<DeviceRegistration>(m_connection, sql, {});
}

Result<std::optional<DeviceRegistration>> DevicesRepository::current()
{
    static const std::string sql = "SELECT " + recordColumnList<DeviceRegistration>()
        + " FROM device_registry WHERE is_current = 1 ORDER BY registered_at DESC LIMIT 1";
    return queryRecord<DeviceRegistration>(m_connection, sql, {});
}

Result<void> DevicesRepository::upsert(const DeviceRegistration& device)
{
    static const std::string sql = upsertStatement<DeviceRegistration>("device_registry", "id", {});
    auto done = runUpsert(m_connection, sql, device);
    if (!done)
        return done.error();
    return {};
}

Result<void> DevicesRepository::touchSync(const std::string& id, const std::string& iso)
{
    auto changed = runChange(m_connection, "UPDATE device_registry SET last_sync_at = ?1 WHERE id = ?2", {iso, id});
    if (!changed)
        return changed.error();
    return {};
}

// --- identity cache -----------------------------------------------------------------------

Result<void> IdentityRepository::upsertUser(const User& user)
{
    // A new row keeps the given stamp; replacing a cached row stamps it now.
    static const std::string sql = upsertStatement<User>(
        "users", "id", {{"updated_at", "?" + std::to_string(recordColumns<User>().size() + 1)}});
    auto done = runUpsert(m_connection, sql, user, {utcNowIso()});
    if (!done)
        return done.error();
    return {};
}

Result<void> IdentityRepository::upsertOrg(const Organization& org)
{
    static const std::string sql = upsertStatement<Organization>(
        "organizations", "id", {{"updated_at", "?" + std::to_string(recordColumns<Organization>().size() + 1)}});
    auto done = runUpsert(m_connection, sql, org, {utcNowIso()});
    if (!done)
        return done.error();
    return {};
}

Result<std::optional<User>> IdentityRepository::getUser(const std::string& id)
{
    static const std::string sql = "SELECT " + recordColumnList<User>() + " FROM users WHERE id = ?1";
    return queryRecord<User>(m_connection, sql, {id});
}

Result<std::optional<Organization>> IdentityRepository::getOrg(const std::string& id)
{
    static const std::string sql = "SELECT " + recordColumnList<Organization>() + " FROM organizations WHERE id = ?1";
    return queryRecord<Organization>(m_connection, sql, {id});
}

// --- audit trail ----------------------------------------------------------------------------

Result<void> AuditRepository::append(const AuditEvent& event) { return insertRecord(m_connection, "audit_log", event); }

Result<std::vector<AuditEvent>> AuditRepository::list(std::int64_t limit)
{
    static const std::string sql
        = "SELECT " + recordColumnList<AuditEvent>() + " FROM audit_log ORDER BY created_at DESC LIMIT ?1";
    return queryRecords<AuditEvent>(m_connection, sql, {limit});
}

// --- classifications ----------------------------------------------------------------------------

Result<ClassificationEntry> ClassificationsRepository::set(const ClassificationInput& input)
{
    // One statement keyed on (entity type, entity id): two changes to the
    // same record can never both insert an entry.
    static const std::string sql = "INSERT INTO classification_registry "
                                   "(id, entity_type, entity_id, classification, set_by, set_at, updated_at) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) "
                                   "ON CONFLICT(entity_type, entity_id) DO UPDATE SET "
                                   "classification = excluded.classification, set_by = excluded.set_by, "
                                   "updated_at = excluded.updated_at RETURNING "
        + recordColumnList<ClassificationEntry>();
    auto loan = m_connection.statement(sql);
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    auto bound = statement.bindAll({uuidV4(), input.entityType, input.entityId, input.classification,
        input.setBy ? Json(*input.setBy) : Json(nullptr), utcNowIso()});
    if (!bound)
        return bound.error();
    auto stepped = statement.step();
    if (!stepped)
        return stepped.error();
    if (!*stepped)
        return Error::failed("the classification entry was not stored");
    auto entry = readRecord<ClassificationEntry>(statement);
    if (!entry)
        return entry.error();
    if (auto finished = statement.step(); !finished)
        return finished.error();
    return entry;
}

Result<std::optional<ClassificationEntry>> ClassificationsRepository::get(
    const std::string& entityType, const std::string& entityId)
{
    static const std::string sql = "SELECT " + recordColumnList<ClassificationEntry>()
        + " FROM classification_registry WHERE entity_type = ?1 AND entity_id = ?2";
    return queryRecord<ClassificationEntry>(m_connection, sql, {entityType, entityId});
}

Result<std::vector<ClassificationEntry>> ClassificationsRepository::list(const std::optional<std::string>& entityType)
{
    static const std::string all = "SELECT " + recordColumnList<ClassificationEntry>() + " FROM classification_registry";
    static const std::string ofType = all + " WHERE entity_type = ?1";
    if (entityType)
        return queryRecords<ClassificationEntry>(m_connection, ofType, {*entityType});
    return queryRecords<ClassificationEntry>(m_connection, all, {});
}

// --- asset transfers ---------------------------------------------------------------------------------

Result<std::vector<AssetTransfer>> TransfersRepository::list(const std::optional<std::string>& status)
{
    static const std::string all = "SELECT " + recordColumnList<AssetTransfer>() + " FROM asset_transfers";
    static const std::string order = " ORDER BY priority ASC, created_at ASC";
    static const std::string allSql = all + order;
    static const std::string ofStatusSql = all + " WHERE status = ?1" + order;
    if (status)
        return queryRecords<AssetTransfer>(m_connection, ofStatusSql, {*status});
    return queryRecords<AssetTransfer>(m_connection, allSql, {});
}

Result<std::optional<AssetTransfer>> TransfersRepository::get(const std::string& id)
{
    static const std::string sql = "SELECT " + recordColumnList<AssetTransfer>() + " FROM asset_transfers WHERE id = ?1";
    return queryRecord<AssetTransfer>(m_connection, sql, {id});
}

Result<AssetTransfer> TransfersRepository::upsert(AssetTransfer transfer)
{
    static const std::string sql = upsertStatement<AssetTransfer>("asset_transfers", "id", {});
    transfer.updatedAt = utcNowIso();
    auto done = runUpsert(m_connection, sql, transfer);
    if (!done)
        return done.error();
    return transfer;
}

Result<bool> TransfersRepository::remove(const std::string& id)
{
    auto changed = runChange(m_connection, "DELETE FROM asset_transfers WHERE id = ?1", {id});
    if (!changed)
        return changed.error();
    return *changed > 0;
}

} // namespace halvern::database
