/*
 * Exercises the migration runner and the database wrapper against temporary SQLite files. It
 * covers the migration list registered for the application connection, the schema and seed rows a
 * fresh run leaves, upgrades from a partly migrated file, rollback and retry after a failing
 * script, refusal of an applied migration whose text changed, and per-area numbering and order.
 * Each test opens its own file in a TempDir, so no ledger state leaks between tests. The
 * FreshDatabase fixture migrates in SetUp and checks the run report before any test body runs.
 * Every ledger stamp comes from one fixed ManualClock, so a single run shares one applied_at
 * value.
 */
#include "TestSupport.h"

#include "database/Database.h"
#include "database/Migrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <vector>

using namespace halvern;
using namespace halvern::database;
using halvern::test::TempDir;

namespace halvern::database {
// Lets gtest print a MigrationId in failure output as its area followed by its version, so a
// mismatched id vector reads as readable pairs instead of raw bytes.
inline void PrintTo(const MigrationId& id, std::ostream* out) { *out << id.area << " " << id.version; }
} // namespace halvern::database

namespace {

// Records a non-fatal expectation failure carrying the error message if opening fails, then moves
// the opened database out to the caller.
std::unique_ptr<Database> openFile(const std::filesystem::path& path)
{
    auto opened = Database::open(path);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message);
    return std::move(opened.value());
}

// Runs a SELECT with optional bound parameters and returns each row as a Json object keyed by
// column name. On failure it records a non-fatal expectation with the message and returns an empty
// vector.
std::vector<Json> rows(Database& db, std::string_view sql, const Params& params = {})
{
    auto result = db.select(sql, params);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? result.value() : std::vector<Json>{};
}

// The database area's migrations come first in the list.
std::span<const Migration> firstN(std::size_t n) { return halvernMigrations().first(n); }

// Builds one MigrationId per version, all in the same area and in the order given; ids("audit",
// {1}) yields the single id audit 1.
std::vector<MigrationId> ids(std::string_view area, std::vector<std::int64_t> versions)
{
    std::vector<MigrationId> list;
    for (auto version : versions)
        list.push_back({std::string(area), version});
    return list;
}

// Appends b's entries after a's; taking a by value lets expressions like ids(...) + ids(...) chain
// without altering either operand.
std::vector<MigrationId> operator+(std::vector<MigrationId> a, const std::vector<MigrationId>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the application's migrations record on a fresh database.
const std::vector<MigrationId> kEveryMigration = ids("database", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19})
    + ids("audit", {1}) + ids("sync", {1});

// The ledger's stamps come from this clock.
const ManualClock ledgerClock(*Timestamp::parse("2026-12-13T14:55:01.123Z"));

// Gives each test a freshly migrated database file; SetUp must finish its checks before the test
// body queries the schema.
class FreshDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = openFile(dir / "halvern.db");
        // Applying to an empty file must apply every registered migration in registration order:
        // database 1 to 19, then audit 1, then sync 1.
        auto report = applyMigrations(*db, migrationsFor(kHalvernConnection), ledgerClock);
        ASSERT_TRUE(report.ok()) << report.error().message;
        EXPECT_EQ(report->applied, kEveryMigration);
        // The schema version counts applied migrations across all areas (19 + 1 + 1 = 21), while
        // areaVersions keeps each area's highest version.
        EXPECT_EQ(report->schemaVersion, 21);
        EXPECT_EQ(report->areaVersions, (std::map<std::string, std::int64_t> {{"audit", 1}, {"database", 19}, {"sync", 1}}));
        const std::vector<Json> stamps {Json {{"applied_at", "2026-12-13T14:55:01.123Z"}}};
        // Every ledger row was stamped by the one fixed clock, so DISTINCT collapses them to a
        // single applied_at row.
        EXPECT_EQ(rows(*db, "SELECT DISTINCT applied_at FROM _migrations"), stamps);
    }
    // Declared before db, so db is destroyed first and its file is closed before the temporary
    // directory goes away.
    TempDir dir;
    std::unique_ptr<Database> db;
};

} // namespace

// The connection string sqlite:halvern.db must yield the same ids a fresh run records, in the same
// order, each with its expected description.
TEST(MigrationList, IsRegisteredForTheConnectionAreaByAreaInVersionOrder)
{
    auto migrations = migrationsFor("sqlite:halvern.db");
    ASSERT_EQ(migrations.size(), kEveryMigration.size());
    // The shared schema's, then the areas' own.
    const char* identifiers[] = {"init_schema", "seed_data", "phase2_enterprise", "phase3_module_entities",
        "phase4a_assets", "seed_email_domains", "rename_demo_org", "example_company_names",
        "fixture_queue_rows_complete", "project_workflow_fields", "asset_storage_mode", "project_client_id",
        "project_site_fields", "list_order_indexes", "record_search_index", "entity_type_list_index",
        "timesheet_hours_projection", "remove_example_rows", "search_by_recency", "project_index", "parked_operations"};
    // Position i pairs a registered migration with both the expected id and the description at the
    // same index, so both arrays must stay as long as kEveryMigration.
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        EXPECT_EQ((MigrationId {std::string(migrations[i].area), migrations[i].version}), kEveryMigration[i]);
        EXPECT_EQ(migrations[i].description, identifiers[i]);
    }
    // Migrations are registered per connection, so another file name matches nothing.
    EXPECT_TRUE(migrationsFor("sqlite:other.db").empty());
}

TEST_F(FreshDatabase, HoldsTheSeededOrganisationsButNoExampleRows)
{
    // Ordering by id makes the two seeded organisations come back in a fixed order for the index
    // checks.
    auto orgs = rows(*db, "SELECT id, name, slug FROM organizations ORDER BY id");
    ASSERT_EQ(orgs.size(), 2u);
    EXPECT_EQ(orgs[0]["id"], "org-example");
    EXPECT_EQ(orgs[0]["name"], "Example Company");
    EXPECT_EQ(orgs[1]["id"], "org-example-supplier");
    EXPECT_EQ(orgs[1]["name"], "Example Supplier Co");

    // Example projects, queue rows, history and devices belong to demo
    // workspaces only: a new business starts with none of them.
    for (auto table : {"projects", "sync_queue", "sync_events", "device_registry"})
        EXPECT_EQ(rows(*db, std::string("SELECT count(*) AS n FROM ") + table)[0]["n"], 0) << table;

    // The first-run setting is seeded as the text false, not as a boolean or integer.
    auto setting = rows(*db, "SELECT value FROM settings WHERE key = 'app.firstRunComplete'");
    ASSERT_EQ(setting.size(), 1u);
    EXPECT_EQ(setting[0]["value"], "false");

    // No trace of the earlier demo names survives anywhere in the seed rows.
    for (auto table : {"users", "organizations"}) {
        // Each row is dumped to JSON text and searched as a whole, so an earlier demo name or id
        // prefix is caught in any column, in either letter case listed.
        auto dump = rows(*db, std::string("SELECT * FROM ") + table);
        for (const auto& row : dump) {
            auto text = row.dump();
            for (auto word : {"Corbelstone", "corbelstone", "Marrowgate", "marrowgate", "Saltbush", "CBS-", "MRG-"})
                EXPECT_EQ(text.find(word), std::string::npos) << table << ": " << text;
        }
    }
}

// The cases run in order against one database: the duplicate entity case depends on e1 inserted
// just before it, and asset a1 is read back after the loop.
TEST_F(FreshDatabase, EnforcesChecksUniquesAndDefaults)
{
    struct Case {
        const char* what;
        const char* sql;
        bool accepted;
    };
    const Case cases[] = {
        {"queue status outside the five", "INSERT INTO sync_queue (id, record_type, record_id, operation, status, created_at, updated_at) VALUES ('q1','project','p','UPDATE','DONE','t','t')", false},
        {"queue operation outside the three", "INSERT INTO sync_queue (id, record_type, record_id, operation, created_at, updated_at) VALUES ('q2','project','p','PATCH','t','t')", false},
        {"first entity", "INSERT INTO module_entities (id, entity_type, entity_id, organization_id, name, created_at, updated_at) VALUES ('e1','RFI','r1','org-example','RFI 1','t','t')", true},
        {"same (entity_type, entity_id) again", "INSERT INTO module_entities (id, entity_type, entity_id, organization_id, name, created_at, updated_at) VALUES ('e2','RFI','r1','org-example','RFI 1','t','t')", false},
        {"entity classification outside the five", "INSERT INTO module_entities (id, entity_type, entity_id, organization_id, name, classification, created_at, updated_at) VALUES ('e3','RFI','r3','org-example','x','SECRET','t','t')", false},
        {"asset kept on this device", "INSERT INTO assets (id, asset_id, organization_id, filename, original_filename, status, created_at, updated_at) VALUES ('a1','as1','org-example','f','f','local_only','t','t')", true},
        {"asset status outside the list", "INSERT INTO assets (id, asset_id, organization_id, filename, original_filename, status, created_at, updated_at) VALUES ('a2','as2','org-example','f','f','lost','t','t')", false},
        {"device trust outside the three", "INSERT INTO device_registry (id, name, platform, trust_status, registered_at) VALUES ('d1','x','linux','blocked','t')", false},
        {"transfer direction outside the two", "INSERT INTO asset_transfers (id, asset_id, direction, created_at, updated_at) VALUES ('t1','as1','sideways','t','t')", false},
    };
    // The outcome must match accepted; a rejection's error message is added to the failure output
    // so an unexpected refusal shows its reason.
    for (const auto& c : cases) {
        auto result = db->execute(c.sql);
        EXPECT_EQ(result.ok(), c.accepted) << c.what << (result.ok() ? "" : ": " + result.error().message);
    }
    // Asset a1 was inserted without a storage_mode, so the column default must supply cloud.
    auto asset = rows(*db, "SELECT storage_mode FROM assets WHERE id = 'a1'");
    ASSERT_EQ(asset.size(), 1u);
    EXPECT_EQ(asset[0]["storage_mode"], "cloud");
}

// The inner scope closes the first connection before the file is reopened and migrated again. The
// rerun must apply nothing and the site columns must read back as written.
TEST(Migrations, ProjectSiteFieldsSurviveAReopen)
{
    TempDir dir;
    {
        auto db = openFile(dir / "halvern.db");
        ASSERT_TRUE(applyMigrations(*db, halvernMigrations(), ledgerClock).ok());
        ASSERT_TRUE(db->execute("INSERT INTO projects (id, org_id, name, status, version, updated_at) "
                                "VALUES ('prj-example-214', 'org-example', 'Mine', 'active', 1, 't')")
                        .ok());
        // Binds a string, two doubles, a boolean and the id; SQLite stores the boolean as the
        // integer 1, which the check after the reopen compares against.
        auto updated = db->execute("UPDATE projects SET state = ?, latitude = ?, longitude = ?, number_provisional = ? WHERE id = ?",
            {"QLD", -27.4698, 153.0251, true, "prj-example-214"});
        ASSERT_TRUE(updated.ok());
        EXPECT_EQ(*updated, 1);
    }
    auto db = openFile(dir / "halvern.db");
    auto report = applyMigrations(*db, halvernMigrations(), ledgerClock);
    ASSERT_TRUE(report.ok());
    // Every migration is already in the ledger, so the second run applies none.
    EXPECT_TRUE(report->applied.empty());
    auto project = rows(*db, "SELECT state, latitude, longitude, number_provisional FROM projects WHERE id = 'prj-example-214'");
    ASSERT_EQ(project.size(), 1u);
    EXPECT_EQ(project[0]["state"], "QLD");
    // EXPECT_DOUBLE_EQ tolerates a few units in the last place, since the coordinates pass through
    // SQLite REAL storage.
    EXPECT_DOUBLE_EQ(project[0]["latitude"].get<double>(), -27.4698);
    EXPECT_DOUBLE_EQ(project[0]["longitude"].get<double>(), 153.0251);
    EXPECT_EQ(project[0]["number_provisional"], 1);
}

// Each case migrates a new file only through startAt, adds the user's own rows, then runs the full
// list. That run must apply exactly the remaining ids; with startAt 5 it applies database 6 to 19,
// then audit 1 and sync 1.
TEST(Migrations, UpgradesAnOlderDatabaseWithoutLosingRows)
{
    struct Case {
        std::size_t startAt;
        std::vector<MigrationId> expectApplied;
    };
    const Case cases[] = {
        {5, ids("database", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) + ids("audit", {1}) + ids("sync", {1})},
        {9, ids("database", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) + ids("audit", {1}) + ids("sync", {1})},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto db = openFile(dir / "halvern.db");
        // firstN(5) applies database migrations 1 to 5 only, leaving the older schema and the seed
        // rows of that point.
        ASSERT_TRUE(applyMigrations(*db, firstN(c.startAt), ledgerClock).ok());
        // A record of the user's own, written under the seeded organisation
        // and naming the seeded project, must follow the renames.
        auto orgId = rows(*db, "SELECT org_id FROM projects ORDER BY id LIMIT 1")[0]["org_id"];
        ASSERT_TRUE(db->execute("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, name, data, created_at, updated_at) "
                                "VALUES ('mine','RFI','rfi-1',?,'prj-saltbush-214','Mine',?,'t','t')",
                          {orgId, R"({"note":"Site at Saltbush for Corbelstone Constructions"})"})
                        .ok());
        // The user's own queue rows stay; untouched example rows go.
        ASSERT_TRUE(db->execute("INSERT INTO sync_queue (id, record_type, record_id, operation, created_at, updated_at) "
                                "VALUES ('q-mine', 'module_entity', 'rfi-1', 'CREATE', 't', 't')")
                        .ok());
        const char* mineQueued = "SELECT count(*) AS n FROM sync_queue WHERE id = 'q-mine'";

        // Running the whole list on the partly migrated file applies only the versions after
        // startAt, and must not drop the user's queue row.
        auto report = applyMigrations(*db, halvernMigrations(), ledgerClock);
        ASSERT_TRUE(report.ok()) << report.error().message;
        EXPECT_EQ(report->applied, c.expectApplied);
        EXPECT_EQ(rows(*db, mineQueued)[0]["n"], 1);
        // An example project the user's record names is the user's now: it stays.
        if (c.startAt < 8)
            EXPECT_EQ(rows(*db, "SELECT count(*) AS n FROM projects WHERE id = 'prj-example-214'")[0]["n"], 1);

        auto mine = rows(*db, "SELECT organization_id, project_id, data FROM module_entities WHERE id = 'mine'");
        ASSERT_EQ(mine.size(), 1u);
        // Records stored before the search index existed are found by it.
        EXPECT_EQ(rows(*db, "SELECT count(*) AS n FROM entity_search WHERE entity_search MATCH '\"site at\"'")[0]["n"], 1);
        EXPECT_EQ(mine[0]["organization_id"], "org-example");
        // Only a start before version 8 checks the project id and note text, because only then do
        // rename_demo_org (7) and example_company_names (8) run over the user's record.
        if (c.startAt < 8) {
            EXPECT_EQ(mine[0]["project_id"], "prj-example-214");
            EXPECT_EQ(mine[0]["data"], R"({"note":"Site at Example for Example Company"})");
        }
    }
}

// A run stops at the first failing migration. Earlier versions stay recorded and the failing
// script's statements are undone. A later run with an edited list resumes at the failed version.
TEST(Migrations, AFailureStopsTheRunKeepsEarlierVersionsAndIsRetried)
{
    TempDir dir;
    auto db = openFile(dir / "halvern.db");
    const Migration broken[] = {
        {1, "first", "CREATE TABLE one (id TEXT PRIMARY KEY);"},
        {2, "second", "CREATE TABLE two (id TEXT); INSERT INTO missing_table VALUES (1);"},
        {3, "third", "CREATE TABLE three (id TEXT);"},
    };
    // Version 2 creates table two and then fails on an insert into a table that does not exist, so
    // version 3 is never reached.
    auto failed = applyMigrations(*db, broken, ledgerClock);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("migration 2 (second) of the database area failed"), std::string::npos)
        << failed.error().message;
    // Migrations that name no area belong to the database area, as the error text shows, and
    // appliedVersions without an area reads that area: only version 1 is recorded.
    EXPECT_EQ(appliedVersions(*db).value(), std::vector<std::int64_t>{1});
    // The failing migration's own changes were rolled back with it.
    EXPECT_TRUE(rows(*db, "SELECT name FROM sqlite_master WHERE name = 'two'").empty());

    const Migration mended[] = {
        broken[0],
        {2, "second", "CREATE TABLE two (id TEXT);"},
        broken[2],
    };
    // Version 1 is unchanged from its ledger row, and only version 1 is recorded, so versions 2
    // and 3 both run.
    auto retried = applyMigrations(*db, mended, ledgerClock);
    ASSERT_TRUE(retried.ok());
    EXPECT_EQ(retried->applied, ids("database", {2, 3}));
}

// A migration already in the ledger must keep its text. A listed one that differs from its ledger
// row fails the run, and no newer migration is applied after it.
TEST(Migrations, AnEditedReleasedMigrationIsReportedAndNothingRunsOnTopOfIt)
{
    TempDir dir;
    auto db = openFile(dir / "halvern.db");
    const Migration released[] = {
        {1, "first", "CREATE TABLE one (id TEXT PRIMARY KEY);"},
        {2, "second", "CREATE TABLE two (id TEXT);"},
    };
    ASSERT_TRUE(applyMigrations(*db, released, ledgerClock).ok());

    const Migration edited[] = {
        released[0],
        {2, "second", "CREATE TABLE two (id TEXT, extra TEXT);"},
        {3, "third", "CREATE TABLE three (id TEXT);"},
    };
    // Version 2's text differs from the applied one, so the run fails and version 3, though new,
    // is not applied.
    auto refused = applyMigrations(*db, edited, ledgerClock);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("migration 2 (second) of the database area differs from the one applied"), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(appliedVersions(*db).value(), (std::vector<std::int64_t>{1, 2})) << "migration 3 ran on top of it";

    // With nothing left to apply the database still opens; the change is reported.
    auto opened = applyMigrations(*db, std::span(edited, 2), ledgerClock);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->changed, ids("database", {2}));
    // The released list matches the ledger again, so changed comes back empty.
    EXPECT_TRUE(applyMigrations(*db, released, ledgerClock)->changed.empty());
}

// Areas number their migrations independently from 1 and run in the order their entries appear in
// the list. Each area keeps its own version sequence in the ledger.
TEST(Migrations, EachAreaNumbersItsOwnAndRunsInTheAreaOrder)
{
    TempDir dir;
    auto db = openFile(dir / "halvern.db");
    // Two areas written side by side both start at 1.
    const Migration released[] = {
        {1, "projects", "CREATE TABLE projects_x (id TEXT PRIMARY KEY);", "projects"},
        {1, "claims", "CREATE TABLE claims_x (id TEXT PRIMARY KEY, project TEXT REFERENCES projects_x (id));", "claims"},
        {2, "claim_amount", "ALTER TABLE claims_x ADD COLUMN cents INTEGER NOT NULL DEFAULT 0;", "claims"},
    };
    std::vector<std::string> order;
    // The callback is called once for each migration the run applies, recording area and version
    // so the order can be checked.
    auto first = applyMigrations(*db, released, ledgerClock,
        [&](const Migration& migration) { order.push_back(fmt::format("{} {}", migration.area, migration.version)); });
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(order, (std::vector<std::string> {"projects 1", "claims 1", "claims 2"}));
    // Claims reached version 2 and projects version 1; the map is keyed by area name.
    EXPECT_EQ(first->areaVersions, (std::map<std::string, std::int64_t> {{"claims", 2}, {"projects", 1}}));
    EXPECT_EQ(appliedVersions(*db, "claims").value(), (std::vector<std::int64_t> {1, 2}));
    // Every migration here names an area, so the database area has no versions.
    EXPECT_EQ(appliedVersions(*db).value(), std::vector<std::int64_t> {}) << "the database area has none here";

    // A later build adds a version to the lower area: only that one runs.
    const Migration later[] = {released[0], {2, "project_name", "ALTER TABLE projects_x ADD COLUMN name TEXT;", "projects"},
        released[1], released[2]};
    // The ledger already holds projects 1 and claims 1 and 2, so only projects 2 runs, even though
    // it is listed before the claims entries. The schema version becomes 4, the count of applied
    // migrations.
    auto second = applyMigrations(*db, later, ledgerClock);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second->applied, ids("projects", {2}));
    EXPECT_EQ(second->schemaVersion, 4);
    // The ledger lists migrations in the order they were applied, not list order, so projects 2
    // comes last.
    EXPECT_EQ(appliedMigrations(*db).value(), ids("projects", {1}) + ids("claims", {1, 2}) + ids("projects", {2}));

    // Two entries for claims version 1 make the list itself invalid, and the run is refused with
    // that reason.
    const Migration twice[] = {released[1], {1, "again", "SELECT 1;", "claims"}};
    auto refused = applyMigrations(*db, twice, ledgerClock);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("migration 1 of the claims area is listed twice"), std::string::npos)
        << refused.error().message;
}

// An edited migration stops its own area's newer entries and every entry listed after it. Entries
// listed before it still run.
TEST(Migrations, AnEditedMigrationStopsTheRestOfItsAreaAndTheAreasAfterIt)
{
    TempDir dir;
    auto db = openFile(dir / "halvern.db");
    const Migration released[] = {
        {1, "a_one", "CREATE TABLE a1 (id TEXT);", "alpha"},
        {1, "b_one", "CREATE TABLE b1 (id TEXT);", "beta"},
    };
    ASSERT_TRUE(applyMigrations(*db, released, ledgerClock).ok());

    const Migration edited[] = {
        released[0],
        {2, "a_two", "CREATE TABLE a2 (id TEXT);", "alpha"},
        {1, "b_one", "CREATE TABLE b1 (id TEXT, extra TEXT);", "beta"},
        {2, "b_two", "CREATE TABLE b2 (id TEXT);", "beta"},
        {1, "c_one", "CREATE TABLE c1 (id TEXT);", "gamma"},
    };
    // Alpha 2 is listed before the edited beta 1 and runs; beta 2 and gamma 1, listed after it, do
    // not.
    auto refused = applyMigrations(*db, edited, ledgerClock);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("migration 1 (b_one) of the beta area differs from the one applied"),
        std::string::npos)
        << refused.error().message;
    // The lower area's new migration, before the edited one, still ran.
    EXPECT_EQ(appliedMigrations(*db).value(), ids("alpha", {1}) + ids("beta", {1}) + ids("alpha", {2}));

    // With beta's released text back the rest runs; alpha's version 1 and
    // beta's, the same number in two areas, are never compared.
    const Migration sameNumberElsewhere[] = {released[0], edited[1], released[1], {2, "b_two", "CREATE TABLE b2 (id TEXT);", "beta"}};
    // Alpha 1 and beta 1 share a number but are matched only within their own area, so neither
    // counts as changed. Alpha 2 is already recorded, leaving beta 2 as the only new entry.
    auto opened = applyMigrations(*db, sameNumberElsewhere, ledgerClock);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_TRUE(opened->changed.empty());
    EXPECT_EQ(opened->applied, ids("beta", {2}));
}

// Values passed as parameters are bound rather than spliced into the SQL. Quotes, comment markers
// and LIKE wildcards are therefore stored as plain text and add no clauses.
TEST(Database, BoundValuesNeverChangeAStatement)
{
    auto db = std::move(Database::openInMemory().value());
    ASSERT_TRUE(db->executeScript("CREATE TABLE t (name TEXT)").ok());
    for (auto hostile : {"x'); DROP TABLE t; --", "%", "_", "' OR '1'='1"})
        ASSERT_TRUE(db->execute("INSERT INTO t (name) VALUES (?)", {hostile}).ok());
    // Four inserts added one row each and table t still exists, so none of the values ran as SQL.
    EXPECT_EQ(rows(*db, "SELECT count(*) AS n FROM t")[0]["n"], 4);
    // Comparing with the quoted text matches only the row holding that exact string, not every
    // row.
    EXPECT_EQ(rows(*db, "SELECT name FROM t WHERE name = ?", {"' OR '1'='1"}).size(), 1u);
    EXPECT_FALSE(db->execute("INSERT INTO t (name) VALUES (?)", {}).ok()) << "a missing parameter is refused";
}

// Writes 200 copies of a 23-byte phrase, 4600 bytes with no SQLite header. Database::open itself,
// not a later query, must then report the not-a-database error.
TEST(Database, AFileThatIsNotADatabaseFailsToOpen)
{
    TempDir dir;
    {
        std::FILE* file = std::fopen((dir / "halvern.db").c_str(), "wb");
        for (int i = 0; i < 200; ++i)
            std::fputs("this is not a database ", file);
        std::fclose(file);
    }
    auto opened = Database::open(dir / "halvern.db");
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().message.find("not a database"), std::string::npos) << opened.error().message;
}
