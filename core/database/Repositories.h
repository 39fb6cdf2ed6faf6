#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "database/Database.h"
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

namespace halvern::database {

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
    explicit RepositoryConnection(Database& database) : m_database(&database) {}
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
    // Finalises every cached statement and forgets the database.
    void detach();

private:
    Database* m_database;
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

struct EntityFilter {
    bool includeDeleted = false;
    bool includeArchived = false;
    std::optional<std::string> entityType;
    ColumnMatch projectId;
    ColumnMatch parentId;
    std::optional<std::string> classification;
    std::optional<std::string> search;
    std::optional<std::string> tag;
    static Result<EntityFilter> fromJson(const Json& json);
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
    // Newest change first.
    Result<std::vector<Project>> list(const ProjectFilter& filter = {});
    Result<std::optional<Project>> get(const std::string& id);
    // A change made on this device: updatedAt is now; an existing project's
    // version becomes its stored version + 1, whatever the record carries.
    // Returns the project as stored.
    Result<Project> upsertLocal(Project project);
    // A change the sync engine brings in (a pulled record, a version advanced
    // after a push): version and updatedAt are stored exactly as given.
    Result<Project> upsertFromSync(const Project& project);

private:
    RepositoryConnection& m_connection;
};

class SyncRepository {
public:
    explicit SyncRepository(RepositoryConnection& connection) : m_connection(connection) {}
    Result<void> enqueue(const SyncQueueItem& item);
    // Newest change first; only the given statuses when the list is not empty.
    Result<std::vector<SyncQueueItem>> list(const std::vector<std::string>& statuses = {});
    Result<std::optional<SyncQueueItem>> get(const std::string& id);
    // Sets the patch's fields ({status: "FAILED", attempts: 3, ...}) and
    // updatedAt (the patch's, else now). Returns whether an item was changed;
    // an unknown id changes nothing.
    Result<bool> update(const std::string& id, const Json& patch);
    Result<SyncCounts> counts();
    // Deletes every COMPLETE item; returns how many.
    Result<std::int64_t> clearCompleted();
    Result<void> logEvent(const SyncEvent& event);
    // The newest events first.
    Result<std::vector<SyncEvent>> events(std::int64_t limit = 100);

private:
    RepositoryConnection& m_connection;
};

class DevicesRepository {
public:
    explicit DevicesRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Most recently registered first.
    Result<std::vector<DeviceRegistration>> list();
    Result<std::optional<DeviceRegistration>> current();
    Result<void> upsert(const DeviceRegistration& device);
    Result<void> touchSync(const std::string& id, const std::string& iso);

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
    Result<void> append(const AuditEvent& event);
    // The newest entries first.
    Result<std::vector<AuditEvent>> list(std::int64_t limit = 200);

private:
    RepositoryConnection& m_connection;
};

class ClassificationsRepository {
public:
    explicit ClassificationsRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Creates the entry for (entityType, entityId) or changes its
    // classification and setter, keeping its id and setAt. Returns the entry.
    Result<ClassificationEntry> set(const ClassificationInput& input);
    Result<std::optional<ClassificationEntry>> get(const std::string& entityType, const std::string& entityId);
    Result<std::vector<ClassificationEntry>> list(const std::optional<std::string>& entityType = std::nullopt);

private:
    RepositoryConnection& m_connection;
};

class EntitiesRepository {
public:
    explicit EntitiesRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Newest change first.
    Result<std::vector<ModuleEntity>> list(const EntityFilter& filter = {});
    Result<std::optional<ModuleEntity>> get(const std::string& entityType, const std::string& entityId);
    // A change made on this device: updatedAt is now; an existing entity's
    // syncVersion becomes its stored syncVersion + 1. Returns it as stored.
    Result<ModuleEntity> upsertLocal(ModuleEntity entity);
    // A change the sync engine brings in: syncVersion and updatedAt are
    // stored exactly as given.
    Result<ModuleEntity> upsertFromSync(const ModuleEntity& entity);

private:
    RepositoryConnection& m_connection;
};

class AssetsRepository {
public:
    explicit AssetsRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Newest change first.
    Result<std::vector<Asset>> list(const AssetFilter& filter = {});
    Result<std::optional<Asset>> get(const std::string& assetId);
    // An available asset holding these bytes, so that they are stored once.
    Result<std::optional<Asset>> byChecksum(const std::string& checksum);
    // Inserts or replaces every column, with updatedAt = now. Returns it as stored.
    Result<Asset> upsertLocal(Asset asset);

private:
    RepositoryConnection& m_connection;
};

class TransfersRepository {
public:
    explicit TransfersRepository(RepositoryConnection& connection) : m_connection(connection) {}
    // Most urgent first (lowest priority number), then oldest first.
    Result<std::vector<AssetTransfer>> list(const std::optional<std::string>& status = std::nullopt);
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
// Result; statement errors (a constraint violated) reach the caller as they are.
class Repositories {
public:
    // Takes the database; close() releases it.
    Repositories(RepositoryKind kind, std::unique_ptr<Database> database);
    // Uses a database owned elsewhere; close() asks the owner to release it.
    Repositories(RepositoryKind kind, Database& database, std::function<void()> release);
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
    // Closes the connection of the file database; every later call fails
    // with "the database is closed". The in-memory database stays open:
    // closing it would throw the session's data away.
    void close();
    bool isOpen() const { return m_connection.isOpen(); }
};

} // namespace halvern::database
