// The data layer against the same work written directly on the sqlite3 API.
// Each repository benchmark has a Raw twin with the same arguments; the
// ratio of their times is the cost of the repository layer (statement cache
// look-up, generic row mapping, Result values).

#include "base/Clock.h"
#include "base/Json.h"
#include "database/Database.h"
#include "database/Migrations.h"
#include "database/Repositories.h"
#include "support/RepositoryWriteKey.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <unistd.h>

using namespace halvern;
using namespace halvern::database;

namespace {

// The folder of the benchmark databases, removed when the run ends.
const std::filesystem::path& benchRoot()
{
    // This is a function-local static, so the folder is made on the first call, shared by every
    // benchmark, and destroyed with the other statics at program exit.
    static const test::TempDir root;
    return root.path();
}

// Both sides stamp with the system clock, as the application does.
const SystemClock& benchClock()
{
    static const SystemClock clock;
    return clock;
}

// This builds the data JSON for row i. Status is open when i is a multiple of 3, and amountCents
// is i*125, so row 4 gives 500. The tag is urgent for odd i and routine for even i. The bulk
// insert and benchEntity both use it, so an upsert writes the same data that was stored.
Json entityData(std::int64_t i)
{
    return Json {{"status", i % 3 == 0 ? "open" : "closed"}, {"amountCents", i * 125},
        {"tags", Json::array({"site", i % 2 ? "urgent" : "routine"})},
        {"note", "Pour slab level 3 - inspection booked for row " + std::to_string(i)}};
}

// A migrated halvern.db holding `rows` module entities, built once per size.
const std::filesystem::path& databaseWith(std::int64_t rows)
{
    // Built databases are cached by row count, so a second call for the same size returns the
    // stored path without rebuilding. The returned reference stays valid because std::map nodes
    // never move.
    static std::map<std::int64_t, std::filesystem::path> built;
    auto found = built.find(rows);
    if (found != built.end())
        return found->second;
    auto path = benchRoot() / ("entities-" + std::to_string(rows) + ".db");
    auto db = Database::open(path);
    // Every migration runs before the insert, so module_entities exists. A failure throws instead
    // of letting a benchmark run on an empty file.
    if (!db || !applyMigrations(**db, halvernMigrations(), benchClock()))
        throw std::runtime_error("unable to build the benchmark database");
    // All rows go in through one transaction that is committed after the loop, so the build pays
    // for one commit, not one per row.
    auto transaction = (*db)->begin();
    // ?6 is bound once and used for both created_at and updated_at. Project ids cycle through 50
    // values, prj-0 to prj-49.
    auto insert = (*db)->prepare("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, "
                                 "parent_id, name, classification, sync_version, data, created_at, updated_at, "
                                 "created_by, updated_by, archived, deleted) VALUES (?1, 'RFI', ?2, 'org-example', ?3, "
                                 "NULL, ?4, 'STANDARD', 1, ?5, ?6, ?6, 'usr-bench', 'usr-bench', 0, 0)");
    for (std::int64_t i = 0; i < rows; ++i) {
        char stamp[32];
        // Minutes, seconds and milliseconds come from i, so row 61234 gets the time 00:01:01.234.
        // The stamps differ for the first 3,600,000 rows and then repeat.
        std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02d.%03dZ", static_cast<int>(i / 60000 % 60),
            static_cast<int>(i / 1000 % 60), static_cast<int>(i % 1000));
        // One row in a hundred carries the word the search benchmarks look for.
        std::string name = (i % 100 == 0 ? "Needle RFI " : "RFI ") + std::to_string(i);
        (void)insert->bindAll({"ent-" + std::to_string(i), "rfi-" + std::to_string(i), "prj-" + std::to_string(i % 50),
            name, dumpJson(entityData(i)), std::string(stamp)});
        (void)insert->step();
        // The reset makes the prepared statement usable for the next row, and the next bindAll
        // sets all six parameters again.
        insert->reset();
    }
    (void)transaction->commit();
    // The size is recorded only after the open and the migration succeed. A throw above leaves it
    // out of the cache, so a later call builds it again.
    return built.emplace(rows, path).first->second;
}

// Each call opens a new connection to the shared database of that size. It hands the connection to
// an SQLite-backed Repositories that stamps with the system clock, and the returned object owns
// it.
std::unique_ptr<Repositories> openRepositories(std::int64_t rows)
{
    auto db = Database::open(databaseWith(rows));
    if (!db)
        throw std::runtime_error(db.error().message);
    return std::make_unique<Repositories>(RepositoryKind::Sqlite, std::move(db.value()), benchClock());
}

// The raw side: one connection and hand-written statements.
class RawConnection {
public:
    explicit RawConnection(const std::filesystem::path& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("unable to open the benchmark database");
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    // Every statement from prepare is finalized before the close, because sqlite3_close_v2 would
    // otherwise put off closing until they are finalized.
    ~RawConnection()
    {
        for (auto* statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }
    // SQLITE_PREPARE_PERSISTENT marks the statement as reused across every iteration. The
    // connection keeps ownership, so callers must not finalize the handle.
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        m_statements.push_back(statement);
        return statement;
    }

private:
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

// The column is copied with sqlite3_column_bytes as its length, so embedded zero bytes survive,
// and a NULL column becomes an empty string. column_text is called before column_bytes so that the
// length measures the converted text.
std::string textAt(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// This tells NULL apart from empty text, which textAt cannot do.
std::optional<std::string> optionalTextAt(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    return textAt(statement, column);
}

// One row, with columns in kRawColumns order (0 is id and 15 is deleted), is mapped to a
// ModuleEntity. Each row pays one JSON parse, and the records must compare equal to the
// repository's in BM_KindRead_RepositoryAgainstRaw. The integer flags become bools by comparison
// with zero.
ModuleEntity readRawEntity(sqlite3_stmt* statement)
{
    ModuleEntity entity;
    entity.id = textAt(statement, 0);
    entity.entityType = textAt(statement, 1);
    entity.entityId = textAt(statement, 2);
    entity.organizationId = textAt(statement, 3);
    entity.projectId = optionalTextAt(statement, 4);
    entity.parentId = optionalTextAt(statement, 5);
    entity.name = textAt(statement, 6);
    entity.classification = textAt(statement, 7);
    entity.syncVersion = sqlite3_column_int64(statement, 8);
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, 9));
    // The data column is parsed from its exact byte range instead of relying on a terminating
    // zero.
    entity.data = Json::parse(data, data + sqlite3_column_bytes(statement, 9));
    entity.createdAt = textAt(statement, 10);
    entity.updatedAt = textAt(statement, 11);
    entity.createdBy = optionalTextAt(statement, 12);
    entity.updatedBy = optionalTextAt(statement, 13);
    entity.archived = sqlite3_column_int64(statement, 14) != 0;
    entity.deleted = sqlite3_column_int64(statement, 15) != 0;
    return entity;
}

// These are the columns in the order readRawEntity reads them by index. Changing either one alone
// misaligns every field after the change.
constexpr const char* kRawColumns = "id, entity_type, entity_id, organization_id, project_id, parent_id, name, "
                                    "classification, sync_version, data, created_at, updated_at, created_by, "
                                    "updated_by, archived, deleted";

// This builds entity i with the same id, name, project and data that databaseWith stored. An
// upsert of it therefore meets an existing row through the id conflict. syncVersion, parentId,
// archived, deleted and updatedAt keep whatever ModuleEntity gives them by default.
ModuleEntity benchEntity(std::int64_t i)
{
    ModuleEntity entity;
    entity.id = "ent-" + std::to_string(i);
    entity.entityType = "RFI";
    entity.entityId = "rfi-" + std::to_string(i);
    entity.organizationId = "org-example";
    entity.projectId = "prj-" + std::to_string(i % 50);
    entity.name = (i % 100 == 0 ? "Needle RFI " : "RFI ") + std::to_string(i);
    entity.data = entityData(i);
    entity.createdAt = "2026-01-01T00:00:00.000Z";
    entity.createdBy = "usr-bench";
    entity.updatedBy = "usr-bench";
    return entity;
}

// --- entities.upsertLocal: a local change to an existing entity -------------------------

void BM_Repo_EntitiesUpsertLocal(benchmark::State& state)
{
    auto rows = state.range(0);
    auto data = openRepositories(rows);
    // The seed is fixed at 7 and the raw twin uses the same seed, so both sides touch the same
    // sequence of rows.
    std::mt19937_64 random(7);
    for (auto _ : state) {
        auto stored = data->entities.upsertLocal(
            halvern::test::RepositoryWriteKey::key(), benchEntity(static_cast<std::int64_t>(random() % rows)));
        if (!stored)
            state.SkipWithError(stored.error().message.c_str());
        benchmark::DoNotOptimize(stored);
    }
}

// The raw twin does the work by hand with one INSERT ... ON CONFLICT(id) DO UPDATE. That statement
// raises sync_version from the stored row and returns the new value.
void BM_Raw_EntitiesUpsertLocal(benchmark::State& state)
{
    auto rows = state.range(0);
    RawConnection raw(databaseWith(rows));
    // On a conflict, sync_version is the stored value plus one, not ?9. A row at version 1
    // therefore comes back as 2 after its first update, and RETURNING delivers that value in the
    // same step.
    auto* upsert = raw.prepare(
        "INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, parent_id, name, "
        "classification, sync_version, data, created_at, updated_at, created_by, updated_by, archived, deleted) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) ON CONFLICT(id) DO UPDATE SET "
        "entity_type = excluded.entity_type, entity_id = excluded.entity_id, organization_id = "
        "excluded.organization_id, project_id = excluded.project_id, parent_id = excluded.parent_id, name = "
        "excluded.name, classification = excluded.classification, sync_version = module_entities.sync_version + 1, "
        "data = excluded.data, created_at = excluded.created_at, updated_at = excluded.updated_at, created_by = "
        "excluded.created_by, updated_by = excluded.updated_by, archived = excluded.archived, deleted = "
        "excluded.deleted RETURNING sync_version");
    std::mt19937_64 random(7);
    for (auto _ : state) {
        auto entity = benchEntity(static_cast<std::int64_t>(random() % rows));
        entity.updatedAt = benchClock().now().toString();
        // SQLITE_TRANSIENT makes SQLite copy each value. Bind 10 needs this, because the string
        // dumpJson returns is destroyed at the end of that statement, before sqlite3_step runs.
        auto text = [&](int index, const std::string& value) {
            sqlite3_bind_text(upsert, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        };
        auto optionalText = [&](int index, const std::optional<std::string>& value) {
            if (value)
                text(index, *value);
            else
                sqlite3_bind_null(upsert, index);
        };
        text(1, entity.id);
        text(2, entity.entityType);
        text(3, entity.entityId);
        text(4, entity.organizationId);
        optionalText(5, entity.projectId);
        optionalText(6, entity.parentId);
        text(7, entity.name);
        text(8, entity.classification);
        sqlite3_bind_int64(upsert, 9, entity.syncVersion);
        text(10, dumpJson(entity.data));
        text(11, entity.createdAt);
        text(12, entity.updatedAt);
        optionalText(13, entity.createdBy);
        optionalText(14, entity.updatedBy);
        sqlite3_bind_int(upsert, 15, entity.archived ? 1 : 0);
        sqlite3_bind_int(upsert, 16, entity.deleted ? 1 : 0);
        // RETURNING yields one row, and column 0 holds the new sync_version only once the step has
        // reached SQLITE_ROW.
        if (sqlite3_step(upsert) != SQLITE_ROW)
            state.SkipWithError("upsert failed");
        entity.syncVersion = sqlite3_column_int64(upsert, 0);
        // The statement is stepped until it stops yielding rows. The reset and clear_bindings then
        // leave it ready with no values left from this entity.
        while (sqlite3_step(upsert) == SQLITE_ROW) {
        }
        sqlite3_reset(upsert);
        sqlite3_clear_bindings(upsert);
        benchmark::DoNotOptimize(entity);
    }
}

// --- entities.list: the first page of live entities, with and without a search text ----

void BM_Repo_EntitiesList(benchmark::State& state)
{
    // range(0) picks the database size and range(1) whether the search text is set.
    auto data = openRepositories(state.range(0));
    EntityFilter filter;
    if (state.range(1))
        filter.search = "needle";
    std::size_t found = 0;
    for (auto _ : state) {
        auto entities = data->entities.list(filter, PageRequest::first());
        if (!entities)
            state.SkipWithError(entities.error().message.c_str());
        found = entities->items.size();
        benchmark::DoNotOptimize(entities);
    }
    // This reports the length of the last page read, so a search that matches fewer rows than a
    // page shows it here.
    state.counters["rows"] = static_cast<double>(found);
}

void BM_Raw_EntitiesList(benchmark::State& state)
{
    RawConnection raw(databaseWith(state.range(0)));
    bool search = state.range(1) != 0;
    // The same page: its rows and the one after it, which tells whether another page follows.
    std::string sql = std::string("SELECT ") + kRawColumns + " FROM module_entities WHERE deleted = 0 AND archived = 0"
        + (search ? " AND (name LIKE ?1 ESCAPE '\\' OR data LIKE ?1 ESCAPE '\\')" : "")
        + " ORDER BY updated_at DESC, id DESC LIMIT " + std::to_string(PageRequest::kDefaultLimit + 1);
    auto* list = raw.prepare(sql.c_str());
    std::size_t found = 0;
    for (auto _ : state) {
        // SQLITE_STATIC is enough because the pattern is a string literal. SQLite's default LIKE
        // ignores ASCII case, so '%needle%' matches names such as 'Needle RFI 0'.
        if (search)
            sqlite3_bind_text(list, 1, "%needle%", -1, SQLITE_STATIC);
        std::vector<ModuleEntity> entities;
        // sqlite3_step runs before the size check. With a limit of L, the row L+1 is stepped but
        // not mapped, serving as the look-ahead, and the loop then ends.
        while (sqlite3_step(list) == SQLITE_ROW && entities.size() < static_cast<std::size_t>(PageRequest::kDefaultLimit))
            entities.push_back(readRawEntity(list));
        sqlite3_reset(list);
        found = entities.size();
        benchmark::DoNotOptimize(entities);
    }
    state.counters["rows"] = static_cast<double>(found);
}

// --- settings.get: the settings document ------------------------------------------------

Json settingsDocument()
{
    // This builds a nested document of objects, arrays, numbers, strings and booleans, so
    // settings.get has a realistic value to parse. No check reads its content back.
    Json document = Json::object();
    for (const char* section : {"company", "general", "appearance", "offline", "device", "security", "data", "ai"})
        document[section] = Json {{"first", "https://api.halvern.cloud"}, {"second", 60}, {"third", true}};
    document["projects"] = {{"types", Json::array({"New Home", "Renovation", "Extension", "Duplex", "Commercial"})},
        {"numberingMode", "yearly"}, {"numberingYearSeqs", {{"2025", 12}, {"2026", 145}}}};
    return document;
}

void BM_Repo_SettingsGet(benchmark::State& state)
{
    // The 10,000-row database is only a migrated file with a settings table here. The result of
    // set is ignored.
    auto data = openRepositories(10000);
    (void)data->settings.set("app.settings", settingsDocument());
    for (auto _ : state) {
        auto value = data->settings.get("app.settings");
        benchmark::DoNotOptimize(value);
    }
}

void BM_Raw_SettingsGet(benchmark::State& state)
{
    {
        // The document is stored through the repository, and that connection closes at the end of
        // the scope. Only then does the raw connection open, so the row exists and only the raw
        // read is timed.
        auto data = openRepositories(10000);
        (void)data->settings.set("app.settings", settingsDocument());
    }
    RawConnection raw(databaseWith(10000));
    auto* get = raw.prepare("SELECT value FROM settings WHERE key = ?1");
    for (auto _ : state) {
        // The key is bound again after each reset. A missing row leaves value default-constructed
        // instead of failing.
        sqlite3_bind_text(get, 1, "app.settings", -1, SQLITE_STATIC);
        Json value;
        if (sqlite3_step(get) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(get, 0));
            value = Json::parse(text, text + sqlite3_column_bytes(get, 0));
        }
        sqlite3_reset(get);
        benchmark::DoNotOptimize(value);
    }
}

// --- one kind's records and their counts ---------------------------------------------------
//
// A workspace where one kind has many records among others, built once per
// size with one raw bulk insert in one transaction. The search index's
// triggers are dropped first (nothing here searches, and indexing a million
// names would take most of the run); every other index is the schema's.

constexpr const char* kKinds[] = {"TIMESHEET", "INVOICE", "RFI", "DEFECT"};
constexpr const char* kStatuses[] = {"draft", "submitted", "approved", "locked"};
// STANDARD appears twice, so i%5 gives STANDARD for 0 and 1, PUBLIC for 2, SENSITIVE for 3 and
// RESTRICTED for 4.
constexpr const char* kLevels[] = {"STANDARD", "STANDARD", "PUBLIC", "SENSITIVE", "RESTRICTED"};

// Record i of a kind database: its kind (TIMESHEET for `ofKind` rows in
// every `stride`), status, level, archived and deleted flags.
struct KindRow {
    const char* kind;
    const char* status;
    const char* level;
    bool archived;
    bool deleted;

    // Every field comes from i alone, so the bulk insert and expectedStatusCounts agree without
    // storing anything. With stride 4, row 8 gets kKinds[1 + 2 % 3] = DEFECT, kStatuses[8/7 % 4] =
    // submitted and kLevels[3] = SENSITIVE. Row 0 is always a non-TIMESHEET kind.
    static KindRow at(std::int64_t i, std::int64_t stride)
    {
        return {i % stride == 0 ? kKinds[1 + (i / stride) % 3] : kKinds[0], kStatuses[(i / 7) % 4], kLevels[i % 5],
            i % 50 == 3, i % 97 == 5};
    }
};

// `rows` records, one in `stride` of another kind than TIMESHEET.
const std::filesystem::path& kindDatabase(std::int64_t rows, std::int64_t stride)
{
    // The cache is keyed by the pair (rows, stride). Each pair gets its own file, named after both
    // numbers.
    static std::map<std::pair<std::int64_t, std::int64_t>, std::filesystem::path> built;
    if (auto found = built.find({rows, stride}); found != built.end())
        return found->second;
    auto path = benchRoot() / ("kinds-" + std::to_string(rows) + "-" + std::to_string(stride) + ".db");
    auto db = Database::open(path);
    if (!db || !applyMigrations(**db, halvernMigrations(), benchClock()))
        throw std::runtime_error("unable to build the benchmark database");
    // The triggers are dropped after the migrations, since that is when they exist. If any of the
    // three is missing, the script fails and the build throws.
    if (!(*db)->executeScript("DROP TRIGGER module_entities_search_insert; DROP TRIGGER module_entities_search_update; "
                              "DROP TRIGGER module_entities_search_delete;"))
        throw std::runtime_error("unable to drop the search triggers");
    auto transaction = (*db)->begin();
    auto insert = (*db)->prepare("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, "
                                 "name, classification, sync_version, data, created_at, updated_at, created_by, "
                                 "updated_by, archived, deleted) VALUES (?1, ?2, ?3, 'org-example', ?4, ?5, ?6, 1, ?7, "
                                 "?8, ?8, 'usr-bench', 'usr-bench', ?9, ?10)");
    // Each bind, step and the commit are checked and throw on failure, so no benchmark runs on a
    // partial build that its count checks would then reject.
    if (!transaction || !insert)
        throw std::runtime_error("unable to start the bulk insert");
    for (std::int64_t i = 0; i < rows; ++i) {
        const auto row = KindRow::at(i, stride);
        // totalHours cycles in quarter hours from 0 to 9.75, and labourCostCents is (i*37) mod
        // 90000. costCode takes 60 values from 03100 to 03159, and it is the unindexed key that
        // BM_KindCountBy case 3 groups by.
        Json data {{"date", fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28)},
            {"employee", "Worker " + std::to_string(i % 300)}, {"status", row.status},
            {"totalHours", static_cast<double>(i % 40) / 4.0}, {"labourCostCents", (i * 37) % 90000},
            {"costCode", "03" + std::to_string(100 + i % 60)}, {"notes", "Framing and sheeting, north wall, level two"}};
        char stamp[40];
        // The fields come from i without a calendar. Row 90061 gives month 1, day 2, 01:01:01.061.
        // Stamps can repeat between rows, and the ORDER BY then falls back to id.
        std::snprintf(stamp, sizeof stamp, "2026-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(1 + i / 2500000 % 12),
            static_cast<int>(1 + i / 86400 % 28), static_cast<int>(i / 3600 % 24), static_cast<int>(i / 60 % 60),
            static_cast<int>(i % 60), static_cast<int>(i % 1000));
        // Ten values fill ?1 to ?10. ?8 fills both stamps, and the 0/1 integers set archived and
        // deleted.
        if (!insert->bindAll({"row-" + std::to_string(i), row.kind, "biz-" + std::to_string(i),
                "prj-" + std::to_string(i % 200), std::string(row.kind) + " " + std::to_string(i), row.level,
                dumpJson(data), std::string(stamp), row.archived ? 1 : 0, row.deleted ? 1 : 0})
            || !insert->step())
            throw std::runtime_error("benchmark insert failed");
        insert->reset();
    }
    if (!transaction->commit())
        throw std::runtime_error("unable to finish the bulk insert");
    return built.emplace(std::pair {rows, stride}, path).first->second;
}

// The live TIMESHEET records of a kind database per status, optionally only
// those of the given levels, counted from the generator.
std::map<std::string, std::int64_t> expectedStatusCounts(
    std::int64_t rows, std::int64_t stride, const std::vector<std::string>& levels = {})
{
    std::map<std::string, std::int64_t> counts;
    for (std::int64_t i = 0; i < rows; ++i) {
        const auto row = KindRow::at(i, stride);
        // This compares pointers, not text. row.kind always points at a kKinds entry, so equality
        // with kKinds[0] picks out TIMESHEET.
        if (row.kind != kKinds[0] || row.archived || row.deleted)
            continue;
        // An empty levels vector means no level filter. Otherwise a row's const char* level is
        // matched by value against the strings.
        if (!levels.empty() && std::find(levels.begin(), levels.end(), row.level) == levels.end())
            continue;
        ++counts[row.status];
    }
    return counts;
}

using BenchClock = std::chrono::steady_clock;
// This returns elapsed wall time in fractional seconds from a steady clock, which changes to the
// system clock do not affect.
double secondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Every TIMESHEET record read through the repository (a type filter, pages
// of 1000, each row parsed into a ModuleEntity) against the same rows read
// with one raw SELECT in the same order and parsed the same way. Both run
// in every iteration, one after the other, so that the ratio compares them
// under the same load; the benchmark's time is the repository's.
void BM_KindRead_RepositoryAgainstRaw(benchmark::State& state)
{
    const auto rows = state.range(0);
    // With stride 4, one row in four is another kind, so 75,000 of the 100,000 rows are TIMESHEET
    // before archived and deleted rows are removed.
    const auto& path = kindDatabase(rows, 4);
    auto db = Database::open(path);
    if (!db)
        throw std::runtime_error(db.error().message);
    Repositories data(RepositoryKind::Sqlite, std::move(db.value()), benchClock());
    // The repository and the raw side hold separate connections to the same file.
    RawConnection raw(path);
    std::string sql = std::string("SELECT ") + kRawColumns
        + " FROM module_entities WHERE deleted = 0 AND archived = 0 AND entity_type = ?1 ORDER BY updated_at DESC, id DESC";
    auto* list = raw.prepare(sql.c_str());
    EntityFilter filter;
    filter.entityType = kKinds[0];
    std::int64_t expected = 0;
    // The expected total comes from KindRow, not from the database, so both reads are checked
    // against the generator.
    for (const auto& [status, count] : expectedStatusCounts(rows, 4))
        expected += count;

    double repositorySeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        // The repository reads the whole type through its page API, asking for kMaxLimit rows per
        // page.
        auto all = readAllPages<ModuleEntity>(
            [&](const PageRequest& page) { return data.entities.list(filter, page); }, PageRequest::kMaxLimit);
        const double typed = secondsSince(start);
        start = BenchClock::now();
        // SQLITE_STATIC fits because kKinds[0] is a string literal.
        sqlite3_bind_text(list, 1, kKinds[0], -1, SQLITE_STATIC);
        std::vector<ModuleEntity> entities;
        while (sqlite3_step(list) == SQLITE_ROW)
            entities.push_back(readRawEntity(list));
        sqlite3_reset(list);
        rawSeconds += secondsSince(start);
        repositorySeconds += typed;
        // With UseManualTime, only the repository's read becomes the iteration's time. The raw
        // time only feeds the raw_ms and ratio counters.
        state.SetIterationTime(typed);
        if (!all) {
            state.SkipWithError(all.error().message.c_str());
            break;
        }
        // Both sides use ORDER BY updated_at DESC, id DESC, so their order is fixed even when
        // stamps tie. The check compares the counts and the first and last records of each side.
        if (static_cast<std::int64_t>(all->size()) != expected || entities.size() != all->size()
            || all->front() != entities.front() || all->back() != entities.back()) {
            state.SkipWithError("the two reads did not return the same records");
            break;
        }
        benchmark::DoNotOptimize(all);
        benchmark::DoNotOptimize(entities);
    }
    state.counters["records"] = static_cast<double>(expected);
    // This is the mean raw time per iteration in milliseconds. The max with 1 avoids dividing by
    // zero when no iteration ran, and ratio falls back to 0 when the raw time is zero.
    state.counters["raw_ms"] = rawSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["ratio"] = rawSeconds > 0 ? repositorySeconds / rawSeconds : 0.0;
    state.SetLabel("goal: ratio <= 1.3");
}

// countBy over one kind with a million records. Which key: 0 = the status
// (read from its index), 1 = the status of the levels a device may hold,
// 2 = the project column, 3 = a field no index holds (every record's JSON is
// parsed; for comparison). The counts are checked against the generator.
void BM_KindCountBy(benchmark::State& state)
{
    // At stride 101, rows 0, 101, 202 and so on are other kinds, which makes 10,000 of the
    // 1,010,000 rows.
    const std::int64_t rows = 1'010'000;
    const std::int64_t stride = 101; // 1,000,000 TIMESHEET records among them
    const auto& path = kindDatabase(rows, stride);
    auto db = Database::open(path);
    if (!db)
        throw std::runtime_error(db.error().message);
    Repositories data(RepositoryKind::Sqlite, std::move(db.value()), benchClock());
    const auto which = state.range(0);
    EntityFilter filter;
    filter.entityType = kKinds[0];
    // RESTRICTED is left out, so case 1 drops the TIMESHEET rows where i%5 == 4.
    std::vector<std::string> storable {"PUBLIC", "STANDARD", "SENSITIVE"};
    if (which == 1)
        filter.classifications = storable;
    const EntityKey key = which == 2 ? EntityKey::of(EntityKey::Column::ProjectId)
        : which == 3                  ? EntityKey::dataField("costCode")
                                      : EntityKey::dataField("status");
    // Per-status expectations apply only to cases 0 and 1. Cases 2 and 3 group by other keys and
    // are checked only against the total.
    auto expected = expectedStatusCounts(rows, stride, which == 1 ? storable : std::vector<std::string> {});
    std::int64_t expectedTotal = 0;
    for (const auto& [status, count] : expected)
        expectedTotal += count;

    std::size_t groups = 0;
    for (auto _ : state) {
        auto counted = data.entities.countBy(filter, key);
        if (!counted) {
            state.SkipWithError(counted.error().message.c_str());
            break;
        }
        std::int64_t total = 0;
        bool right = true;
        for (const auto& group : *counted) {
            total += group.count;
            if (which <= 1)
                right = right && group.value.is_string() && expected[group.value.get<std::string>()] == group.count;
        }
        if (!right || total != expectedTotal) {
            state.SkipWithError("countBy did not count the records the database holds");
            break;
        }
        groups = counted->size();
        benchmark::DoNotOptimize(counted);
    }
    state.counters["records"] = static_cast<double>(expectedTotal);
    state.counters["groups"] = static_cast<double>(groups);
    static const char* labels[] = {"status (indexed); goal < 50 ms", "status, storable levels; goal < 50 ms",
        "project column", "unindexed field, for comparison"};
    // Labels are indexed by which, so only arguments 0 to 3 are valid, as registered below.
    state.SetLabel(labels[which]);
}

} // namespace

// Manual time keeps the raw read, which runs in the same iteration, out of the reported time.
BENCHMARK(BM_KindRead_RepositoryAgainstRaw)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KindCountBy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// The unindexed key parses every record's JSON, so it is held to two fixed iterations.
BENCHMARK(BM_KindCountBy)->Arg(3)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repo_EntitiesUpsertLocal)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Raw_EntitiesUpsertLocal)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repo_EntitiesList)->Args({10000, 0})->Args({10000, 1})->Args({100000, 0})->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_EntitiesList)->Args({10000, 0})->Args({10000, 1})->Args({100000, 0})->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repo_SettingsGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Raw_SettingsGet)->Unit(benchmark::kMicrosecond);
