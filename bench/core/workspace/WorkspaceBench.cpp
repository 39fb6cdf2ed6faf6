// The workspace's write path and search over large local workspaces.
//
//   SaveEntityAgainstRaw/<0|1>: one record (an RFI, a TIMESHEET) saved
//   through the workspace (gate, write, enqueue, audit in one transaction)
//   against the same three inserts made with raw sqlite3 statements in one
//   transaction, both in every iteration; the counter `ratio` is the cost of
//   the write path.
//   SearchAll/<rows>/<0|1>: a four-letter substring typed into the search
//   box, matching a few percent of the rows (0) or a fraction of one (1).
//   ListEntitiesFirstPage/<rows>: the first page of 100 of the record list.
// The search index's size is reported as the counter index_MB_per_100k.

#include "base/Clock.h"
#include "base/Uuid.h"
#include "database/Database.h"
#include "database/Migrations.h"
#include "database/Repositories.h"
#include "sync/ChangeQueue.h"
#include "app/Application.h"
#include "workspace/WorkspaceService.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <unistd.h>

using namespace halvern;

namespace workspace_bench {

// The folder of the benchmark databases, removed when the run ends.
const std::filesystem::path& benchRoot()
{
    static const test::TempDir root;
    return root.path();
}

const SystemClock& benchClock()
{
    static const SystemClock clock;
    return clock;
}

// Words made of syllables, so that substrings recur across words the way
// they do in real text ("kitchen", "kitset").
class Words {
public:
    explicit Words(std::size_t count)
    {
        static const char* syllables[] = {"ka", "ri", "to", "men", "sa", "lo", "ve", "tra", "no", "bi", "del", "qu",
            "ar", "est", "un", "po", "gre", "shi", "fa", "zo", "ck", "ine", "or", "wa"};
        std::mt19937 random(7);
        for (std::size_t i = 0; i < count; ++i) {
            std::string word;
            auto parts = 2 + random() % 3;
            for (std::size_t p = 0; p < parts; ++p)
                word += syllables[random() % std::size(syllables)];
            m_words.push_back(word);
        }
    }
    const std::string& at(std::size_t i) const { return m_words[i % m_words.size()]; }

private:
    std::vector<std::string> m_words;
};

struct Workspace {
    std::unique_ptr<database::Database> database;
    std::unique_ptr<database::Repositories> repos;
    sync::ChangeQueue queue;
    std::unique_ptr<workspace::RecordWriter> writer;
    std::unique_ptr<workspace::WorkspaceService> service;

    explicit Workspace(const std::filesystem::path& path)
    {
        auto db = database::Database::open(path);
        if (!db || !database::applyMigrations(**db, database::halvernMigrations(), benchClock()))
            throw std::runtime_error("unable to open the benchmark database");
        database = std::move(*db);
        repos = std::make_unique<database::Repositories>(
            database::RepositoryKind::Sqlite, *database, benchClock(), [] {});
        writer = std::make_unique<workspace::RecordWriter>(
            [this]() -> Result<database::Repositories*> { return repos.get(); }, queue, benchClock(),
            [] {
                workspace::WorkspaceSession session;
                session.userId = "usr-bench";
                session.userName = "Bench User";
                session.tenantId = "org-example";
                session.permissions = permissions::PermissionSet::all();
                return session;
            },
            app::recordKinds());
        service = std::make_unique<workspace::WorkspaceService>(*writer);
    }
};

// A migrated halvern.db with `rows` records of mixed types and text, built
// once per size with plain inserts (the index triggers keep search in step).
const std::filesystem::path& databaseWith(std::int64_t rows)
{
    static std::map<std::int64_t, std::filesystem::path> built;
    if (auto found = built.find(rows); found != built.end())
        return found->second;
    auto path = benchRoot() / ("workspace-" + std::to_string(rows) + ".db");
    auto db = database::Database::open(path);
    if (!db || !database::applyMigrations(**db, database::halvernMigrations(), benchClock()))
        throw std::runtime_error("unable to build the benchmark database");
    static const char* types[] = {"RFI", "DEFECT", "DIARY_ENTRY", "INVOICE", "PURCHASE_ORDER", "NOTE", "TASK", "PHOTO"};
    static const char* classifications[] = {"STANDARD", "STANDARD", "STANDARD", "PUBLIC", "SENSITIVE"};
    const Words words(20000);
    std::mt19937 random(11);
    auto transaction = (*db)->begin();
    auto insert = (*db)->prepare("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, "
                                 "name, classification, sync_version, data, created_at, updated_at, archived, deleted) "
                                 "VALUES (?1, ?2, ?3, 'org-example', ?4, ?5, ?6, 1, ?7, ?8, ?8, ?9, 0)");
    for (std::int64_t i = 0; i < rows; ++i) {
        std::string name = std::string(types[i % 8]) + " " + std::to_string(i) + " " + words.at(random()) + " "
            + words.at(random());
        std::string description;
        for (int w = 0; w < 8; ++w)
            description += (w ? " " : "") + words.at(random());
        Json data {{"status", i % 3 ? "open" : "closed"}, {"description", description},
            {"supplier", words.at(random()) + " Pty Ltd"}, {"amountCents", i * 125}};
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2026-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(1 + i / 2500000 % 12),
            static_cast<int>(1 + i / 86400 % 28), static_cast<int>(i / 3600 % 24), static_cast<int>(i / 60 % 60),
            static_cast<int>(i % 60), static_cast<int>(i % 1000));
        insert->bindAll({"row-" + std::to_string(i), types[i % 8], "biz-" + std::to_string(i),
                            "prj-" + std::to_string(i % 200), name, classifications[i % 5], dumpJson(data),
                            std::string(stamp), i % 50 == 0 ? 1 : 0})
            .value();
        if (!insert->step())
            throw std::runtime_error("benchmark insert failed");
        insert->reset();
    }
    (void)transaction->commit();
    return built.emplace(rows, path).first->second;
}

double indexMegabytes(database::Database& db)
{
    auto row = db.selectOne("SELECT sum(pgsize) AS bytes FROM dbstat WHERE name LIKE 'entity_search%'").value();
    return row ? (*row)["bytes"].get<double>() / (1024.0 * 1024.0) : 0.0;
}

workspace::SaveEntityInput benchInput(const std::string& type, std::int64_t i)
{
    workspace::SaveEntityInput input;
    input.entityType = type;
    input.entityId = type + "-" + std::to_string(i);
    input.projectId = "prj-1";
    input.name = "Slab set-out query " + std::to_string(i);
    input.data = Json {{"status", "open"}, {"description", "Confirm the grid C set-out before the pour"},
        {"date", "2026-03-02"}, {"totalHours", 7.5}};
    return input;
}

// The rows saveEntity writes (the record, its queued operation, its audit
// entry), written by hand with prepared sqlite3 statements in one transaction.
class RawSave {
public:
    explicit RawSave(sqlite3* db)
        : m_db(db)
    {
        m_entity = prepare("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, "
                           "name, classification, sync_version, data, created_at, updated_at, created_by, "
                           "updated_by) VALUES (?1, ?6, ?2, 'org-example', 'prj-1', ?3, 'STANDARD', 1, ?4, "
                           "?5, ?5, 'usr-bench', 'usr-bench')");
        m_queue = prepare("INSERT INTO sync_queue (id, record_type, record_id, operation, status, version, "
                          "user_id, payload, attempts, created_at, updated_at) VALUES (?1, ?5, ?2, 'CREATE', "
                          "'PENDING', 1, 'usr-bench', ?3, 0, ?4, ?4)");
        m_audit = prepare("INSERT INTO audit_log (id, actor, action, entity_type, entity_id, metadata, "
                          "created_at) VALUES (?1, 'usr-bench', ?5, ?6, ?2, ?3, ?4)");
    }
    ~RawSave()
    {
        for (auto* statement : {m_entity, m_queue, m_audit})
            sqlite3_finalize(statement);
    }

    void save(const workspace::SaveEntityInput& input)
    {
        const auto& entityId = *input.entityId;
        auto lower = input.entityType;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto now = benchClock().now().toString();
        auto payload = dumpJson(Json {{"id", entityId}, {"name", input.name}, {"data", *input.data}});
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        text(m_entity, 1, uuidV4());
        text(m_entity, 2, entityId);
        text(m_entity, 3, input.name);
        text(m_entity, 4, dumpJson(*input.data));
        text(m_entity, 5, now);
        text(m_entity, 6, input.entityType);
        run(m_entity);
        text(m_queue, 1, uuidV4());
        text(m_queue, 2, entityId);
        text(m_queue, 3, payload);
        text(m_queue, 4, now);
        text(m_queue, 5, lower);
        run(m_queue);
        text(m_audit, 1, uuidV4());
        text(m_audit, 2, entityId);
        text(m_audit, 3, dumpJson(Json {{"projectId", "prj-1"}, {"name", input.name}}));
        text(m_audit, 4, now);
        text(m_audit, 5, "entity." + lower + ".created");
        text(m_audit, 6, lower);
        run(m_audit);
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }

private:
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return statement;
    }
    static void text(sqlite3_stmt* statement, int index, const std::string& value)
    {
        sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void run(sqlite3_stmt* statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        sqlite3_reset(statement);
    }

    sqlite3* m_db;
    sqlite3_stmt* m_entity = nullptr;
    sqlite3_stmt* m_queue = nullptr;
    sqlite3_stmt* m_audit = nullptr;
};

std::int64_t countOf(database::Database& db, const char* sql)
{
    auto row = db.selectOne(sql).value();
    return row ? (*row)["n"].get<std::int64_t>() : -1;
}

// One record saved through the workspace (gate, write, enqueue, audit and,
// for a TIMESHEET, its projection row, in one transaction) against the same
// record, queue row and audit entry inserted by hand into a database of its
// own. Both run in every iteration, so the ratio compares them under the
// same load; the benchmark's time is saveEntity's. Arg: 0 = an RFI, 1 = a
// TIMESHEET. The rows each side wrote are counted at the end.
void SaveEntityAgainstRaw(benchmark::State& state)
{
    const std::string type = state.range(0) ? "TIMESHEET" : "RFI";
    Workspace w(benchRoot() / ("save-" + uuidV4() + ".db"));
    Workspace r(benchRoot() / ("raw-" + uuidV4() + ".db"));
    RawSave raw(r.database->handle());
    using Clock = std::chrono::steady_clock;
    double serviceSeconds = 0;
    double rawSeconds = 0;
    std::int64_t i = 0;
    for (auto _ : state) {
        auto input = benchInput(type, ++i);
        auto start = Clock::now();
        auto saved = w.service->saveEntity(input);
        const double service = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        raw.save(input);
        rawSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        serviceSeconds += service;
        state.SetIterationTime(service);
        if (!saved) {
            state.SkipWithError(saved.error().message.c_str());
            return;
        }
    }
    for (auto* side : {&w, &r}) {
        const bool complete = countOf(*side->database, "SELECT count(*) AS n FROM module_entities") == i
            && countOf(*side->database, "SELECT count(*) AS n FROM sync_queue WHERE status = 'PENDING'") >= i
            && countOf(*side->database, "SELECT count(*) AS n FROM audit_log WHERE action LIKE 'entity.%'") >= i;
        if (!complete) {
            state.SkipWithError("a side did not store every record, queue row and audit entry");
            return;
        }
    }
    if (type == "TIMESHEET" && countOf(*w.database, "SELECT count(*) AS n FROM timesheet_hours") != i) {
        state.SkipWithError("the timesheet projection did not follow every save");
        return;
    }
    state.counters["raw_us"] = rawSeconds * 1e6 / static_cast<double>(std::max<std::int64_t>(i, 1));
    state.counters["ratio"] = rawSeconds > 0 ? serviceSeconds / rawSeconds : 0.0;
    state.SetLabel(type + "; goal: ratio <= 2");
}
BENCHMARK(SaveEntityAgainstRaw)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void SearchAll(benchmark::State& state)
{
    const auto rows = state.range(0);
    Workspace w(databaseWith(rows));
    // A word fragment that recurs across many words, as typed into the box
    // (a few percent of the rows), or four digits of a record number (a
    // fraction of a percent).
    const std::string q = state.range(1) == 0 ? Words(20000).at(4242).substr(0, 4) : std::string("7342");
    std::size_t hits = 0;
    for (auto _ : state) {
        auto found = w.service->searchAll(q).value();
        hits = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["matching_rows"] = static_cast<double>(
        (*w.database->selectOne("SELECT count(*) AS n FROM entity_search WHERE entity_search MATCH ?1",
            {"\"" + q + "\""}).value())["n"].get<std::int64_t>());
    state.counters["index_MB_per_100k"] = indexMegabytes(*w.database) * 100000.0 / static_cast<double>(rows);
    state.SetLabel("q=" + q);
}
BENCHMARK(SearchAll)->ArgsProduct({{100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond);

void ListEntitiesFirstPage(benchmark::State& state)
{
    Workspace w(databaseWith(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(w.service->listEntities({}, database::PageRequest::first(100)).value());
}
BENCHMARK(ListEntitiesFirstPage)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace workspace_bench
