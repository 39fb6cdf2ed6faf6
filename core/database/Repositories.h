#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Id.h"
#include "base/Json.h"
#include "database/Database.h"
#include "database/Projections.h"
#include "database/Records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The only callers that may write workspace records (see WriteKey).
namespace halvern::workspace {
class RecordWriter;
}
namespace halvern::sync {
class SyncEngine;
}
namespace halvern::test {
struct RepositoryWriteKey;
}

namespace halvern::database {

// The passkey of the one write path. Projects, module entities and assets are
// written only by the record writer (a change made here: policy gate, the
// kind's rules, local write, sync enqueue, audit) and by the sync engine (a
// change pulled from the platform). Their upserts take a WriteKey, which only
// those two can make, so an area or a screen that writes a record directly
// does not compile: areas write through workspace::RecordWriter. Tests get
// theirs from test::RepositoryWriteKey (tests/support).
class WriteKey {
    friend class halvern::workspace::RecordWriter;
    friend class halvern::sync::SyncEngine;
    friend struct halvern::test::RepositoryWriteKey;
    WriteKey() = default;
};

// Typed ids of the records where two ids travel side by side: a module
// entity's record id beside its row id and type, an asset's id beside the
// row's id.
using EntityId = Id<struct EntityIdTag>;
using AssetId = Id<struct AssetIdTag>;

// One page of a list. Lists are read in pages so that no screen depends on
// reading a whole table: the first page has no cursor, and each page
// answers the cursor of the next. Paging is by key (the list's ordering
// columns ending in a unique one), not by offset: a row added while the pages
// are read never pushes another row onto the next page a second time.
struct PageRequest {
    static constexpr std::int64_t kDefaultLimit = 200;
    static constexpr std::int64_t kMaxLimit = 1000;

    std::int64_t limit = kDefaultLimit; // 1 to kMaxLimit
    // The nextCursor of the previous page; none for the first page.
    std::optional<std::string> cursor;

    static PageRequest first(std::int64_t limit = kDefaultLimit) { return {limit, std::nullopt}; }
    // {limit?: number, cursor?: text | null}
    static Result<PageRequest> fromJson(const Json& json);
};

template <typename T>
struct Page {
    std::vector<T> items;
    // Where the next page starts; none on the last page.
    std::optional<std::string> nextCursor;
    // A search that stopped after the most rows it may examine at once:
    // the items are the newest matches among the rows it read, and older
    // matches may exist. Never set by a list without a search.
    bool partial = false;

    // {items: [...], nextCursor: text | null, partial?: true}
    Json toJson() const
    {
        Json list = Json::array();
        for (const auto& item : items)
            list.push_back(item.toJson());
        Json out {{"items", std::move(list)}, {"nextCursor", nextCursor ? Json(*nextCursor) : Json(nullptr)}};
        if (partial)
            out["partial"] = true;
        return out;
    }
};

// Reads every page of a list, for the few internal callers that must see the
// whole set (ranking, counting): readPage(request) is called until a page
// has no next cursor.
template <typename T, typename ReadPage>
Result<std::vector<T>> readAllPages(ReadPage&& readPage, std::int64_t limit = PageRequest::kMaxLimit)
{
    std::vector<T> all;
    PageRequest request = PageRequest::first(limit);
    for (;;) {
        Page<T> page = HALVERN_TRY(readPage(request));
        for (auto& item : page.items)
            all.push_back(std::move(item));
        if (!page.nextCursor)
            return all;
        request.cursor = std::move(page.nextCursor);
    }
}

// Where the data lives: the halvern.db file, or a private in-memory database
// built by the same migrations (the host-less demo session). Both run the
// same statements, so filters, orderings and version rules are identical.
enum class RepositoryKind { Sqlite, Memory };
std::string_view repositoryKindName(RepositoryKind kind);

// The connection the repositories share, with the statements they have
// prepared. Statements are prepared once per text and reused: most calls are
// small reads and writes where preparing would cost as much as running.
class RepositoryConnection {
public:
    RepositoryConnection(Database& database, const Clock& clock) : m_database(&database), m_clock(clock) {}
    RepositoryConnection(const RepositoryConnection&) = delete;
    RepositoryConnection& operator=(const RepositoryConnection&) = delete;

    // A statement lent from the cache. It is reset (and its parameters
    // cleared) when the loan ends, so no read stays open between calls.
    class Loan {
    public:
        explicit Loan(Statement* statement) : m_statement(statement) {}
        Loan(Loan&& other) noexcept : m_statement(std::exchange(other.m_statement, nullptr)) {}
        Loan& operator=(Loan&&) = delete;
        ~Loan()
        {
            if (m_statement)
                m_statement->reset();
        }
        Statement& operator*() { return *m_statement; }
        Statement* operator->() { return m_statement; }

    private:
        Statement* m_statement;
    };

    Result<Loan> statement(const std::string& sql);
    // The cached statement with params bound to ?1..?n.
    Result<Loan> bound(const std::string& sql, const Params& params);
    // Rows changed by the last statement that changed data.
    std::int64_t changes() const;
    bool isOpen() const { return m_database != nullptr; }
    // The database itself (null once detached), for the projections that
    // write beside a record in the same transaction.
    Database* database() const { return m_database; }
    // Finalises every cached statement and forgets the database.
    void detach();

    // A transaction scope on the connection (Database::Transaction).
    Result<Database::Transaction> transaction();
    // The time every stamp written through this connection is taken from.
    const Clock& clock() const { return m_clock; }
    // now() of the clock in its stored form.
    std::string nowText() const { return m_clock.now().toString(); }

private:
    Database* m_database;
    const Clock& m_clock;
    std::unordered_map<std::string, Statement> m_statements;
};

// A condition on a nullable column: none, "is NULL", or equality.
struct ColumnMatch {
    enum class Mode { Any, IsNull, Equals };
    Mode mode = Mode::Any;
    std::string value;

    static ColumnMatch any() { return {}; }
    static ColumnMatch isNull() { return {Mode::IsNull, {}}; }
    static ColumnMatch equals(std::string value) { return {Mode::Equals, std::move(value)}; }
    // Absent: any; null: is NULL; text: equality.
    static Result<ColumnMatch> fromJson(const Json& filter, const std::string& key);
};

// Which soft-deleted projects a list shows.
enum class DeletedRows { Exclude, Include, Only };

struct ProjectFilter {
    DeletedRows includeDeleted = DeletedRows::Exclude;
    std::optional<std::string> status;
    std::optional<std::string> search;
    // {includeDeleted?: boolean | "only", status?, search?}
    static Result<ProjectFilter> fromJson(const Json& json);
};

// A condition on one field of a record's data. The field is a plain name
// (letters, digits and underscores, at most 64, not starting with a digit;
// checked when the filter is used) and reaches SQL as a bound JSON path.
// Equality takes text, a number or a boolean; the ranges take a number or a
// text (ISO dates and times compare as text). A value of another JSON type
// than the one given never matches: "5" is not 5, true is not 1.
struct FieldCondition {
    enum class Op { Equals, AtLeast, Below };
    std::string field;
    Op op = Op::Equals;
    Json value;

    static FieldCondition equals(std::string field, Json value) { return {std::move(field), Op::Equals, std::move(value)}; }
    static FieldCondition atLeast(std::string field, Json value) { return {std::move(field), Op::AtLeast, std::move(value)}; }
    static FieldCondition below(std::string field, Json value) { return {std::move(field), Op::Below, std::move(value)}; }
};

// Whether `name` may name a data field: ^[A-Za-z_][A-Za-z0-9_]{0,63}$.
bool isDataFieldName(std::string_view name);

struct EntityFilter {
    bool includeDeleted = false;
    // Only deleted rows (Deleted Items); archived ones stay excluded unless
    // includeArchived is set.
    bool onlyDeleted = false;
    bool includeArchived = false;
    std::optional<std::string> entityType;
    ColumnMatch projectId;
    ColumnMatch parentId;
    std::optional<std::string> classification;
    // Name or a text value inside data contains it, letter case folded (not
    // the keys of data, not its punctuation).
    std::optional<std::string> search;
    std::optional<std::string> tag;
    // Only these types or these classifications, when given (an empty list
    // matches nothing): a reader's restrictions, applied in the query so
    // that a page holds `limit` rows it may show.
    std::optional<std::vector<std::string>> entityTypes;
    std::optional<std::vector<std::string>> classifications;
    // Every condition must hold.
    std::vector<FieldCondition> fields;
    // {includeDeleted?, includeArchived?, entityType?, projectId?, parentId?,
    // classification?, search?, tag?, fields?: {name: value | {">="?: value,
    // "<"?: value}}}: a plain value is equality, an object a range.
    static Result<EntityFilter> fromJson(const Json& json);
};

// What an aggregate groups by: a field of the record's data (a name, as in
// FieldCondition), or one of the record's own columns.
struct EntityKey {
    enum class Column { DataField, EntityType, ProjectId, Classification };
    Column column = Column::DataField;
    std::string field;

    static EntityKey dataField(std::string name) { return {Column::DataField, std::move(name)}; }
    static EntityKey of(Column column) { return {column, {}}; }
};

// One group of a count: the key's value (text, a number or null; JSON true
// and false are 1 and 0, as SQLite reads them) and how many records hold it.
struct GroupCount {
    Json value;
    std::int64_t count = 0;
    Json toJson() const { return Json {{"value", value}, {"count", count}}; }
    bool operator==(const GroupCount&) const = default;
};

struct AssetFilter {
    bool includeDeleted = false;
    ColumnMatch projectId;
    std::optional<std::string> entityType;
    std::optional<std::string> entityId;
    std::optional<std::string> uploadedBy;
    std::optional<std::string> extension;
    std::optional<std::string> classification;
    std::optional<std::string> status;
    std::optional<std::string> search;
    static Result<AssetFilter> fromJson(const Json& json);
};

// The status of a sync queue item, stored and shown as "PENDING", "SYNCING",
// "COMPLETE", "FAILED" or "CONFLICT".
enum class SyncStatus { Pending, Syncing, Complete, Failed, Conflict };
std::string_view syncStatusKey(SyncStatus status);
std::optional<SyncStatus> parseSyncStatus(std::string_view key);

// The queue's size per status, in the order the sync centre shows them.
struct SyncCounts {
    std::int64_t pending = 0;
    std::int64_t syncing = 0;
    std::int64_t complete = 0;
    std::int64_t failed = 0;
    std::int64_t conflict = 0;
    Json toJson() const;
    bool operator==(const SyncCounts&) const = default;
};

struct ClassificationInput {
    std::string entityType;
    std::string entityId;
    std::string classification;
    std::optional<std::string> setBy;
};

// Key-value settings; values are stored as JSON text.
class SettingsRepository {
public:
    explicit SettingsRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // The stored value, or null when the key is absent.
    Result<Json> get(const std::string& key);
    Result<void> set(const std::string& key, const Json& value);
    // Every key with its value, by key.
    Result<Json> all();

private:
    RepositoryConnection& m_connection;
};

class ProjectsRepository {
public:
    explicit ProjectsRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Newest change first (then by id).
    Result<Page<Project>> list(const ProjectFilter& filter = {}, const PageRequest& page = {});
    Result<std::optional<Project>> get(const std::string& id);
    // A change made on this device: updatedAt is now; an existing project's
    // version becomes its stored version + 1, whatever the record carries.
    // Returns the project as stored.
    Result<Project> upsertLocal(WriteKey, Project project);
    // A change the sync engine brings in (a pulled record, a version advanced
    // after a push): version and updatedAt are stored exactly as given.
    Result<Project> upsertFromSync(WriteKey, const Project& project);

private:
    RepositoryConnection& m_connection;
};

class SyncRepository {
public:
    explicit SyncRepository(RepositoryConnection& connection) : m_connection(connection) {}
    Result<void> enqueue(const SyncQueueItem& item);
    // Newest change first, then newest written first; only the given
    // statuses when the list is not empty.
    Result<Page<SyncQueueItem>> list(const std::vector<std::string>& statuses = {}, const PageRequest& page = {});
    Result<std::optional<SyncQueueItem>> get(const std::string& id);
    // The record's items in the given statuses, oldest first.
    Result<std::vector<SyncQueueItem>> itemsForRecord(
        const std::string& recordType, const std::string& recordId, const std::vector<SyncStatus>& statuses);
    // Items in the given statuses with fewer than maxAttempts pushes, oldest
    // first: what a sync cycle works through.
    Result<std::vector<SyncQueueItem>> oldestFirst(const std::vector<SyncStatus>& statuses, std::int64_t maxAttempts);
    // Sets the patch's fields ({status: "FAILED", attempts: 3, ...}) and
    // updatedAt (the patch's, else now). Returns whether an item was changed;
    // an unknown id changes nothing.
    Result<bool> update(const std::string& id, const Json& patch);
    // Gives the item a new operation id, for a change that is sent again as
    // a new operation (the platform keeps its answer to an operation id).
    // Returns whether an item was changed.
    Result<bool> renewId(const std::string& id, const std::string& newId);
    Result<SyncCounts> counts();
    // Deletes every COMPLETE item; returns how many.
    Result<std::int64_t> clearCompleted();
    Result<void> logEvent(const SyncEvent& event);
    // The newest events first, then newest written first.
    Result<Page<SyncEvent>> events(const PageRequest& page = {});

private:
    RepositoryConnection& m_connection;
};

class DevicesRepository {
public:
    explicit DevicesRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Most recently registered first (then by id).
    Result<Page<DeviceRegistration>> list(const PageRequest& page = {});
    Result<std::optional<DeviceRegistration>> current();
    Result<void> upsert(const DeviceRegistration& device);
    // Records the device's last completed sync.
    Result<void> touchSync(const std::string& id, Timestamp when);

private:
    RepositoryConnection& m_connection;
};

// The local cache of signed-in users and their organisations.
class IdentityRepository {
public:
    explicit IdentityRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Inserts as given, or replaces every column of the existing row with
    // updatedAt = now.
    Result<void> upsertUser(const User& user);
    Result<void> upsertOrg(const Organization& org);
    Result<std::optional<User>> getUser(const std::string& id);
    Result<std::optional<Organization>> getOrg(const std::string& id);

private:
    RepositoryConnection& m_connection;
};

class AuditRepository {
public:
    explicit AuditRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Stores the entry with the project it belongs to: its entity id when
    // the entity is a project, else metadata.projectId when the metadata is
    // a JSON object naming one (the rule core/audit/migrations/001 applied
    // to the entries stored before).
    Result<void> append(const AuditEvent& event);
    // The newest entries first, then newest written first.
    Result<Page<AuditEvent>> list(const PageRequest& page = {});
    // One project's entries in the same order, read through its index.
    Result<Page<AuditEvent>> listForProject(const std::string& projectId, const PageRequest& page = {});

private:
    RepositoryConnection& m_connection;
};

class ClassificationsRepository {
public:
    explicit ClassificationsRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Creates the entry for (entityType, entityId) or changes its
    // classification and setter, keeping its id and setAt. Returns the entry.
    Result<ClassificationEntry> set(const ClassificationInput& input);
    Result<std::optional<ClassificationEntry>> get(const std::string& entityType, const EntityId& entityId);
    // By entity type, then entity id.
    Result<Page<ClassificationEntry>> list(
        const std::optional<std::string>& entityType = std::nullopt, const PageRequest& page = {});

private:
    RepositoryConnection& m_connection;
};

class EntitiesRepository {
public:
    // Starts with the data layer's own projections (timesheet hours).
    explicit EntitiesRepository(RepositoryConnection& connection);
    // Newest change first (then by id).
    Result<Page<ModuleEntity>> list(const EntityFilter& filter = {}, const PageRequest& page = {});

    // Aggregates, computed in SQL over the rows the filter selects (the
    // same rows list() pages through: deleted, archived, type and
    // classification restrictions included).
    Result<std::int64_t> count(const EntityFilter& filter = {});
    // Records per value of the key, by value (null first). Records without
    // the field count under null.
    Result<std::vector<GroupCount>> countBy(const EntityFilter& filter, const EntityKey& key);
    // The sum of a data field holding whole numbers (cents, minutes). A
    // record without the field, or with null, adds nothing; 1200.0 counts as
    // 1200. Any other value (a fraction, a text, a boolean) refuses the sum
    // with an error naming the field and how many records hold one, rather
    // than rounding money; a total beyond 64 bits fails too.
    Result<std::int64_t> sum(const EntityFilter& filter, const std::string& field);

    // The projections kept in step with this repository's writes (see
    // Projections.h): each upsert runs those of the record's type inside
    // the write's transaction.
    ProjectionRegistry& projections() { return m_projections; }
    // Recomputes one projection (or, without a name, every one) from the
    // stored records.
    Result<void> rebuildProjections(const std::optional<std::string>& name = std::nullopt);
    // The queries over the timesheet hours projection.
    TimesheetHours timesheetHours() { return TimesheetHours(m_connection); }
    Result<std::optional<ModuleEntity>> get(const std::string& entityType, const EntityId& entityId);
    // A change made on this device: updatedAt is now; an existing entity's
    // syncVersion becomes its stored syncVersion + 1. Returns it as stored.
    Result<ModuleEntity> upsertLocal(WriteKey, ModuleEntity entity);
    // A change the sync engine brings in: syncVersion and updatedAt are
    // stored exactly as given.
    Result<ModuleEntity> upsertFromSync(WriteKey, const ModuleEntity& entity);

private:
    // A scope around the write of a record whose type has projections, so
    // that the row and its projection rows are stored together or not at
    // all; none for the other types, which pay nothing.
    Result<std::optional<Database::Transaction>> projectionScope(const std::string& entityType);
    // Runs the record's projections and closes the scope.
    Result<void> finishProjected(std::optional<Database::Transaction>& scope, const ModuleEntity& entity);

    RepositoryConnection& m_connection;
    ProjectionRegistry m_projections;
};

class AssetsRepository {
public:
    explicit AssetsRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Newest change first (then by id).
    Result<Page<Asset>> list(const AssetFilter& filter = {}, const PageRequest& page = {});
    // The newest row of the asset.
    Result<std::optional<Asset>> get(const AssetId& assetId);
    // An available asset holding these bytes, so that they are stored once.
    Result<std::optional<Asset>> byChecksum(const std::string& checksum);
    // Inserts or replaces every column, with updatedAt = now. Returns it as stored.
    Result<Asset> upsertLocal(WriteKey, Asset asset);

private:
    RepositoryConnection& m_connection;
};

class TransfersRepository {
public:
    explicit TransfersRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Most urgent first (lowest priority number), then oldest first, then by id.
    Result<Page<AssetTransfer>> list(
        const std::optional<std::string>& status = std::nullopt, const PageRequest& page = {});
    Result<std::optional<AssetTransfer>> get(const std::string& id);
    // Inserts or replaces every column, with updatedAt = now. Returns it as stored.
    Result<AssetTransfer> upsert(AssetTransfer transfer);
    // Returns whether a transfer was removed.
    Result<bool> remove(const std::string& id);

private:
    RepositoryConnection& m_connection;
};

// The data layer: one repository per stored concern over one connection.
// Every operation runs synchronously on the core thread and returns a
// Result; statement errors (a constraint violated) reach the caller as they
// are. Every stamp it writes ("now") comes from the given clock, which must
// outlive it.
class Repositories {
public:
    // Takes the database; close() releases it.
    Repositories(RepositoryKind kind, std::unique_ptr<Database> database, const Clock& clock);
    // Uses a database owned elsewhere; close() asks the owner to release it.
    Repositories(RepositoryKind kind, Database& database, const Clock& clock, std::function<void()> release);
    ~Repositories();
    Repositories(const Repositories&) = delete;
    Repositories& operator=(const Repositories&) = delete;

private:
    std::unique_ptr<Database> m_owned;
    std::function<void()> m_release;
    RepositoryConnection m_connection;

public:
    const RepositoryKind kind;
    SettingsRepository settings;
    ProjectsRepository projects;
    SyncRepository sync;
    DevicesRepository devices;
    IdentityRepository identity;
    AuditRepository audit;
    ClassificationsRepository classifications;
    EntitiesRepository entities;
    AssetsRepository assets;
    TransfersRepository transfers;

    // The smallest read there is; fails when the database is unusable.
    Result<void> ping();
    // A transaction scope over the repositories' connection: a change that
    // spans several of them (a record, its queued operation, its audit
    // entry) is stored whole or not at all.
    Result<Database::Transaction> transaction() { return m_connection.transaction(); }
    const Clock& clock() const { return m_connection.clock(); }
    // The database itself (null once closed), for an area's own tables
    // written beside the repositories' in the same transaction.
    Database* database() const { return m_connection.database(); }
    // Closes the connection of the file database; every later call fails
    // with "the database is closed". The in-memory database stays open:
    // closing it would throw the session's data away.
    void close();
    bool isOpen() const { return m_connection.isOpen(); }
};

} // namespace halvern::database
