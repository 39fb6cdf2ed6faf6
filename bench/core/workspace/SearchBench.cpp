// The record search as the page calls it, over a workspace of a million
// records, checking every answer against a plain scan before timing it.
//
//   build/bench/halvern_bench --benchmark_filter='^Search'
//
// SearchFirstPage/<rows>/<case>: the first page of workspace.searchAll
// (200 hits) or workspace.listEntities with a search (100 records), called
// through the application's command registry on its core thread, for the
// cases of kCases (its label names the query and filter). Before timing,
// the answer is compared with the newest matches a plain scan of every row
// finds (the case is skipped with an error when they differ). Goal: below
// 20 ms each at 1,000,000 records. Time is the wall clock of the call; CPU
// is the whole process's (the core thread's work), which a loaded machine
// does not inflate.
// SearchIndexSize/<rows>: the search index's size in MB before (the
// trigram index with its content copy, migration 15; built at 20,000 rows
// only, 0 at a million) and after migration 19 (contentless, with its key
// and block tables), with the records' own size and the seconds migration
// 19 took to rebuild the index.
//
// The workspace is built once per size (a minute or more at a million) in
// $HALVERN_BENCH_DATA when set, and kept there for later runs; otherwise
// in a temporary folder removed when the run ends. `--benchmark_filter=
// 'Search.*/20000/'` is a quick run at 20,000 records.

#include "app/Application.h"
#include "base/Clock.h"
#include "base/Time.h"
#include "database/Database.h"
#include "database/Migrations.h"
#include "database/RepositoriesSupport.h"
#include "platform/Platform.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

using namespace halvern;

namespace search_bench {

namespace fs = std::filesystem;

const fs::path& dataRoot()
{
    static const test::TempDir scratch;
    static const fs::path root = [] {
        if (const char* chosen = std::getenv("HALVERN_BENCH_DATA"); chosen && *chosen)
            return fs::path(chosen);
        return scratch.path();
    }();
    return root;
}

const SystemClock& benchClock()
{
    static const SystemClock clock;
    return clock;
}

// Words made of syllables; none holds "qz", "x", "formwork" or "kestrelbay".
class Words {
public:
    Words()
    {
        static const char* syllables[] = {"ka", "ri", "to", "men", "sa", "lo", "ve", "tra", "no", "bi", "del", "qu",
            "ar", "est", "un", "po", "gre", "shi", "fa", "zo", "ck", "ine", "or", "wa"};
        std::mt19937 random(7);
        for (int i = 0; i < 20000; ++i) {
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

constexpr const char* kTypes[] = {"RFI", "DEFECT", "DIARY_ENTRY", "INVOICE", "PURCHASE_ORDER", "NOTE", "TASK", "PHOTO",
    "DOCUMENT", "INSPECTION", "VARIATION", "SITE_INSTRUCTION"};

std::string projectId(int n)
{
    std::mt19937 random(1000 + n);
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (int i : {8, 4, 4, 4, 12}) {
        if (!id.empty())
            id += '-';
        for (int k = 0; k < i; ++k)
            id += hex[random() % 16];
    }
    return id;
}

std::string minuteStamp(std::int64_t minute)
{
    // 2024-01-01 plus the minutes, as the clock writes stamps.
    return Timestamp::fromEpochMillis(1704067200000LL + minute * 60000).toString();
}

struct Sizes {
    double beforeIndexMb = 0;
    double afterIndexMb = 0;
    double recordsMb = 0;
    double rebuildSeconds = 0;
};

double megabytes(database::Database& db, const std::string& where)
{
    auto row = db.selectOne("SELECT coalesce(sum(pgsize), 0) AS bytes FROM dbstat WHERE " + where).value();
    return row ? (*row)["bytes"].get<double>() / (1024.0 * 1024.0) : 0.0;
}

template <typename T>
void must(const Result<T>& done, const char* what)
{
    if (!done)
        throw std::runtime_error(std::string(what) + ": " + done.error().message);
}

// Writes the records through the schema before migration 19 (its triggers
// keep the older index), measures, then runs migration 19.
Sizes buildWorkspace(const fs::path& dir, std::int64_t rows)
{
    fs::create_directories(dir);
    auto opened = database::Database::open(dir / "halvern.db");
    if (!opened)
        throw std::runtime_error(opened.error().message);
    auto& db = **opened;
    std::vector<database::Migration> before;
    for (const auto& migration : database::halvernMigrations()) {
        if (!(migration.area == database::kDatabaseArea && migration.version >= 19))
            before.push_back(migration);
    }
    must(database::applyMigrations(db, before, benchClock()), "migrate");

    const Words words;
    std::mt19937 random(11);
    for (int p = 0; p < 200; ++p)
        must(db.execute("INSERT INTO projects (id, org_id, name, code, client_name, address, status, updated_at) "
                        "VALUES (?1, 'org-example', ?2, ?3, ?4, ?5, 'active', ?6)",
                    {projectId(p), words.at(p * 7) + " " + words.at(p * 7 + 1) + " Residence",
                        "PRJ-" + std::to_string(100000 + p), words.at(p * 7 + 2) + " Homes",
                        std::to_string(p + 1) + " " + words.at(p * 7 + 3) + " Street", minuteStamp(-100000 + p)})
                 ,
            "project");

    auto insert = db.prepare("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, name, "
                             "classification, sync_version, data, created_at, updated_at, archived, deleted) "
                             "VALUES (?1, ?2, ?1, 'org-example', ?3, ?4, ?5, 1, ?6, ?7, ?7, ?8, ?9)");
    if (!insert)
        throw std::runtime_error(insert.error().message);
    static const char* levels[] = {"STANDARD", "STANDARD", "STANDARD", "PUBLIC", "SENSITIVE"};
    static const char* statuses[] = {"open", "closed", "in_progress", "draft", "approved"};
    auto write = [&](std::int64_t i, std::int64_t minute) {
        std::string description;
        for (int w = 0; w < 8; ++w)
            description += (w ? " " : "") + words.at(random());
        if (random() % 10 < 3)
            description += " formwork";
        if (i % 10007 == 0)
            description += " kestrelbay";
        Json data {{"status", statuses[random() % 5]}, {"description", description},
            {"supplier", words.at(random()) + " Pty Ltd"}, {"amountCents", i * 125},
            {"tags", Json::array({words.at(random())})}};
        const char* type = kTypes[random() % std::size(kTypes)];
        must(insert->bindAll({"row-" + std::to_string(i), type, projectId(static_cast<int>(random() % 200)),
                 std::string(type) + " " + std::to_string(i) + " " + words.at(random()) + " " + words.at(random()),
                 levels[random() % 5], dumpJson(data), minuteStamp(minute), random() % 50 == 0 ? 1 : 0,
                 random() % 100 == 0 ? 1 : 0}),
            "bind");
        if (!insert->step())
            throw std::runtime_error("insert failed");
        insert->reset();
    };
    // At a million records the older index is not built (it takes minutes):
    // its size is reported at the smaller size only.
    const bool withOlderIndex = rows <= 200000;
    if (!withOlderIndex)
        must(db.executeScript("DROP TRIGGER module_entities_search_insert; DROP TRIGGER module_entities_search_update; "
                              "DROP TRIGGER module_entities_search_delete;"),
            "drop the older index's triggers");
    const std::int64_t pulled = rows / 200;
    const std::int64_t local = rows - pulled - 200;
    std::optional<database::Database::Transaction> transaction;
    transaction.emplace(std::move(db.begin().value()));
    for (std::int64_t i = 0; i < local; ++i) {
        write(i, i);
        if (i % 50000 == 49999) {
            (void)transaction->commit();
            transaction.reset();
            transaction.emplace(std::move(db.begin().value()));
        }
    }
    (void)transaction->commit();
    transaction.reset();

    Sizes sizes;
    sizes.beforeIndexMb = withOlderIndex ? megabytes(db, "name LIKE 'entity_search%'") : 0.0;
    sizes.recordsMb = megabytes(db, "name = 'module_entities' OR name LIKE 'sqlite_autoindex_module_entities%' "
                                    "OR name LIKE 'idx_entities%'");
    auto start = std::chrono::steady_clock::now();
    must(database::applyMigrations(db, database::halvernMigrations(), benchClock()), "migration 19");
    sizes.rebuildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sizes.afterIndexMb = megabytes(db, "name LIKE 'entity_search%' OR name LIKE 'idx_entity_search%'");

    // Written since, through the index's triggers, out of time order: a
    // batch pulled from the platform (older records), records changed
    // again lately, and a few older ones pulled just now.
    transaction.emplace(std::move(db.begin().value()));
    for (std::int64_t j = 0; j < pulled; ++j)
        write(local + j, static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(local * 3 / 10)));
    auto restamp = db.prepare("UPDATE module_entities SET updated_at = ?2, data = json_set(data, '$.note', 'revised') "
                              "WHERE id = ?1");
    for (std::int64_t i = 7, n = 0; i < local; i += 50, ++n) {
        must(restamp->bindAll({"row-" + std::to_string(i), minuteStamp(local + n)}), "bind");
        if (!restamp->step())
            throw std::runtime_error("update failed");
        restamp->reset();
    }
    for (std::int64_t j = 0; j < 200; ++j)
        write(local + pulled + j, static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(local)));
    (void)transaction->commit();
    must(db.selectOne("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    return sizes;
}

// The application over a built workspace, signed in to a demo session.
struct Workspace {
    Sizes sizes;
    fs::path dir;
    std::unique_ptr<app::Application> application;
    std::unique_ptr<test::RunningLoop> running;
    std::unique_ptr<database::Database> scan;
    std::vector<std::string> allowed;

    Result<Json> call(const std::string& name, Json args)
    {
        return application->loop().runSync(application->call(name, std::move(args), application->uiCapability()));
    }
};

Workspace& workspaceWith(std::int64_t rows)
{
    static std::map<std::int64_t, std::unique_ptr<Workspace>> built;
    if (auto found = built.find(rows); found != built.end())
        return *found->second;
    auto w = std::make_unique<Workspace>();
    w->dir = dataRoot() / ("search-" + std::to_string(rows) + "-v1");
    const auto sizesFile = w->dir / "sizes.json";
    if (fs::exists(sizesFile)) {
        std::ifstream in(sizesFile);
        Json saved = Json::parse(in);
        w->sizes = {saved["before"].get<double>(), saved["after"].get<double>(), saved["records"].get<double>(),
            saved["rebuildSeconds"].get<double>()};
    } else {
        fs::remove_all(w->dir);
        w->sizes = buildWorkspace(w->dir, rows);
        std::ofstream(sizesFile) << dumpJson(Json {{"before", w->sizes.beforeIndexMb}, {"after", w->sizes.afterIndexMb},
            {"records", w->sizes.recordsMb}, {"rebuildSeconds", w->sizes.rebuildSeconds}});
    }
    app::Options options;
    options.dataDir = w->dir;
    options.echoLog = false;
    auto created = app::Application::create(std::move(options), platform::createPathResolver(w->dir),
        platform::createMemoryCredentialStore(), app::coreModules());
    if (!created)
        throw std::runtime_error(created.error().message);
    w->application = std::move(created.value());
    w->running = std::make_unique<test::RunningLoop>(w->application->loop());
    if (auto opened = w->call("database.open", Json::object()); !opened)
        throw std::runtime_error(opened.error().message);
    if (auto in = w->call("identity.login", {{"email", "jane.citizen@example.org"}, {"password", "demo"}, {"demoOnly", true}}); !in)
        throw std::runtime_error(in.error().message);
    // The plain scan's own connection, with the search functions.
    w->scan = std::move(database::Database::open(w->dir / "halvern.db").value());
    database::repositories_detail::registerSearchFunctions(w->scan->handle());
    // The classifications this session's device may hold.
    for (const char* level : {"PUBLIC", "STANDARD", "SENSITIVE", "RESTRICTED", "HIGHLY_RESTRICTED"}) {
        auto some = w->call("workspace.listEntities", {{"filter", {{"classification", level}}}, {"page", {{"limit", 1}}}});
        auto stored = w->scan->selectOne("SELECT count(*) AS n FROM (SELECT 1 FROM module_entities WHERE classification = ?1 LIMIT 1)", {level}).value();
        if (some && !(*some)["items"].empty())
            w->allowed.push_back(level);
        else if ((*stored)["n"].get<std::int64_t>() == 0)
            w->allowed.push_back(level); // none stored: nothing to leave out
    }
    return *built.emplace(rows, std::move(w)).first->second;
}

struct Case {
    const char* label;
    const char* command; // "searchAll" or "listEntities"
    const char* q;
    const char* type = nullptr;
    bool project = false;
    const char* classification = nullptr;
    // A tag no record carries: the walk reads its whole allowance and
    // answers a partial page (how long a search may hold the core thread).
    bool unknownTag = false;
};

const Case kCases[] = {
    {"rare word", "searchAll", "kestrelbay"},
    {"word in 30 %", "searchAll", "formwork"},
    {"two letters, no hits", "searchAll", "qz"},
    {"two letters, common", "searchAll", "or"},
    {"one letter", "searchAll", "k"},
    {"one letter, no hits", "searchAll", "x"},
    {"word in 30 % + type", "searchAll", "formwork", "RFI"},
    {"word in 30 % + classification", "searchAll", "formwork", nullptr, false, "PUBLIC"},
    {"rare word", "listEntities", "kestrelbay"},
    {"word in 30 %", "listEntities", "formwork"},
    {"two letters, no hits", "listEntities", "qz"},
    {"one letter", "listEntities", "k"},
    {"word in 30 % + type", "listEntities", "formwork", "RFI"},
    {"word in 30 % + project", "listEntities", "formwork", nullptr, true},
    {"rare word + project", "listEntities", "kestrelbay", nullptr, true},
    {"two letters, no hits + type", "listEntities", "qz", "RFI"},
    {"word in 30 % + unknown tag", "listEntities", "formwork", nullptr, false, nullptr, true},
};

Json argsOf(const Case& c)
{
    if (std::string(c.command) == "searchAll") {
        Json args {{"q", c.q}};
        if (c.type)
            args["types"] = Json::array({c.type});
        if (c.classification)
            args["classification"] = c.classification;
        return args;
    }
    Json filter {{"search", c.q}};
    if (c.type)
        filter["entityType"] = c.type;
    if (c.project)
        filter["projectId"] = projectId(17);
    if (c.unknownTag)
        filter["tag"] = "no-such-tag";
    return Json {{"filter", filter}, {"page", {{"limit", 100}}}};
}

// The ids of the newest matching records a plain scan finds.
std::vector<std::string> scanned(Workspace& w, const Case& c, std::int64_t limit)
{
    std::string sql = "SELECT id FROM module_entities WHERE deleted = 0 AND archived = 0 "
                      "AND halvern_contains(name, data, ?1) AND classification IN (SELECT value FROM json_each(?2))";
    database::Params params {database::repositories_detail::foldCase(c.q), dumpJson(Json(w.allowed))};
    if (c.type) {
        sql += " AND entity_type = ?3";
        params.push_back(c.type);
    }
    if (c.project) {
        sql += " AND project_id = ?" + std::to_string(params.size() + 1);
        params.push_back(projectId(17));
    }
    if (c.classification) {
        sql += " AND classification = ?" + std::to_string(params.size() + 1);
        params.push_back(c.classification);
    }
    sql += " ORDER BY updated_at DESC, id DESC LIMIT " + std::to_string(limit);
    std::vector<std::string> ids;
    if (c.unknownTag)
        return ids;
    const auto rows = w.scan->select(sql, params).value();
    for (const auto& row : rows)
        ids.push_back(row["id"].get<std::string>());
    return ids;
}

void SearchFirstPage(benchmark::State& state)
{
    auto& w = workspaceWith(state.range(0));
    const Case& c = kCases[state.range(1)];
    const std::string command = std::string("workspace.") + c.command;
    const Json args = argsOf(c);
    state.SetLabel(std::string(c.command) + " \"" + c.q + "\" " + c.label);

    // The answer first: the records a plain scan finds, newest first
    // (searchAll adds projects after them when records run out).
    auto answer = w.call(command, args);
    if (!answer) {
        state.SkipWithError(answer.error().message.c_str());
        return;
    }
    const bool all = std::string(c.command) == "searchAll";
    const Json& items = all ? *answer : (*answer)["items"];
    std::vector<std::string> got;
    std::int64_t projects = 0;
    for (const auto& item : items) {
        if (all && item["kind"] == "PROJECT") {
            ++projects;
            continue;
        }
        got.push_back(item["id"].get<std::string>());
    }
    // Projects found take their place among the hits by their change time.
    auto expected = scanned(w, c, (all ? 200 : 100) - projects);
    if (got != expected) {
        state.SkipWithError(("answer differs from the plain scan: " + std::to_string(got.size()) + " records against "
            + std::to_string(expected.size())).c_str());
        return;
    }
    const bool partial = !all && answer->contains("partial");

    for (auto _ : state) {
        auto found = w.call(command, args);
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(items.size());
    state.counters["partial"] = partial ? 1 : 0;
}

void cases(benchmark::internal::Benchmark* b)
{
    for (std::int64_t rows : {20000, 1000000}) {
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(std::size(kCases)); ++i)
            b->Args({rows, i});
    }
}
// The work runs on the application's core thread: CPU is the process's
// (what the core thread spent), Time the wall clock of the call.
BENCHMARK(SearchFirstPage)->Apply(cases)->Unit(benchmark::kMillisecond)->MinTime(0.3)->MeasureProcessCPUTime();

void SearchIndexSize(benchmark::State& state)
{
    auto& w = workspaceWith(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(w.sizes);
    state.counters["before_index_MB"] = w.sizes.beforeIndexMb;
    state.counters["after_index_MB"] = w.sizes.afterIndexMb;
    state.counters["records_MB"] = w.sizes.recordsMb;
    state.counters["rebuild_s"] = w.sizes.rebuildSeconds;
}
BENCHMARK(SearchIndexSize)->Arg(20000)->Arg(1000000)->Iterations(1);

} // namespace search_bench
