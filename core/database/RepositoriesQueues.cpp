// The queue and registry repositories: sync queue and history, devices,
// identity cache, audit trail, classifications and asset transfers.

#include "database/Repositories.h"

#include "base/Uuid.h"
#include "database/RepositoriesSupport.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::database {

using namespace repositories_detail;

namespace queues_sql {

// Builds an INSERT for the record type R and runs it. The SQL text is cached in a static that
// belongs to each R, and it is built from the table named on the first call for that R.
// Placeholders are numbered in the order of recordColumns<R>(), so bindRecord has to fill them in
// that same order.
template <typename R>
Result<void> insertRecord(RepositoryConnection& connection, const std::string& table, const R& record)
{
    // One record type is stored in one table, so the text is built once per type.
    static const std::string sql = [&] {
        // For a record with three columns this gives "INSERT INTO t (a, b, c) VALUES (?1, ?2,
        // ?3)": the first placeholder has no comma before it, and each later one adds ", ?n".
        std::string text = "INSERT INTO " + table + " (" + recordColumnList<R>() + ") VALUES (";
        for (std::size_t i = 0; i < recordColumns<R>().size(); ++i)
            text += (i ? ", ?" : "?") + std::to_string(i + 1);
        return text + ")";
    }();
    // Every HALVERN_TRY returns the error to the caller, so a failed prepare, bind or step stops
    // the insert at that point and nothing after it runs.
    auto loan = HALVERN_TRY(connection.statement(sql));
    HALVERN_TRY(bindRecord(*loan, record));
    HALVERN_TRY(loan->step());
    return {};
}

// Newest first by the given stamp, the row id breaking ties.
KeysetOrder newestFirstBy(std::string column) { return KeysetOrder {{std::move(column), "id"}, true}; }

// Newest first by the given stamp; rows written in the same millisecond
// keep the order they were written in (their rowid), newest first. For the
// append-only logs and the queue, whose ids are random.
KeysetOrder newestWrittenFirstBy(std::string column) { return KeysetOrder {{std::move(column), "rowid"}, true}; }

} // namespace queues_sql

using namespace queues_sql;

// --- sync queue and history -------------------------------------------------------

Result<void> SyncRepository::enqueue(const SyncQueueItem& item) { return insertRecord(m_connection, "sync_queue", item); }

// An empty status list adds no condition, so every item in the queue is listed. For the statuses
// ["pending", "failed"], the code adds one condition, "status IN (p1, p2)", where each placeholder
// comes from conditions.param.
Result<Page<SyncQueueItem>> SyncRepository::list(const std::vector<std::string>& statuses, const PageRequest& page)
{
    QueryConditions conditions;
    if (!statuses.empty()) {
        std::string in = "status IN (";
        for (std::size_t i = 0; i < statuses.size(); ++i)
            in += (i ? ", " : "") + conditions.param(statuses[i]);
        conditions.add(in + ")");
    }
    // Built once and shared by every call. The newest updated_at comes first, and rowid orders
    // items that share the same stamp.
    static const KeysetOrder order = newestWrittenFirstBy("updated_at");
    return queryPage<SyncQueueItem>(m_connection, "sync_queue", std::move(conditions), order, page);
}

// Returns an empty optional when no item has this id.
Result<std::optional<SyncQueueItem>> SyncRepository::get(const std::string& id)
{
    static const std::string sql = "SELECT " + recordColumnList<SyncQueueItem>() + " FROM sync_queue WHERE id = ?1";
    return queryRecord<SyncQueueItem>(m_connection, sql, {id});
}

namespace {

// Adds each status key to params and numbers its placeholder from the size params has after that
// push, so the numbers continue after any values already there. For example, with two params
// already present and the statuses Pending and Failed, it returns "?3, ?4". An empty list returns
// "NULL", and "IN (NULL)" matches no row.
std::string statusList(const std::vector<SyncStatus>& statuses, Params& params)
{
    std::string in;
    for (auto status : statuses) {
        params.emplace_back(std::string(syncStatusKey(status)));
        in += (in.empty() ? "?" : ", ?") + std::to_string(params.size());
    }
    return in.empty() ? "NULL" : in;
}

} // namespace

// The record type and id take ?1 and ?2, and the statuses follow from ?3. Items are returned
// oldest first by created_at, and rowid orders items created in the same millisecond.
Result<std::vector<SyncQueueItem>> SyncRepository::itemsForRecord(
    const std::string& recordType, const std::string& recordId, const std::vector<SyncStatus>& statuses)
{
    Params params {recordType, recordId};
    auto in = statusList(statuses, params);
    auto sql = "SELECT " + recordColumnList<SyncQueueItem>()
        + " FROM sync_queue WHERE record_type = ?1 AND record_id = ?2 AND status IN (" + in
        + ") ORDER BY created_at, rowid";
    return queryRecords<SyncQueueItem>(m_connection, sql, params);
}

Result<std::vector<SyncQueueItem>> SyncRepository::oldestFirst(
    const std::vector<SyncStatus>& statuses, std::int64_t maxAttempts)
{
    // maxAttempts takes ?1, so the statuses start at ?2. With maxAttempts = 5, only items with 0
    // to 4 attempts are returned.
    Params params {maxAttempts};
    auto in = statusList(statuses, params);
    auto sql = "SELECT " + recordColumnList<SyncQueueItem>() + " FROM sync_queue WHERE attempts < ?1 AND status IN ("
        + in + ") ORDER BY created_at, rowid";
    return queryRecords<SyncQueueItem>(m_connection, sql, params);
}

// patchColumns turns the patch into (column, value) pairs, or returns its error.
Result<bool> SyncRepository::update(const std::string& id, const Json& patch)
{
    auto columns = HALVERN_TRY(patchColumns<SyncQueueItem>(patch, "sync queue item"));
    // The id is the operation's idempotency key on the platform and the link
    // from its history lines; an item never changes it.
    if (std::any_of(columns.begin(), columns.end(), [](const auto& column) { return column.first == "id"; }))
        return Error::invalidArgument("sync queue item: `id` cannot be changed");
    // The current time is added as updated_at unless the patch sets its own.
    bool stampGiven = std::any_of(
        columns.begin(), columns.end(), [](const auto& column) { return column.first == "updated_at"; });
    if (!stampGiven)
        columns.emplace_back("updated_at", m_connection.nowText());

    // Placeholders are numbered in patch order, and the id is bound last. A patch of {status,
    // attempts} gives "SET status = ?1, attempts = ?2, updated_at = ?3 WHERE id = ?4".
    std::string sql = "UPDATE sync_queue SET ";
    Params params;
    for (auto& [column, value] : columns) {
        params.push_back(std::move(value));
        sql += (params.size() > 1 ? ", " : "") + column + " = ?" + std::to_string(params.size());
    }
    params.emplace_back(id);
    sql += " WHERE id = ?" + std::to_string(params.size());
    // Returns false, not an error, when no item has this id.
    return HALVERN_TRY(runChange(m_connection, sql, params)) > 0;
}

// update refuses to change the id, so the id is changed here instead. Returns false when no item
// has the old id.
Result<bool> SyncRepository::renewId(const std::string& id, const std::string& newId)
{
    return HALVERN_TRY(runChange(m_connection, "UPDATE sync_queue SET id = ?1 WHERE id = ?2", {newId, id})) > 0;
}

Result<SyncCounts> SyncRepository::counts()
{
    // Each status with rows gives one result row. A status with no rows keeps the value SyncCounts
    // starts with.
    auto loan = HALVERN_TRY(m_connection.statement("SELECT status, COUNT(*) FROM sync_queue GROUP BY status"));
    SyncCounts counts;
    while (HALVERN_TRY(loan->step())) {
        auto status = parseSyncStatus(loan->columnText(0));
        if (!status)
            continue; // a status this version does not know is not counted
        std::int64_t count = loan->columnInt(1);
        switch (*status) {
        case SyncStatus::Pending:
            counts.pending = count;
            break;
        case SyncStatus::Syncing:
            counts.syncing = count;
            break;
        case SyncStatus::Complete:
            counts.complete = count;
            break;
        case SyncStatus::Failed:
            counts.failed = count;
            break;
        case SyncStatus::Conflict:
            counts.conflict = count;
            break;
        }
    }
    return counts;
}

Result<std::int64_t> SyncRepository::clearCompleted()
{
    // Returns the number of items deleted, which is 0 when no item is complete.
    return runChange(m_connection, "DELETE FROM sync_queue WHERE status = ?1", {syncStatusKey(SyncStatus::Complete)});
}

Result<void> SyncRepository::logEvent(const SyncEvent& event) { return insertRecord(m_connection, "sync_events", event); }

Result<Page<SyncEvent>> SyncRepository::events(const PageRequest& page)
{
    // Events are listed newest first by created_at. Their ids are random, so rowid orders events
    // from the same millisecond.
    static const KeysetOrder order = newestWrittenFirstBy("created_at");
    return queryPage<SyncEvent>(m_connection, "sync_events", {}, order, page);
}

// --- devices ---------------------------------------------------------------------------

Result<Page<DeviceRegistration>> DevicesRepository::list(const PageRequest& page)
{
    // Devices are listed newest registered first, and id orders devices registered at the same
    // stamp.
    static const KeysetOrder order = newestFirstBy("registered_at");
    return queryPage<DeviceRegistration>(m_connection, "device_registry", {}, order, page);
}

Result<std::optional<DeviceRegistration>> DevicesRepository::current()
{
    // If several rows are marked current, the one registered most recently wins. If none is
    // marked, the result is empty.
    static const std::string sql = "SELECT " + recordColumnList<DeviceRegistration>()
        + " FROM device_registry WHERE is_current = 1 ORDER BY registered_at DESC LIMIT 1";
    return queryRecord<DeviceRegistration>(m_connection, sql, {});
}

Result<void> DevicesRepository::upsert(const DeviceRegistration& device)
{
    static const std::string sql = upsertStatement<DeviceRegistration>("device_registry", "id", {});
    HALVERN_TRY(runUpsert(m_connection, sql, device));
    return {};
}

// The change count is ignored, so an unknown id still returns success.
Result<void> DevicesRepository::touchSync(const std::string& id, Timestamp when)
{
    HALVERN_TRY(runChange(
        m_connection, "UPDATE device_registry SET last_sync_at = ?1 WHERE id = ?2", {when.toString(), id}));
    return {};
}

// --- identity cache -----------------------------------------------------------------------

Result<void> IdentityRepository::upsertUser(const User& user)
{
    // A new row keeps the given stamp; replacing a cached row stamps it now.
    static const std::string sql = upsertStatement<User>(
        "users", "id", {{"updated_at", "?" + std::to_string(recordColumns<User>().size() + 1)}});
    // The override placeholder is numbered one past the record's columns, and nowText() is bound
    // there as the extra value after the record.
    HALVERN_TRY(runUpsert(m_connection, sql, user, {m_connection.nowText()}));
    return {};
}

Result<void> IdentityRepository::upsertOrg(const Organization& org)
{
    // The same scheme as upsertUser: the time of this call is bound one past the organization's
    // columns.
    static const std::string sql = upsertStatement<Organization>(
        "organizations", "id", {{"updated_at", "?" + std::to_string(recordColumns<Organization>().size() + 1)}});
    HALVERN_TRY(runUpsert(m_connection, sql, org, {m_connection.nowText()}));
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

namespace {

// The project an audit entry belongs to (see AuditRepository::append).
std::optional<std::string> projectOfAuditEntry(const AuditEvent& event)
{
    // The comparison ignores ASCII case, so an entity type of "Project" or "PROJECT" also names a
    // project. A missing type becomes an empty text, which matches nothing.
    auto lowered = event.entityType.value_or("");
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    // A project entry belongs to itself. This can still be empty when the event has no entityId.
    if (lowered == "project")
        return event.entityId;
    if (!event.metadata)
        return std::nullopt;
    // Parsing here does not throw. Metadata that is not valid JSON, or JSON that is not an object,
    // gives no project.
    auto metadata = Json::parse(*event.metadata, nullptr, false);
    if (metadata.is_discarded() || !metadata.is_object())
        return std::nullopt;
    // Only a text projectId counts. For example, {"projectId": 42} gives no project.
    auto found = metadata.find("projectId");
    if (found == metadata.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

Result<void> AuditRepository::append(const AuditEvent& event)
{
    // The statement has one more column than the record, project_id, so the loop runs through
    // size() inclusive. With six record columns, it numbers ?1 to ?7.
    static const std::string sql = [] {
        std::string text = "INSERT INTO audit_log (" + recordColumnList<AuditEvent>() + ", project_id) VALUES (";
        for (std::size_t i = 0; i <= recordColumns<AuditEvent>().size(); ++i)
            text += (i ? ", ?" : "?") + std::to_string(i + 1);
        return text + ")";
    }();
    auto loan = HALVERN_TRY(m_connection.statement(sql));
    HALVERN_TRY(bindRecord(*loan, event));
    auto project = projectOfAuditEntry(event);
    // The project goes into the last placeholder. Binding null leaves the entry out of
    // listForProject.
    HALVERN_TRY(loan->bind(static_cast<int>(recordColumns<AuditEvent>().size()) + 1, project ? Json(*project) : Json(nullptr)));
    HALVERN_TRY(loan->step());
    return {};
}

Result<Page<AuditEvent>> AuditRepository::list(const PageRequest& page)
{
    static const KeysetOrder order = newestWrittenFirstBy("created_at");
    return queryPage<AuditEvent>(m_connection, "audit_log", {}, order, page);
}

Result<Page<AuditEvent>> AuditRepository::listForProject(const std::string& projectId, const PageRequest& page)
{
    // Uses the same order as list, so a page of one project's entries reads like a page of the
    // whole log.
    static const KeysetOrder order = newestWrittenFirstBy("created_at");
    QueryConditions conditions;
    conditions.add("project_id = " + conditions.param(projectId));
    return queryPage<AuditEvent>(m_connection, "audit_log", std::move(conditions), order, page);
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
    // ?6 fills both set_at and updated_at. A new uuid is made on every call, but on a conflict the
    // update keeps the existing row's id and set_at. RETURNING gives back the row as stored.
    auto loan = HALVERN_TRY(m_connection.bound(sql,
        {uuidV4(), input.entityType, input.entityId, input.classification,
            input.setBy ? Json(*input.setBy) : Json(nullptr), m_connection.nowText()}));
    // No returned row means nothing was written.
    if (!HALVERN_TRY(loan->step()))
        return Error::failed("the classification entry was not stored");
    auto entry = HALVERN_TRY(readRecord<ClassificationEntry>(*loan));
    // This steps past the single returned row so the statement runs to completion.
    HALVERN_TRY(loan->step());
    return entry;
}

Result<std::optional<ClassificationEntry>> ClassificationsRepository::get(
    const std::string& entityType, const EntityId& entityId)
{
    static const std::string sql = "SELECT " + recordColumnList<ClassificationEntry>()
        + " FROM classification_registry WHERE entity_type = ?1 AND entity_id = ?2";
    // Returns an empty optional when this entity has no classification entry.
    return queryRecord<ClassificationEntry>(m_connection, sql, {entityType, entityId.text()});
}

Result<Page<ClassificationEntry>> ClassificationsRepository::list(
    const std::optional<std::string>& entityType, const PageRequest& page)
{
    // (entity type, entity id) is unique: it orders the list by itself.
    static const KeysetOrder order {{"entity_type", "entity_id"}, false};
    QueryConditions conditions;
    // Without a type, entries of every entity type are listed.
    if (entityType)
        conditions.add("entity_type = " + conditions.param(*entityType));
    return queryPage<ClassificationEntry>(m_connection, "classification_registry", std::move(conditions), order, page);
}

// --- asset transfers ---------------------------------------------------------------------------------

Result<Page<AssetTransfer>> TransfersRepository::list(const std::optional<std::string>& status, const PageRequest& page)
{
    // Ascending, so the lowest priority value comes first. created_at then id decide between equal
    // priorities.
    static const KeysetOrder order {{"priority", "created_at", "id"}, false};
    QueryConditions conditions;
    // A missing status lists every transfer.
    if (status)
        conditions.add("status = " + conditions.param(*status));
    return queryPage<AssetTransfer>(m_connection, "asset_transfers", std::move(conditions), order, page);
}

Result<std::optional<AssetTransfer>> TransfersRepository::get(const std::string& id)
{
    static const std::string sql = "SELECT " + recordColumnList<AssetTransfer>() + " FROM asset_transfers WHERE id = ?1";
    return queryRecord<AssetTransfer>(m_connection, sql, {id});
}

Result<AssetTransfer> TransfersRepository::upsert(AssetTransfer transfer)
{
    // No overrides are given, so an existing row takes every column of the new record.
    static const std::string sql = upsertStatement<AssetTransfer>("asset_transfers", "id", {});
    // The stamp is set before the write, so the returned copy matches the stored row.
    transfer.updatedAt = m_connection.nowText();
    HALVERN_TRY(runUpsert(m_connection, sql, transfer));
    return transfer;
}

Result<bool> TransfersRepository::remove(const std::string& id)
{
    // Returns false when no transfer has this id.
    return HALVERN_TRY(runChange(m_connection, "DELETE FROM asset_transfers WHERE id = ?1", {id})) > 0;
}

} // namespace halvern::database
