/*
 * Builds a halvern.db as an earlier release left it, fills it with a user's rows and opens it
 * through the DataLayer. That file has its first sixteen migrations run directly and a ledger
 * keyed by version, with no area column. The first test checks that opening reads the old ledger
 * rows as the database area's and applies the newer migrations. It also checks that only untouched
 * example rows are dropped and that audit entries gain a project link. The second writes a
 * different checksum for version 16 and expects opening to fail before later areas run.
 * writeReleasedDatabase is wrapped in ASSERT_NO_FATAL_FAILURE because its assertions only return
 * from the helper.
 */
#include "TestSupport.h"

#include "database/DataLayer.h"
#include "database/Database.h"
#include "database/Migrations.h"
#include "database/Repositories.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace older_database_test {

using namespace halvern;
using namespace halvern::database;
using halvern::test::TempDir;

// The sixteen migrations of halvern.db as released before areas had
// migrations of their own, with the checksums their ledger rows carry.
// A released migration is never edited: these stay as they are.
struct Released {
    std::int64_t version;
    const char* description;
    // Written into the old ledger as is; the second test shows that a different value for a
    // version makes opening report that migration as edited.
    const char* checksum;
};
// One entry per released version, in order; its size, 16, is both how many registered scripts the
// helper runs and how many old ledger rows it writes.
const Released kReleased[] = {
    {1, "init_schema", "522c250546480fe4"},
    {2, "seed_data", "915c751b11817309"},
    {3, "phase2_enterprise", "9b72a4327d19f6d0"},
    {4, "phase3_module_entities", "1dbb8ba21f7ae7d0"},
    {5, "phase4a_assets", "fd9da070d27e8a9b"},
    {6, "seed_email_domains", "03c3d223c6384f16"},
    {7, "rename_demo_org", "3fce87f783e76c51"},
    {8, "example_company_names", "f3007acea1329fd1"},
    {9, "fixture_queue_rows_complete", "74f4fbafb5cea900"},
    {10, "project_workflow_fields", "733d0271cb9a0bb9"},
    {11, "asset_storage_mode", "845acc9a7ead5bac"},
    {12, "project_client_id", "19c912d86f722c39"},
    {13, "project_site_fields", "e87b15e9b2534c48"},
    {14, "list_order_indexes", "0784f08cbcc0ce2c"},
    {15, "record_search_index", "96cafad41b6a5b2b"},
    {16, "entity_type_list_index", "00c12ac49c2b933b"},
};
// Every old ledger row carries this stamp, so released rows can be told apart from those the new
// run stamps with its own clock.
constexpr const char* kReleasedAt = "2026-12-01T08:00:00.000Z";

// A halvern.db as that build left it: its sixteen migrations applied and its
// ledger in that build's layout (version the key, no area).
void writeReleasedDatabase(const std::filesystem::path& file, const char* editedChecksumOf16 = nullptr)
{
    // Runs the first sixteen registered scripts directly with executeScript, bypassing
    // applyMigrations, so no ledger row in the new layout is written.
    auto db = std::move(Database::open(file).value());
    for (const auto& migration : halvernMigrations().first(std::size(kReleased)))
        ASSERT_TRUE(db->executeScript(migration.sql).ok()) << migration.description;
    // Creates the ledger in the old layout, version as primary key and no area column, which
    // opening must carry over into the area-aware ledger.
    ASSERT_TRUE(db->executeScript("CREATE TABLE IF NOT EXISTS _migrations (\n"
                                  "    version INTEGER PRIMARY KEY,\n"
                                  "    description TEXT NOT NULL,\n"
                                  "    checksum TEXT NOT NULL,\n"
                                  "    applied_at TEXT NOT NULL\n)")
                    .ok());
    for (const auto& released : kReleased) {
        // Only version 16's checksum is replaced, and only when editedChecksumOf16 is non-null;
        // otherwise every released checksum is written.
        const char* checksum = released.version == 16 && editedChecksumOf16 ? editedChecksumOf16 : released.checksum;
        ASSERT_TRUE(db->execute("INSERT INTO _migrations (version, description, checksum, applied_at) VALUES (?, ?, ?, ?)",
                              {released.version, released.description, checksum, kReleasedAt})
                        .ok());
    }

    // The person's own rows in every main table.
    const char* rows[] = {
        ("INSERT INTO projects (id, org_id, name, code, client_name, status, budget_cents, version, updated_at) "
        "VALUES ('prj-mine', 'org-example', 'Kestrel Townhouses', 'EXC-0301', 'Harlow Group', 'active', 123456789, 3, "
        "'2026-11-30T10:00:00.000Z')"),
        ("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, name, data, created_at, "
        "updated_at) VALUES ('ent-mine', 'RFI', 'RFI-0007', 'org-example', 'prj-mine', 'Slab set-out', "
        "'{\"question\":\"Which grid line?\"}', '2026-11-30T10:01:00.000Z', '2026-11-30T10:02:00.000Z')"),
        ("INSERT INTO sync_queue (id, record_type, record_id, operation, status, version, user_id, payload, attempts, "
        "created_at, updated_at) VALUES ('sq-mine', 'project', 'prj-mine', 'UPDATE', 'FAILED', 3, 'user-ada', "
        "'{\"name\":\"Kestrel Townhouses\"}', 2, '2026-11-30T10:00:00.000Z', '2026-11-30T10:05:00.000Z')"),
        ("INSERT INTO audit_log (id, actor, action, entity_type, entity_id, metadata, created_at) VALUES "
        "('aud-project', 'user-ada', 'project.updated', 'project', 'prj-mine', '{\"name\":\"Kestrel Townhouses\"}', "
        "'2026-11-30T10:00:00.000Z'), "
        "('aud-rfi', 'user-ada', 'entity.rfi.created', 'rfi', 'RFI-0007', '{\"projectId\":\"prj-mine\"}', "
        "'2026-11-30T10:01:00.000Z'), "
        "('aud-other', 'user-ada', 'settings.updated', 'settings', 'general', '{not json', '2026-11-30T10:03:00.000Z')"),
        ("INSERT INTO settings (key, value, updated_at) VALUES ('app.firstRunComplete', 'true', "
        "'2026-11-30T09:00:00.000Z') ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"),
    };
    // The settings statement upserts because the seed already wrote app.firstRunComplete; a plain
    // insert would break the unique key.
    for (const char* sql : rows)
        ASSERT_TRUE(db->execute(sql).ok()) << sql;
}

// The tables compared before and after opening; everyRow builds SQL from these names only.
const char* const kMainTables[] = {"projects", "module_entities", "sync_queue", "audit_log", "settings"};

// Reads every row of each main table in rowid order, so two snapshots can be compared row by row.
std::map<std::string, std::vector<Json>> everyRow(Database& db)
{
    std::map<std::string, std::vector<Json>> tables;
    // The table names come from the list above.
    for (const char* table : kMainTables)
        tables[table] = db.select(std::string("SELECT * FROM ") + table + " ORDER BY rowid").value();
    return tables;
}


TEST(OlderDatabase, AReleasedDatabaseOpensWithEveryRowIntactAndGainsTheNewMigrations)
{
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(writeReleasedDatabase(dir / "halvern.db"));
    std::map<std::string, std::vector<Json>> before;
    {
        auto db = std::move(Database::open(dir / "halvern.db").value());
        // Taken in its own scope so this connection is closed before the DataLayer opens the same
        // file.
        before = everyRow(*db);
    }
    // Five example projects from the released seed plus the user's own.
    ASSERT_EQ(before["projects"].size(), 6u);
    ASSERT_EQ(before["audit_log"].size(), 4u) << "the seeded entry and the three above";

    const ManualClock clock(*Timestamp::parse("2026-12-14T07:30:00Z"));
    // The DataLayer opens the database in this directory and migrates it with this clock, so new
    // ledger rows carry the clock's time.
    DataLayer layer(dir.path(), false, clock);
    auto opened = layer.open();
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    // 21 is the sixteen released migrations, database 17 to 19, and the audit and sync areas' one
    // each.
    EXPECT_EQ((*opened)["schemaVersion"], 21);
    auto* repositories = layer.repositories().value();

    auto db = std::move(Database::open(dir / "halvern.db").value());
    // The ledger: the released rows, read as the database area's, untouched;
    // then the new migrations, stamped now.
    auto ledger = db->select("SELECT area, version, description, checksum, applied_at FROM _migrations ORDER BY rowid").value();
    // Sixteen released rows plus database 17, 18 and 19, audit 1 and sync 1.
    ASSERT_EQ(ledger.size(), std::size(kReleased) + 5);
    for (std::size_t i = 0; i < std::size(kReleased); ++i) {
        EXPECT_EQ(ledger[i], (Json {{"area", "database"}, {"version", kReleased[i].version},
                                 {"description", kReleased[i].description}, {"checksum", kReleased[i].checksum},
                                 {"applied_at", kReleasedAt}}));
    }
    EXPECT_EQ(ledger[std::size(kReleased)]["area"], "database");
    EXPECT_EQ(ledger[std::size(kReleased)]["version"], 17);
    EXPECT_EQ(ledger[std::size(kReleased) + 1]["version"], 18);
    EXPECT_EQ(ledger[std::size(kReleased) + 2]["version"], 19);
    EXPECT_EQ(ledger[std::size(kReleased) + 3]["area"], "audit");
    EXPECT_EQ(ledger.back()["area"], "sync");
    EXPECT_EQ(ledger.back()["version"], 1);
    // The clock's whole-second time is stored with three zero millisecond digits.
    EXPECT_EQ(ledger.back()["applied_at"], "2026-12-14T07:30:00.000Z");

    // Every row as it was; the audit trail gained the project of each entry.
    auto after = everyRow(*db);
    std::map<std::string, Json> projectOf;
    // project_id is new in audit_log; each entry's value is set aside and the column removed so
    // the rest compares with the old snapshot.
    for (auto& row : after["audit_log"]) {
        projectOf[row["id"].get<std::string>()] = row["project_id"];
        row.erase("project_id");
    }
    // The released seed's example rows that nobody changed are gone (they
    // belong to demo workspaces only); every other row is as it was.
    std::vector<std::string> removed;
    // Splits each old table's rows into those still present unchanged and those gone, tagging each
    // gone row as table:id.
    for (auto& [table, rowsBefore] : before) {
        std::vector<Json> kept;
        for (auto& row : rowsBefore) {
            if (std::find(after[table].begin(), after[table].end(), row) != after[table].end())
                kept.push_back(row);
            else
                removed.push_back(table + ":" + row.value("id", std::string()));
        }
        rowsBefore = kept;
    }
    for (const auto& id : removed) {
        // A removed row is allowed only if it is an example row: any project other than the
        // user's, or a seeded row recognised by its id prefix.
        const bool example = (id.starts_with("projects:") && id != "projects:prj-mine") || id.starts_with("sync_queue:sq-00")
            || id.starts_with("sync_events:se-00") || id.starts_with("device_registry:dev-");
        EXPECT_TRUE(example) << id << " was removed";
    }
    // With the removed rows dropped from the old snapshot, every remaining row must be identical,
    // so no user value was altered.
    EXPECT_EQ(after, before);
    // Both entries tied to the user's project gain prj-mine: one names the project directly, the
    // other through its metadata. The seed entry and the entry with unparseable metadata get null.
    EXPECT_EQ(projectOf, (std::map<std::string, Json> {{"audit-seed-1", nullptr}, {"aud-project", "prj-mine"},
                             {"aud-rfi", "prj-mine"}, {"aud-other", nullptr}}));

    // And the data layer reads them.
    auto project = repositories->projects.get("prj-mine").value();
    ASSERT_TRUE(project);
    EXPECT_EQ(project->budgetCents, 123456789);
    // The two linked entries come back newest first: the RFI entry was created a minute after the
    // project one.
    auto activity = repositories->audit.listForProject("prj-mine").value().items;
    ASSERT_EQ(activity.size(), 2u);
    EXPECT_EQ(activity[0].id, "aud-rfi");
    EXPECT_EQ(activity[1].id, "aud-project");
}

TEST(OlderDatabase, AnEditedReleasedMigrationInTheOldLedgerStillStopsTheAreasAfterIt)
{
    TempDir dir;
    // Only version 16's ledger checksum differs from the released one, so opening must stop there
    // before any later area runs.
    ASSERT_NO_FATAL_FAILURE(writeReleasedDatabase(dir / "halvern.db", "0123456789abcdef"));
    const ManualClock clock(*Timestamp::parse("2026-12-14T07:30:00Z"));
    DataLayer layer(dir.path(), false, clock);
    auto opened = layer.open();
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().message.find("migration 16 (entity_type_list_index) of the database area differs"),
        std::string::npos)
        << opened.error().message;
    auto db = std::move(Database::open(dir / "halvern.db").value());
    // The ledger still holds only the sixteen old rows, and audit_log gained no project_id column,
    // so the audit area's migration did not run.
    EXPECT_EQ(appliedMigrations(*db).value().size(), std::size(kReleased)) << "the audit area's migration ran on top of it";
    EXPECT_TRUE(db->select("SELECT 1 FROM pragma_table_info('audit_log') WHERE name = 'project_id'").value().empty());
}

} // namespace older_database_test
