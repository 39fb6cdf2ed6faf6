/*
 * Stores the server side of sync in one SQLite database: an append-only operation log, the current
 * state of each entity, conflicts, devices, per-device acknowledgements, access grants, numbering
 * counters and an event log, every table carrying a tenant column. open builds the schema before
 * the store is handed out, and later methods run parameterised statements through m_db. Rows come
 * back as JSON objects keyed by column name, and the detail helpers map them to sync types,
 * reading a missing or mistyped value as an empty string, zero, null or a fallback enum instead of
 * failing. Most methods open no transaction themselves; transact runs a caller's steps in one.
 */
#include "server/sync/SqliteSyncStore.h"

#include <fmt/format.h>

namespace halvern::server {

using database::Params;

namespace sqlite_sync_store_detail {

// Stored in SQLite's user_version; a database holding a higher value is refused by createSchema.
constexpr int kSchemaVersion = 1;

// Every statement is IF NOT EXISTS, so running the script on an existing database of this version
// changes nothing. The seq columns are INTEGER PRIMARY KEY, SQLite's rowid, assigned across all
// tenants, so one tenant's sequence numbers rise but have gaps; the (tenant_id, seq) indexes serve
// the per-tenant reads. UNIQUE (tenant_id, operation_id) makes a second insert of the same
// operation, or a second conflict for it, fail.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sync_operations (
  seq             INTEGER PRIMARY KEY,
  tenant_id       TEXT NOT NULL,
  operation_id    TEXT NOT NULL,
  entity_type     TEXT NOT NULL,
  entity_id       TEXT NOT NULL,
  entity_version  INTEGER NOT NULL,
  operation_type  TEXT NOT NULL,
  payload         TEXT,
  op_timestamp    TEXT NOT NULL,
  user_id         TEXT NOT NULL,
  device_id       TEXT NOT NULL,
  UNIQUE (tenant_id, operation_id)
);
CREATE INDEX IF NOT EXISTS sync_operations_tenant_seq ON sync_operations (tenant_id, seq);
CREATE TABLE IF NOT EXISTS sync_entities (
  tenant_id        TEXT NOT NULL,
  entity_type      TEXT NOT NULL,
  entity_id        TEXT NOT NULL,
  version          INTEGER NOT NULL,
  payload          TEXT,
  deleted          INTEGER NOT NULL DEFAULT 0,
  assigned_number  TEXT,
  updated_at       TEXT NOT NULL,
  updated_by       TEXT NOT NULL,
  PRIMARY KEY (tenant_id, entity_type, entity_id)
);
CREATE TABLE IF NOT EXISTS sync_conflicts (
  conflict_id           TEXT PRIMARY KEY,
  tenant_id             TEXT NOT NULL,
  operation_id          TEXT NOT NULL,
  entity_type           TEXT NOT NULL,
  entity_id             TEXT NOT NULL,
  level                 TEXT NOT NULL,
  local_version         INTEGER NOT NULL,
  server_version        INTEGER NOT NULL,
  local_payload         TEXT,
  server_payload        TEXT,
  field_differences     TEXT NOT NULL,
  changed_by_user_id    TEXT NOT NULL,
  changed_by_device_id  TEXT NOT NULL,
  status                TEXT NOT NULL,
  resolution            TEXT,
  created_at            TEXT NOT NULL,
  resolved_at           TEXT,
  resolved_by           TEXT,
  UNIQUE (tenant_id, operation_id)
);
CREATE INDEX IF NOT EXISTS sync_conflicts_tenant ON sync_conflicts (tenant_id, status);
CREATE TABLE IF NOT EXISTS sync_devices (
  device_id        TEXT PRIMARY KEY,
  tenant_id        TEXT NOT NULL,
  user_id          TEXT NOT NULL,
  hostname         TEXT NOT NULL,
  device_name      TEXT NOT NULL,
  trust_level      TEXT NOT NULL,
  last_seen        TEXT NOT NULL,
  last_sync        TEXT,
  os               TEXT NOT NULL,
  platform         TEXT NOT NULL,
  desktop_version  TEXT NOT NULL,
  status           TEXT NOT NULL,
  requires_reauth  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sync_devices_tenant ON sync_devices (tenant_id, user_id);
CREATE TABLE IF NOT EXISTS sync_acks (
  tenant_id     TEXT NOT NULL,
  device_id     TEXT NOT NULL,
  operation_id  TEXT NOT NULL,
  acked_at      TEXT NOT NULL,
  PRIMARY KEY (tenant_id, device_id, operation_id)
);
CREATE TABLE IF NOT EXISTS sync_grants (
  tenant_id   TEXT NOT NULL,
  user_id     TEXT NOT NULL,
  scope_type  TEXT NOT NULL,
  scope_id    TEXT NOT NULL,
  access      TEXT NOT NULL,
  source      TEXT NOT NULL,
  created_at  TEXT NOT NULL,
  PRIMARY KEY (tenant_id, user_id, scope_type, scope_id)
);
CREATE TABLE IF NOT EXISTS numbering_counters (
  tenant_id     TEXT NOT NULL,
  scheme        TEXT NOT NULL,
  scope         TEXT NOT NULL,
  counter_year  INTEGER NOT NULL,
  last_seq      INTEGER NOT NULL,
  PRIMARY KEY (tenant_id, scheme, scope, counter_year)
);
CREATE TABLE IF NOT EXISTS sync_events (
  seq          INTEGER PRIMARY KEY,
  event_type   TEXT NOT NULL,
  tenant_id    TEXT NOT NULL,
  user_id      TEXT NOT NULL,
  device_id    TEXT NOT NULL,
  entity_type  TEXT,
  entity_id    TEXT,
  details      TEXT NOT NULL,
  created_at   TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sync_events_tenant ON sync_events (tenant_id, seq);
)sql";

// The column as a string; NULL or a non-string value reads as empty.
std::string text(const Json& row, const char* column)
{
    const auto& value = row[column];
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Unlike text, keeps NULL apart from an empty string.
std::optional<std::string> optionalText(const Json& row, const char* column)
{
    const auto& value = row[column];
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

// Non-integer values, NULL included, read as 0.
std::int64_t integer(const Json& row, const char* column)
{
    const auto& value = row[column];
    return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

// A JSON column written by this store; null when empty or unreadable.
Json jsonColumn(const Json& row, const char* column)
{
    const auto& value = row[column];
    if (!value.is_string())
        return nullptr;
    // The false argument turns a parse error into a discarded value instead of an exception.
    Json parsed = Json::parse(value.get<std::string>(), nullptr, false);
    return parsed.is_discarded() ? Json(nullptr) : parsed;
}

// Counterpart of jsonColumn: JSON null is stored as SQL NULL, anything else as its serialized
// text.
Json jsonText(const Json& value) { return value.is_null() ? Json(nullptr) : Json(dumpJson(value)); }

// A missing or unparsable timestamp becomes a default Timestamp rather than an error.
Timestamp time(const Json& row, const char* column)
{
    return Timestamp::parse(text(row, column)).value_or(Timestamp());
}

// Maps a stored key back to its enum; a key the table doesn't know, say from a corrupted row,
// reads as the fallback the caller names.
template <typename E, std::size_t N>
E keyOr(const KeyTable<E, N>& table, const std::string& key, E fallback)
{
    auto value = table.find(key);
    return value ? *value : fallback;
}

// Column list shared by the operation SELECTs, so their rows always carry what operationFrom
// reads.
constexpr std::string_view kOperationColumns
    = "seq, tenant_id, operation_id, entity_type, entity_id, entity_version, operation_type, payload, op_timestamp, "
      "user_id, device_id";

// tenant_id is selected but not kept; callers that need it pair it with the result, as
// operationById does.
sync::PulledOperation operationFrom(const Json& row)
{
    sync::PulledOperation op;
    op.seq = integer(row, "seq");
    op.operationId = text(row, "operation_id");
    op.entityType = text(row, "entity_type");
    op.entityId = text(row, "entity_id");
    op.entityVersion = integer(row, "entity_version");
    op.operationType = keyOr(sync::kSyncOperationKeys, text(row, "operation_type"), sync::SyncOperation::Update);
    op.payload = jsonColumn(row, "payload");
    op.timestamp = time(row, "op_timestamp");
    op.userId = text(row, "user_id");
    op.deviceId = text(row, "device_id");
    return op;
}

EntityState entityFrom(const Json& row)
{
    EntityState state;
    state.entityType = text(row, "entity_type");
    state.entityId = text(row, "entity_id");
    state.version = integer(row, "version");
    state.payload = jsonColumn(row, "payload");
    // deleted is stored as 0 or 1; any nonzero value reads as deleted.
    state.deleted = integer(row, "deleted") != 0;
    state.assignedNumber = optionalText(row, "assigned_number");
    state.updatedAt = time(row, "updated_at");
    state.updatedBy = text(row, "updated_by");
    return state;
}

ConflictRecord conflictFrom(const Json& row)
{
    ConflictRecord record;
    record.operationId = text(row, "operation_id");
    auto& c = record.conflict;
    c.conflictId = text(row, "conflict_id");
    c.organizationId = text(row, "tenant_id");
    c.entityType = text(row, "entity_type");
    c.entityId = text(row, "entity_id");
    // Fallbacks for unknown stored keys: level becomes ManualReview and status Open, while an
    // unknown resolution leaves resolution empty.
    c.level = keyOr(sync::kConflictLevelKeys, text(row, "level"), sync::ConflictLevel::ManualReview);
    c.localVersion = integer(row, "local_version");
    c.serverVersion = integer(row, "server_version");
    c.localPayload = jsonColumn(row, "local_payload");
    c.serverPayload = jsonColumn(row, "server_payload");
    // field_differences holds a JSON array of names; a non-array or unparsable value gives no
    // differences, and non-string elements are dropped.
    Json fields = jsonColumn(row, "field_differences");
    if (fields.is_array()) {
        for (const auto& field : fields) {
            if (field.is_string())
                c.fieldDifferences.push_back(field.get<std::string>());
        }
    }
    c.changedByUserId = text(row, "changed_by_user_id");
    c.changedByDeviceId = text(row, "changed_by_device_id");
    c.status = keyOr(sync::kConflictStatusKeys, text(row, "status"), sync::ConflictStatus::Open);
    if (auto resolution = optionalText(row, "resolution"))
        c.resolution = sync::kConflictResolutionKeys.find(*resolution);
    c.createdAt = time(row, "created_at");
    c.resolvedAt = optionalText(row, "resolved_at");
    c.resolvedBy = optionalText(row, "resolved_by");
    return record;
}

sync::ServerDevice deviceFrom(const Json& row)
{
    sync::ServerDevice d;
    d.deviceId = text(row, "device_id");
    d.organizationId = text(row, "tenant_id");
    d.userId = text(row, "user_id");
    d.hostname = text(row, "hostname");
    d.deviceName = text(row, "device_name");
    d.trustLevel = keyOr(sync::kTrustLevelKeys, text(row, "trust_level"), sync::TrustLevel::Restricted);
    d.lastSeen = time(row, "last_seen");
    // last_sync is optional: NULL or unparsable text leaves it empty, unlike last_seen, which
    // falls back to a default Timestamp.
    if (auto lastSync = optionalText(row, "last_sync"))
        d.lastSync = Timestamp::parse(*lastSync);
    d.os = text(row, "os");
    d.platform = text(row, "platform");
    d.desktopVersion = text(row, "desktop_version");
    // Unknown trust levels read as Restricted and unknown statuses as Active.
    d.status = keyOr(sync::kDeviceStatusKeys, text(row, "status"), sync::DeviceStatus::Active);
    d.requiresReauth = integer(row, "requires_reauth") != 0;
    return d;
}

SyncGrant grantFrom(const Json& row)
{
    SyncGrant grant;
    grant.userId = text(row, "user_id");
    grant.scopeType = text(row, "scope_type");
    grant.scopeId = text(row, "scope_id");
    grant.access = text(row, "access");
    grant.source = text(row, "source");
    // created_at keeps Timestamp::parse's optional result, so an unreadable value stays empty
    // instead of defaulting as time() would.
    grant.createdAt = Timestamp::parse(text(row, "created_at"));
    return grant;
}

sync::ServerSyncEvent eventFrom(const Json& row)
{
    sync::ServerSyncEvent event;
    event.seq = integer(row, "seq");
    event.eventType = text(row, "event_type");
    event.organizationId = text(row, "tenant_id");
    event.userId = text(row, "user_id");
    event.deviceId = text(row, "device_id");
    event.entityType = optionalText(row, "entity_type");
    event.entityId = optionalText(row, "entity_id");
    event.details = jsonColumn(row, "details");
    // Details always come back as an object; null, unparsable or non-object text reads as {}.
    if (!event.details.is_object())
        event.details = Json::object();
    event.createdAt = time(row, "created_at");
    return event;
}

} // namespace sqlite_sync_store_detail

namespace sssd = sqlite_sync_store_detail;

Result<std::unique_ptr<SqliteSyncStore>> SqliteSyncStore::open(const std::filesystem::path& path)
{
    auto db = HALVERN_TRY(database::Database::open(path));
    // The store reaches the caller only after createSchema succeeds; a failure to open the
    // database or build the schema is returned instead.
    std::unique_ptr<SqliteSyncStore> store(new SqliteSyncStore(std::move(db)));
    HALVERN_TRY(store->createSchema());
    return store;
}

Result<void> SqliteSyncStore::createSchema()
{
    // A fresh database reports user_version 0, so the schema is created; a value above
    // kSchemaVersion stops here before anything is written.
    auto version = HALVERN_TRY(m_db->selectOne("PRAGMA user_version"));
    auto current = version ? (*version)["user_version"].get<int>() : 0;
    if (current > sssd::kSchemaVersion)
        return Error::failed("the sync database was written by a newer version of halvern-platform");
    // The tables and the version bump share one transaction, so the version is recorded only when
    // the schema commits with it.
    auto transaction = HALVERN_TRY(m_db->begin());
    if (auto created = m_db->executeScript(sssd::kSchema); !created)
        return Error::failed("unable to create the sync schema: " + created.error().message);
    // PRAGMA takes no bound values; the version is our own constant.
    HALVERN_TRY(m_db->executeScript("PRAGMA user_version = " + std::to_string(sssd::kSchemaVersion)));
    return transaction.commit();
}

// Commits only if work succeeds; a failing step returns its error without reaching commit.
Result<void> SqliteSyncStore::transact(const std::function<Result<void>()>& work)
{
    auto transaction = HALVERN_TRY(m_db->begin());
    HALVERN_TRY(work());
    return transaction.commit();
}

Result<std::optional<LoggedOperation>> SqliteSyncStore::operationById(std::string tenantId, std::string operationId)
{
    auto row = HALVERN_TRY(m_db->selectOne(
        fmt::format("SELECT {} FROM sync_operations WHERE tenant_id = ? AND operation_id = ?", sssd::kOperationColumns),
        Params {tenantId, operationId}));
    if (!row)
        return std::optional<LoggedOperation>();
    // The tenant passed in is attached because the row mapping drops tenant_id.
    return std::optional<LoggedOperation>(LoggedOperation {tenantId, sssd::operationFrom(*row)});
}

Result<std::int64_t> SqliteSyncStore::appendOperation(std::string tenantId, const sync::PulledOperation& op)
{
    // A duplicate operation_id for the tenant violates the UNIQUE constraint, so the insert fails
    // and that error is returned instead of a second log entry.
    HALVERN_TRY(m_db->execute("INSERT INTO sync_operations (tenant_id, operation_id, entity_type, entity_id, "
                              "entity_version, operation_type, payload, op_timestamp, user_id, device_id) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        Params {tenantId, op.operationId, op.entityType, op.entityId, op.entityVersion,
            std::string(sync::kSyncOperationKeys.key(op.operationType)), sssd::jsonText(op.payload),
            op.timestamp.toString(), op.userId, op.deviceId}));
    // The new seq is read back through the unique (tenant_id, operation_id) key.
    auto row = HALVERN_TRY(m_db->selectOne("SELECT seq FROM sync_operations WHERE tenant_id = ? AND operation_id = ?",
        Params {tenantId, op.operationId}));
    if (!row)
        return Error::failed("the appended operation could not be read back");
    return sssd::integer(*row, "seq");
}

Result<std::vector<sync::PulledOperation>> SqliteSyncStore::operationsAfter(std::string tenantId,
    std::int64_t afterSeq, std::size_t limit)
{
    // Paging cursor: afterSeq is exclusive, so passing the last seq of one page fetches the next;
    // afterSeq 0 with limit 100 returns the tenant's first 100 operations in seq order.
    auto rows = HALVERN_TRY(m_db->select(fmt::format("SELECT {} FROM sync_operations WHERE tenant_id = ? AND seq > ? "
                                                     "ORDER BY seq LIMIT ?",
                                             sssd::kOperationColumns),
        Params {tenantId, afterSeq, static_cast<std::int64_t>(limit)}));
    std::vector<sync::PulledOperation> ops;
    ops.reserve(rows.size());
    for (const auto& row : rows)
        ops.push_back(sssd::operationFrom(row));
    return ops;
}

Result<std::int64_t> SqliteSyncStore::lastSeq(std::string tenantId)
{
    // MAX over no rows yields one row holding NULL, which integer reads as 0, so a tenant without
    // operations gets 0, a value operationsAfter can start from.
    auto row = HALVERN_TRY(
        m_db->selectOne("SELECT MAX(seq) AS last FROM sync_operations WHERE tenant_id = ?", Params {tenantId}));
    return row ? sssd::integer(*row, "last") : 0;
}

Result<std::vector<std::string>> SqliteSyncStore::loggedIds(std::string tenantId, const std::vector<std::string>& ids)
{
    std::vector<std::string> found;
    // One prepared statement is reset and rebound for each id; the result keeps the order of ids
    // and lists an id once for every time it appears in ids and is found.
    auto statement = HALVERN_TRY(m_db->prepare("SELECT 1 FROM sync_operations WHERE tenant_id = ? AND operation_id = ?"));
    for (const auto& id : ids) {
        statement.reset();
        statement.bindText(1, tenantId);
        statement.bindText(2, id);
        // step tells whether a row came back; a failing step ends the loop and returns its error.
        if (HALVERN_TRY(statement.step()))
            found.push_back(id);
    }
    return found;
}

Result<std::optional<EntityState>> SqliteSyncStore::currentEntity(std::string tenantId, std::string entityType,
    std::string entityId)
{
    auto row = HALVERN_TRY(m_db->selectOne("SELECT entity_type, entity_id, version, payload, deleted, assigned_number, "
                                           "updated_at, updated_by FROM sync_entities WHERE tenant_id = ? AND entity_type = ? "
                                           "AND entity_id = ?",
        Params {tenantId, entityType, entityId}));
    if (!row)
        return std::optional<EntityState>();
    return std::optional<EntityState>(sssd::entityFrom(*row));
}

Result<void> SqliteSyncStore::putEntity(std::string tenantId, const EntityState& state)
{
    // Insert or overwrite keyed by tenant, type and id: every stored column is replaced, and no
    // version comparison happens here, so the caller decides whether the write is allowed. A
    // missing assigned number is stored as NULL.
    HALVERN_TRY(m_db->execute(
        "INSERT INTO sync_entities (tenant_id, entity_type, entity_id, version, payload, deleted, assigned_number, "
        "updated_at, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (tenant_id, entity_type, entity_id) "
        "DO UPDATE SET version = excluded.version, payload = excluded.payload, deleted = excluded.deleted, "
        "assigned_number = excluded.assigned_number, updated_at = excluded.updated_at, "
        "updated_by = excluded.updated_by",
        Params {tenantId, state.entityType, state.entityId, state.version, sssd::jsonText(state.payload),
            state.deleted ? 1 : 0, state.assignedNumber ? Json(*state.assignedNumber) : Json(),
            state.updatedAt.toString(), state.updatedBy}));
    return {};
}

Result<std::vector<EntityState>> SqliteSyncStore::entitiesOfType(std::string tenantId, std::string entityType)
{
    // Deleted entities are left out; rows are ordered by the text of entity_id.
    auto rows = HALVERN_TRY(m_db->select("SELECT entity_type, entity_id, version, payload, deleted, assigned_number, "
                                         "updated_at, updated_by FROM sync_entities WHERE tenant_id = ? AND entity_type = ? "
                                         "AND deleted = 0 ORDER BY entity_id",
        Params {tenantId, entityType}));
    std::vector<EntityState> states;
    for (const auto& row : rows)
        states.push_back(sssd::entityFrom(row));
    return states;
}

Result<void> SqliteSyncStore::insertConflict(const ConflictRecord& record)
{
    const auto& c = record.conflict;
    // The tenant column comes from the conflict's organizationId; a second conflict for the same
    // operation, or a reused conflict_id, makes the insert fail. Field differences are stored as a
    // JSON array string for conflictFrom to read back.
    HALVERN_TRY(m_db->execute(
        "INSERT INTO sync_conflicts (conflict_id, tenant_id, operation_id, entity_type, entity_id, level, "
        "local_version, server_version, local_payload, server_payload, field_differences, changed_by_user_id, "
        "changed_by_device_id, status, resolution, created_at, resolved_at, resolved_by) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        Params {c.conflictId, c.organizationId, record.operationId, c.entityType, c.entityId,
            std::string(sync::kConflictLevelKeys.key(c.level)), c.localVersion, c.serverVersion,
            sssd::jsonText(c.localPayload), sssd::jsonText(c.serverPayload), dumpJson(Json(c.fieldDifferences)),
            c.changedByUserId, c.changedByDeviceId, std::string(sync::kConflictStatusKeys.key(c.status)),
            c.resolution ? Json(std::string(sync::kConflictResolutionKeys.key(*c.resolution))) : Json(),
            c.createdAt.toString(), c.resolvedAt ? Json(*c.resolvedAt) : Json(),
            c.resolvedBy ? Json(*c.resolvedBy) : Json()}));
    return {};
}

Result<std::optional<ConflictRecord>> SqliteSyncStore::conflictById(std::string tenantId, std::string conflictId)
{
    // SELECT * so conflictFrom finds every column it reads.
    auto row = HALVERN_TRY(m_db->selectOne("SELECT * FROM sync_conflicts WHERE tenant_id = ? AND conflict_id = ?",
        Params {tenantId, conflictId}));
    if (!row)
        return std::optional<ConflictRecord>();
    return std::optional<ConflictRecord>(sssd::conflictFrom(*row));
}

Result<std::optional<ConflictRecord>> SqliteSyncStore::conflictByOperation(std::string tenantId,
    std::string operationId)
{
    // Finds the conflict an operation raised; the UNIQUE constraint allows at most one per tenant
    // and operation.
    auto row = HALVERN_TRY(m_db->selectOne("SELECT * FROM sync_conflicts WHERE tenant_id = ? AND operation_id = ?",
        Params {tenantId, operationId}));
    if (!row)
        return std::optional<ConflictRecord>();
    return std::optional<ConflictRecord>(sssd::conflictFrom(*row));
}

Result<std::vector<sync::ServerConflict>> SqliteSyncStore::conflicts(std::string tenantId,
    std::optional<sync::ConflictStatus> status)
{
    std::vector<Json> rows;
    if (status) {
        // Newest first by the stored text of created_at, with conflict_id breaking ties so the
        // order is stable.
        rows = HALVERN_TRY(m_db->select("SELECT * FROM sync_conflicts WHERE tenant_id = ? AND status = ? "
                                        "ORDER BY created_at DESC, conflict_id",
            Params {tenantId, std::string(sync::kConflictStatusKeys.key(*status))}));
    } else {
        rows = HALVERN_TRY(m_db->select(
            "SELECT * FROM sync_conflicts WHERE tenant_id = ? ORDER BY created_at DESC, conflict_id", Params {tenantId}));
    }
    std::vector<sync::ServerConflict> list;
    for (const auto& row : rows)
        list.push_back(sssd::conflictFrom(row).conflict);
    return list;
}

Result<void> SqliteSyncStore::updateConflict(const sync::ServerConflict& c)
{
    // Only status and the resolution fields change; the other columns keep what insertConflict
    // wrote, and an update matching no row still returns success.
    HALVERN_TRY(m_db->execute("UPDATE sync_conflicts SET status = ?, resolution = ?, resolved_at = ?, resolved_by = ? "
                              "WHERE tenant_id = ? AND conflict_id = ?",
        Params {std::string(sync::kConflictStatusKeys.key(c.status)),
            c.resolution ? Json(std::string(sync::kConflictResolutionKeys.key(*c.resolution))) : Json(),
            c.resolvedAt ? Json(*c.resolvedAt) : Json(), c.resolvedBy ? Json(*c.resolvedBy) : Json(),
            c.organizationId, c.conflictId}));
    return {};
}

Result<std::optional<sync::ServerDevice>> SqliteSyncStore::deviceById(std::string deviceId)
{
    // Looked up by device_id alone, the table's primary key, without a tenant filter.
    auto row = HALVERN_TRY(m_db->selectOne("SELECT * FROM sync_devices WHERE device_id = ?", Params {deviceId}));
    if (!row)
        return std::optional<sync::ServerDevice>();
    return std::optional<sync::ServerDevice>(sssd::deviceFrom(*row));
}

Result<void> SqliteSyncStore::putDevice(const sync::ServerDevice& d)
{
    // Upsert on device_id replacing every column, tenant and user included, so a device id stored
    // again under another tenant moves to it.
    HALVERN_TRY(m_db->execute(
        "INSERT INTO sync_devices (device_id, tenant_id, user_id, hostname, device_name, trust_level, last_seen, "
        "last_sync, os, platform, desktop_version, status, requires_reauth) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?) ON CONFLICT (device_id) DO UPDATE SET tenant_id = excluded.tenant_id, user_id = excluded.user_id, "
        "hostname = excluded.hostname, device_name = excluded.device_name, trust_level = excluded.trust_level, "
        "last_seen = excluded.last_seen, last_sync = excluded.last_sync, os = excluded.os, "
        "platform = excluded.platform, desktop_version = excluded.desktop_version, status = excluded.status, "
        "requires_reauth = excluded.requires_reauth",
        Params {d.deviceId, d.organizationId, d.userId, d.hostname, d.deviceName,
            std::string(sync::kTrustLevelKeys.key(d.trustLevel)), d.lastSeen.toString(),
            d.lastSync ? Json(d.lastSync->toString()) : Json(), d.os, d.platform, d.desktopVersion,
            std::string(sync::kDeviceStatusKeys.key(d.status)), d.requiresReauth ? 1 : 0}));
    return {};
}

Result<std::vector<sync::ServerDevice>> SqliteSyncStore::devices(std::string tenantId,
    std::optional<std::string> userId)
{
    std::vector<Json> rows;
    if (userId) {
        // Sorted by device name, with device_id breaking ties.
        rows = HALVERN_TRY(m_db->select(
            "SELECT * FROM sync_devices WHERE tenant_id = ? AND user_id = ? ORDER BY device_name, device_id",
            Params {tenantId, *userId}));
    } else {
        rows = HALVERN_TRY(m_db->select(
            "SELECT * FROM sync_devices WHERE tenant_id = ? ORDER BY device_name, device_id", Params {tenantId}));
    }
    std::vector<sync::ServerDevice> list;
    for (const auto& row : rows)
        list.push_back(sssd::deviceFrom(row));
    return list;
}

Result<void> SqliteSyncStore::acknowledge(std::string tenantId, std::string deviceId,
    const std::vector<std::string>& ids, Timestamp at)
{
    // One statement per id and no transaction of its own: a failure midway returns an error with
    // the earlier acks already stored unless the caller wraps this in transact. A repeated ack is
    // ignored, so acked_at keeps the first time.
    for (const auto& id : ids) {
        HALVERN_TRY(m_db->execute("INSERT INTO sync_acks (tenant_id, device_id, operation_id, acked_at) "
                                  "VALUES (?, ?, ?, ?) ON CONFLICT (tenant_id, device_id, operation_id) DO NOTHING",
            Params {tenantId, deviceId, id, at.toString()}));
    }
    return {};
}

Result<std::vector<SyncGrant>> SqliteSyncStore::grants(std::string tenantId, std::optional<std::string> userId)
{
    std::vector<Json> rows;
    // For one user the rows are ordered by scope; for the whole tenant, by user first.
    if (userId) {
        rows = HALVERN_TRY(m_db->select("SELECT * FROM sync_grants WHERE tenant_id = ? AND user_id = ? "
                                        "ORDER BY scope_type, scope_id",
            Params {tenantId, *userId}));
    } else {
        rows = HALVERN_TRY(m_db->select(
            "SELECT * FROM sync_grants WHERE tenant_id = ? ORDER BY user_id, scope_type, scope_id", Params {tenantId}));
    }
    std::vector<SyncGrant> list;
    for (const auto& row : rows)
        list.push_back(sssd::grantFrom(row));
    return list;
}

Result<void> SqliteSyncStore::putGrant(std::string tenantId, const SyncGrant& grant)
{
    // On conflict only access changes; source and created_at keep the values of the first grant. A
    // grant without createdAt is stored with a default Timestamp.
    HALVERN_TRY(m_db->execute(
        "INSERT INTO sync_grants (tenant_id, user_id, scope_type, scope_id, access, source, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (tenant_id, user_id, scope_type, scope_id) DO UPDATE SET "
        "access = excluded.access",
        Params {tenantId, grant.userId, grant.scopeType, grant.scopeId, grant.access, grant.source,
            grant.createdAt.value_or(Timestamp()).toString()}));
    return {};
}

Result<bool> SqliteSyncStore::removeGrant(std::string tenantId, std::string userId, std::string scopeType,
    std::string scopeId)
{
    // The count execute returns is taken as rows deleted; false means no such grant existed.
    auto removed = HALVERN_TRY(m_db->execute(
        "DELETE FROM sync_grants WHERE tenant_id = ? AND user_id = ? AND scope_type = ? AND scope_id = ?",
        Params {tenantId, userId, scopeType, scopeId}));
    return removed > 0;
}

Result<std::int64_t> SqliteSyncStore::nextNumber(std::string tenantId, std::string scheme, std::string scope,
    int year)
{
    // One statement both creates and advances the counter, inside the
    // caller's transaction or its own: two allocations can never read the
    // same last value.
    HALVERN_TRY(m_db->execute(
        "INSERT INTO numbering_counters (tenant_id, scheme, scope, counter_year, last_seq) VALUES (?, ?, ?, ?, 1) "
        "ON CONFLICT (tenant_id, scheme, scope, counter_year) DO UPDATE SET last_seq = numbering_counters.last_seq + 1",
        Params {tenantId, scheme, scope, year}));
    // Read back with the same key: the first allocation for a tenant, scheme, scope and year gives
    // 1, the next 2, and each new year starts again at 1.
    auto row = HALVERN_TRY(m_db->selectOne("SELECT last_seq FROM numbering_counters WHERE tenant_id = ? AND scheme = ? "
                                           "AND scope = ? AND counter_year = ?",
        Params {tenantId, scheme, scope, year}));
    if (!row)
        return Error::failed("the numbering counter could not be read back");
    return sssd::integer(*row, "last_seq");
}

Result<void> SqliteSyncStore::appendEvent(const sync::ServerSyncEvent& e)
{
    // seq is left to SQLite, so events keep insertion order; details is always serialized, never
    // stored as SQL NULL, matching the NOT NULL column.
    HALVERN_TRY(m_db->execute("INSERT INTO sync_events (event_type, tenant_id, user_id, device_id, entity_type, "
                              "entity_id, details, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        Params {e.eventType, e.organizationId, e.userId, e.deviceId, e.entityType ? Json(*e.entityType) : Json(),
            e.entityId ? Json(*e.entityId) : Json(), dumpJson(e.details), e.createdAt.toString()}));
    return {};
}

Result<std::vector<sync::ServerSyncEvent>> SqliteSyncStore::events(std::string tenantId,
    std::optional<std::string> deviceId, std::optional<std::string> userId, std::size_t limit)
{
    // The clause is made of fixed fragments; only values are bound.
    std::string sql = "SELECT * FROM sync_events WHERE tenant_id = ?";
    Params params {tenantId};
    // Filters combine with AND; with neither given, every event of the tenant qualifies.
    if (deviceId) {
        sql += " AND device_id = ?";
        params.push_back(*deviceId);
    }
    if (userId) {
        sql += " AND user_id = ?";
        params.push_back(*userId);
    }
    // Newest first, at most limit rows.
    sql += " ORDER BY seq DESC LIMIT ?";
    params.push_back(static_cast<std::int64_t>(limit));
    auto rows = HALVERN_TRY(m_db->select(sql, params));
    std::vector<sync::ServerSyncEvent> list;
    for (const auto& row : rows)
        list.push_back(sssd::eventFrom(row));
    return list;
}

} // namespace halvern::server
