/*
 * Runs one desktop's sync side for tests over a SQLite database file. open() migrates the file,
 * wraps it in repositories and wires a sync engine to a new event-loop thread, an HTTP transport
 * to the platform URL, and this object's account, device id and online and trust flags. The edit
 * helpers write a record locally and queue its change. cycle() drives one engine pass on the loop
 * and waits for it, and records() reads the file back through a separate connection. close()
 * releases everything so open() can run again over the same file.
 */
#include "support/SyncDesktop.h"
#include "app/Application.h"

#include "database/Database.h"
#include "database/Migrations.h"
#include "support/RepositoryWriteKey.h"
#include "sync/PlatformSyncTransport.h"

#include <future>
#include <limits>
#include <stdexcept>

namespace halvern::test {

using database::SyncStatus;
using sync::SyncOperation;

std::string HeldRecord::text() const
{
    // The name is quoted and the code and status are not: version 3, name Alpha, an empty code and
    // status open give v3 "Alpha"  open, with two spaces where the code would be.
    return "v" + std::to_string(version) + " \"" + name + "\" " + code + " " + status;
}

std::vector<Json> rowsOf(const std::filesystem::path& file, const std::string& sql, database::Params params)
{
    // Each call opens its own connection and drops it on return, so the reading does not go
    // through the repositories' connection. Either failure throws, naming the file or the query.
    auto db = database::Database::open(file);
    if (!db)
        throw std::runtime_error("opening " + file.string() + ": " + db.error().message);
    auto rows = (*db)->select(sql, params);
    if (!rows)
        throw std::runtime_error(sql + ": " + rows.error().message);
    return std::move(*rows);
}

SyncDesktop::SyncDesktop(std::string name, SyncAccount account, std::string deviceId, std::string url,
    std::filesystem::path databaseFile)
    : name(std::move(name)), account(std::move(account)), deviceId(std::move(deviceId)),
      clock(*Timestamp::parse("2026-03-02T09:15:00Z")), m_file(std::move(databaseFile)), m_url(std::move(url))
{
    open();
}

SyncDesktop::~SyncDesktop() { close(); }

void SyncDesktop::open()
{
    // Order matters: the file is migrated before the repositories take the connection, and the
    // loop thread runs before the engine is built on it. Any failure throws.
    auto opened = database::Database::open(m_file);
    if (!opened)
        throw std::runtime_error(opened.error().message);
    auto db = std::move(opened.value());
    auto migrated = database::applyMigrations(*db, database::migrationsFor(database::kHalvernConnection), clock);
    if (!migrated)
        throw std::runtime_error(migrated.error().message);
    repos = std::make_unique<database::Repositories>(database::RepositoryKind::Sqlite, std::move(db), clock);
    loop = std::make_unique<EventLoop>();
    if (!loop->startThread())
        throw std::runtime_error("no core thread");
    http = std::make_unique<http::HttpClient>();
    sync::SyncEngineOptions options;
    options.kinds = &app::recordKinds();
    // The engine's callbacks capture this, so they see the desktop's current members: the
    // repositories after a reopen, and the online and trust flags as tests flip them.
    options.repositories = [this]() -> Result<database::Repositories*> { return repos.get(); };
    // Each call builds a new transport. The URL and token are copied when it is built, while the
    // sync context reads the account and device id each time it is asked.
    options.transport = [this] {
        return std::make_shared<sync::PlatformSyncTransport>(
            *http, [url = m_url] { return url; },
            [token = account.token]() -> Task<std::optional<std::string>> { co_return token; },
            [this]() -> std::optional<sync::SyncContext> {
                return sync::SyncContext {account.tenantId, account.userId, deviceId};
            },
            m_systemClock);
    };
    options.isOnline = [this] { return online.load(); };
    options.getDeviceId = [this]() -> std::optional<std::string> { return deviceId; };
    options.session = [this] { return sync::SyncSessionIdentity {account.userId, account.roles}; };
    options.deviceTrust = [this] { return trust.load(); };
    engine = std::make_unique<sync::SyncEngine>(*loop, queue, clock, std::move(options));
}

void SyncDesktop::close()
{
    // A null loop means nothing is open, so a second close, or the destructor after a close, does
    // nothing.
    if (!loop)
        return;
    std::promise<void> stopped;
    // The stop runs on the loop's own thread, and the caller blocks on the promise until it has.
    // That wait is what lets the local promise be captured by reference.
    loop->post([&] {
        loop->stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    // Releasing the members leaves loop null, so close returns early until open() runs again.
    http.reset();
    loop.reset();
    engine.reset();
    repos.reset();
}

Result<sync::SyncQueueItem> queueProjectEdit(database::Repositories& repos, sync::SyncEngine& engine,
    const Clock& clock, const SyncAccount& account, const std::string& id, const std::string& label, bool numbered,
    bool archive, const std::string& classification)
{
    auto key = RepositoryWriteKey::key();
    auto existing = HALVERN_TRY(repos.projects.get(id));
    database::Project project;
    // An existing record keeps its id, organisation, code and classification, so numbered and
    // classification only shape a new one. The label always replaces the name.
    if (existing) {
        project = *existing;
    } else {
        project.id = id;
        project.orgId = account.tenantId;
        if (numbered) {
            project.code = "DRAFT-" + id;
            project.numberProvisional = true;
        }
        if (!classification.empty())
            project.classification = classification;
    }
    project.name = label;
    if (archive)
        project.status = "archived";
    database::Project stored;
    if (existing) {
        // An existing record goes through the local write. A new one goes through the sync write
        // path, already set to version 1 with the clock's current time.
        stored = HALVERN_TRY(repos.projects.upsertLocal(key, project));
    } else {
        project.version = 1;
        project.updatedAt = clock.now().toString();
        stored = HALVERN_TRY(repos.projects.upsertFromSync(key, project));
    }
    // The change is based on the version edited: an existing record at version 4 queues an Update
    // based on 4, and a new one queues a Create based on 1. The payload is the record as stored.
    return engine.enqueue({"project", id, existing ? SyncOperation::Update : SyncOperation::Create,
        existing ? existing->version : 1, account.userId, stored.toJson()});
}

std::string SyncDesktop::edit(const std::string& id, const std::string& label, bool numbered, bool archive,
    const std::string& classification)
{
    auto queued = queueProjectEdit(*repos, *engine, clock, account, id, label, numbered, archive, classification);
    // Failures throw, so test code gets either the queue item's id or an exception.
    if (!queued)
        throw std::runtime_error("enqueue: " + queued.error().message);
    return queued->id;
}

std::string SyncDesktop::editTask(const std::string& id, const std::string& projectId, const std::string& label)
{
    auto key = RepositoryWriteKey::key();
    // Tasks are module entities of type TASK, looked up by entity id; the stored row id is a
    // different value.
    auto existing = repos->entities.get("TASK", database::EntityId(id)).value();
    database::ModuleEntity task;
    const auto now = clock.now().toString();
    if (existing) {
        task = *existing;
    } else {
        // The row id includes the desktop's name, so two desktops creating the same task give it
        // different row ids.
        task.id = "row-" + name + "-" + id;
        task.entityType = "TASK";
        task.entityId = id;
        task.organizationId = account.tenantId;
        task.projectId = projectId;
        task.syncVersion = 1;
        task.data = Json {{"status", "open"}};
        task.createdAt = now;
        task.createdBy = account.userId;
    }
    task.name = label;
    task.updatedAt = now;
    task.updatedBy = account.userId;
    auto stored = repos->entities.upsertLocal(key, task).value();
    // The queued payload carries the version the change was based on, as
    // the workspace sends it.
    task.updatedAt = stored.updatedAt;
    // For an existing task at sync version 2 the change is an Update based on 2, the version read
    // before the local write.
    auto queued = engine->enqueue({"task", id, existing ? SyncOperation::Update : SyncOperation::Create,
        task.syncVersion, account.userId, task.toJson()});
    if (!queued)
        throw std::runtime_error("enqueue: " + queued.error().message);
    return queued->id;
}

sync::SyncCycleStats SyncDesktop::cycle(bool includeFailed)
{
    // Runs one engine pass on the loop thread and blocks until it ends, passing includeFailed
    // through. When runSync yields no value, empty stats come back.
    return loop->runSync(engine->runOnce({includeFailed})).value_or(sync::SyncCycleStats {});
}

std::vector<database::SyncQueueItem> SyncDesktop::items(std::vector<SyncStatus> statuses)
{
    // The int64 maximum as the limit asks for every item with one of the given statuses, oldest
    // first.
    return repos->sync.oldestFirst(statuses, std::numeric_limits<std::int64_t>::max()).value();
}

std::map<std::string, HeldRecord> SyncDesktop::records()
{
    std::map<std::string, HeldRecord> out;
    // A null code reads back as an empty string.
    for (const auto& row : rowsOf(m_file, "SELECT id, version, name, code, status FROM projects WHERE id LIKE 'cv-%'"))
        out[row["id"].get<std::string>()] = {row["version"].get<std::int64_t>(), row["name"].get<std::string>(),
            row["code"].is_string() ? row["code"].get<std::string>() : "", row["status"].get<std::string>()};
    // Tasks go into the same map after projects, so a task sharing a project's id replaces it.
    // Deleted tasks are left out, the code stays empty, and the status comes from the data JSON's
    // status field, empty when it has none.
    for (const auto& row : rowsOf(m_file,
             "SELECT entity_id, sync_version, name, data FROM module_entities "
             "WHERE entity_type = 'TASK' AND entity_id LIKE 'cv-%' AND deleted = 0")) {
        auto data = Json::parse(row["data"].get<std::string>());
        out[row["entity_id"].get<std::string>()] = {row["sync_version"].get<std::int64_t>(),
            row["name"].get<std::string>(), "", data.value("status", "")};
    }
    return out;
}

std::map<std::string, std::pair<std::int64_t, std::string>> SyncDesktop::projects()
{
    std::map<std::string, std::pair<std::int64_t, std::string>> out;
    // Built from records(), so tasks appear alongside projects.
    for (const auto& [id, record] : records())
        out[id] = {record.version, record.name};
    return out;
}

} // namespace halvern::test
