#include "TestSupport.h"

#include "database/Database.h"
#include "database/Migrations.h"
#include "demo/DemoSeed.h"

#include <gtest/gtest.h>

#include <set>

using namespace halvern;
using namespace halvern::database;

namespace example_rows_test {

const ManualClock exampleLedgerClock(*Timestamp::parse("2026-12-13T14:55:01.123Z"));

std::unique_ptr<Database> openExampleDatabase(const std::filesystem::path& path)
{
    auto opened = Database::open(path);
    if (!opened)
        throw std::runtime_error(opened.error().message);
    return std::move(opened.value());
}

std::set<std::string> idsOf(Database& db, std::string_view sql)
{
    auto result = db.select(sql);
    if (!result)
        throw std::runtime_error(result.error().message);
    std::set<std::string> found;
    for (const auto& row : *result)
        found.insert(row["id"].get<std::string>());
    return found;
}

// The database area's migrations up to the one before the clean-up: a
// database written by an earlier release, example rows and all.
std::span<const Migration> beforeCleanUp()
{
    auto all = halvernMigrations();
    std::size_t n = 0;
    while (n < all.size() && all[n].area == "database" && all[n].version < 18)
        ++n;
    return all.first(n);
}

void migrateWith(Database& db, std::span<const Migration> migrations)
{
    auto report = applyMigrations(db, migrations, exampleLedgerClock);
    if (!report)
        throw std::runtime_error(report.error().message);
}

struct ExampleTables {
    std::set<std::string> projects, queue, history, devices;
    bool operator==(const ExampleTables&) const = default;
};

ExampleTables exampleRows(Database& db)
{
    return {idsOf(db, "SELECT id FROM projects ORDER BY id"), idsOf(db, "SELECT id FROM sync_queue WHERE id LIKE 'sq-%'"),
        idsOf(db, "SELECT id FROM sync_events WHERE id LIKE 'se-%'"),
        idsOf(db, "SELECT id FROM device_registry ORDER BY id")};
}

const ExampleTables kExampleSeeded {
    {"prj-ashgrove-medical", "prj-carina-renovation", "prj-example-214", "prj-kestrel-st-townhouses", "prj-newstead-office"},
    {"sq-001", "sq-002", "sq-003", "sq-004", "sq-005"}, {"se-001", "se-002", "se-003", "se-004"},
    {"dev-browser-preview", "dev-office-macbook", "dev-site-ipad"}};

} // namespace example_rows_test

using namespace example_rows_test;

TEST(ExampleRows, ANewDatabaseStartsWithoutThem)
{
    for (bool inMemory : {false, true}) {
        test::TempDir dir;
        auto db = inMemory ? std::move(Database::openInMemory().value()) : openExampleDatabase(dir / "halvern.db");
        migrateWith(*db, halvernMigrations());
        EXPECT_EQ(exampleRows(*db), ExampleTables {}) << (inMemory ? "memory" : "file");
        // The first-run flag is the device's own, not an example row.
        EXPECT_EQ(idsOf(*db, "SELECT key AS id FROM settings WHERE key = 'app.firstRunComplete'").size(), 1u);
    }
}

TEST(ExampleRows, AnOlderDatabaseLosesOnlyTheRowsStillAsSeeded)
{
    test::TempDir dir;
    auto db = openExampleDatabase(dir / "halvern.db");
    migrateWith(*db, beforeCleanUp());
    ASSERT_EQ(exampleRows(*db), kExampleSeeded);

    // What a person did to or beside the example rows before this release.
    const char* changes[] = {
        // an edit of a seeded project (every write raises the version)
        "UPDATE projects SET budget_cents = 250000000, version = 12 WHERE id = 'prj-kestrel-st-townhouses'",
        // a field filled in on another, its version untouched
        "UPDATE projects SET description = 'Ours now' WHERE id = 'prj-carina-renovation'",
        // a record of their own filed under a third
        "INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, name, data, created_at, "
        "updated_at) VALUES ('mine', 'RFI', 'rfi-1', 'org-example', 'prj-newstead-office', 'Mine', '{}', 't', 't')",
        // a renamed device and a changed history line
        "UPDATE device_registry SET name = 'Ops iPad' WHERE id = 'dev-site-ipad'",
        "UPDATE sync_events SET message = 'edited' WHERE id = 'se-002'",
        // rows of their own
        "INSERT INTO projects (id, org_id, name, updated_at) VALUES ('prj-own', 'org-example', 'Own', 't')",
        "INSERT INTO device_registry (id, name, platform, registered_at, is_current) VALUES ('dev-own', 'Mine', "
        "'linux', 't', 1)",
    };
    for (const char* sql : changes)
        ASSERT_TRUE(db->execute(sql)) << sql;

    migrateWith(*db, halvernMigrations());
    EXPECT_EQ(exampleRows(*db),
        (ExampleTables {{"prj-carina-renovation", "prj-kestrel-st-townhouses", "prj-newstead-office", "prj-own"}, {},
            {"se-002"}, {"dev-own", "dev-site-ipad"}}));
    EXPECT_EQ(idsOf(*db, "SELECT id FROM module_entities").count("mine"), 1u);
}

TEST(ExampleRows, ADatabaseHoldingADemoWorkspaceKeepsThem)
{
    test::TempDir dir;
    auto db = openExampleDatabase(dir / "halvern.db");
    migrateWith(*db, beforeCleanUp());
    ASSERT_TRUE(db->execute("INSERT INTO settings (key, value, updated_at) VALUES (?1, '\"2026-01-01T00:00:00.000Z\"', 't')",
        {std::string(demo::kDemoSeededKey)}));
    migrateWith(*db, halvernMigrations());
    EXPECT_EQ(exampleRows(*db), kExampleSeeded);
}
