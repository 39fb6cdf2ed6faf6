/*
 * Checks how an audit entry's project_id is chosen, by running one case table through two paths
 * that must agree: a migration over rows stored before the audit area existed, and
 * AuditRepository::append on a fresh database. It then checks that listing one project pages
 * newest first through its index with no temporary sort, and that a project's activity is
 * unchanged after ten thousand newer entries belonging to other records.
 */
#include "TestSupport.h"

#include "core/workspace/WorkspaceFixture.h"
#include "database/Database.h"
#include "database/Migrations.h"
#include "database/Repositories.h"
#include "support/MigratedDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>


namespace audit_project_test {

using namespace halvern;
using halvern::test::TempDir;

// Which project an entry belongs to, by its entity and metadata: the rule
// AuditRepository::append applies and the audit area's first migration
// applied to the entries stored before it.
struct Case {
    const char* what;
    std::optional<std::string> entityType;
    std::optional<std::string> entityId;
    std::optional<std::string> metadata;
    // The project_id expected under both paths, or nullopt when none should be set.
    std::optional<std::string> project;
};

// Built once on first call and shared by every loop over the cases.
const std::vector<Case>& cases()
{
    // A project type, in any case, uses its own entity id and ignores metadata. Any other entry
    // takes metadata's projectId only when it is a string. Null, a number, unparsable text or a
    // non-object yield none, and an entry with no entity still uses the metadata.
    static const std::vector<Case> list {
        {"the project itself", "project", "prj-1", R"({"name":"Kestrel"})", "prj-1"},
        {"a project, upper case type", "PROJECT", "prj-2", std::nullopt, "prj-2"},
        {"the project's type wins over metadata", "project", "prj-3", R"({"projectId":"prj-9"})", "prj-3"},
        {"a record naming its project", "rfi", "rfi-1", R"({"projectId":"prj-4","x":1})", "prj-4"},
        {"a record of no project", "rfi", "rfi-2", R"({"projectId":null})", std::nullopt},
        {"a number is not a project id", "task", "t-1", R"({"projectId":17})", std::nullopt},
        {"metadata that is not JSON", "note", "n-1", "{not json", std::nullopt},
        {"metadata that is not an object", "note", "n-2", R"(["projectId"])", std::nullopt},
        {"no metadata", "settings", "general", std::nullopt, std::nullopt},
        {"no entity at all", std::nullopt, std::nullopt, R"({"projectId":"prj-5"})", "prj-5"},
    };
    return list;
}

database::AuditEvent eventOf(const Case& c, int i)
{
    database::AuditEvent event;
    event.id = "audit-" + std::to_string(i);
    event.actor = "user-ada";
    event.action = "case.recorded";
    event.entityType = c.entityType;
    event.entityId = c.entityId;
    event.metadata = c.metadata;
    event.createdAt = "2026-03-02T09:15:00.000Z";
    return event;
}

// Maps nullopt to a JSON null, used both to bind SQL NULL and to compare the value read back.
Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }


TEST(AuditProject, AppendAndTheMigrationOfOlderEntriesAgreeOnTheProject)
{
    // Stored before the audit area's migration: the migration fills them.
    TempDir dir;
    auto db = std::move(database::Database::open(dir / "halvern.db").value());
    // Only the database area's migrations run here, so the audit area's migration has not yet
    // touched the table.
    std::vector<database::Migration> databaseOnly;
    for (const auto& migration : database::halvernMigrations())
        if (migration.area == database::kDatabaseArea)
            databaseOnly.push_back(migration);
    const ManualClock clock(*Timestamp::parse("2026-03-02T09:15:00Z"));
    ASSERT_TRUE(database::applyMigrations(*db, databaseOnly, clock).ok());
    // Emptied so that only the case rows below are there for the later migration.
    ASSERT_TRUE(db->execute("DELETE FROM audit_log").ok());
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const auto& c = cases()[i];
        // Inserted without project_id, as entries were stored before the audit area's migration.
        ASSERT_TRUE(db->execute("INSERT INTO audit_log (id, actor, action, entity_type, entity_id, metadata, created_at) "
                                "VALUES (?, 'user-ada', 'case.recorded', ?, ?, ?, '2026-03-02T09:15:00.000Z')",
                              {"old-" + std::to_string(i), textOrNull(c.entityType), textOrNull(c.entityId),
                                  textOrNull(c.metadata)})
                        .ok());
    }
    // The full list now also brings in the audit area's migration, which fills project_id on the
    // rows above.
    auto migrated = database::applyMigrations(*db, database::halvernMigrations(), clock);
    ASSERT_TRUE(migrated.ok()) << migrated.error().message;

    // Written after it: append fills them.
    test::MigratedDatabase fresh;
    for (std::size_t i = 0; i < cases().size(); ++i)
        ASSERT_TRUE(fresh->audit.append(eventOf(cases()[i], static_cast<int>(i))).ok());

    for (std::size_t i = 0; i < cases().size(); ++i) {
        const auto& c = cases()[i];
        auto old = db->selectOne("SELECT project_id FROM audit_log WHERE id = ?", {"old-" + std::to_string(i)}).value();
        auto appended = fresh.database()
                            .selectOne("SELECT project_id FROM audit_log WHERE id = ?", {"audit-" + std::to_string(i)})
                            .value();
        // Both rows must exist before their project_id values are compared.
        ASSERT_TRUE(old && appended) << c.what;
        EXPECT_EQ((*old)["project_id"], textOrNull(c.project)) << "migrated: " << c.what;
        EXPECT_EQ((*appended)["project_id"], textOrNull(c.project)) << "appended: " << c.what;
    }
}

TEST(AuditProject, ListsOneProjectNewestFirstInPagesThroughItsIndex)
{
    test::MigratedDatabase db;
    // Stamps are offsets in whole seconds from one base instant.
    auto at = [&](int second) {
        return Timestamp::fromEpochMillis(Timestamp::parse("2026-03-02T09:15:00Z")->epochMillis() + 1000 * second).toString();
    };
    // Two entries in the same millisecond keep the order they were written in.
    const std::vector<std::pair<std::string, std::string>> written {
        {"a", at(1)}, {"b", at(3)}, {"c", at(2)}, {"d", at(3)}, {"e", at(0)}};
    for (const auto& [id, stamp] : written) {
        database::AuditEvent event;
        event.id = id;
        event.action = "entity.rfi.updated";
        event.metadata = R"({"projectId":"prj-1"})";
        event.createdAt = stamp;
        ASSERT_TRUE(db->audit.append(event).ok());
        event.id = "other-" + id;
        event.metadata = R"({"projectId":"prj-2"})";
        ASSERT_TRUE(db->audit.append(event).ok());
    }
    std::vector<std::string> seen;
    // Pages of two give [d, b], [c, a] and [e]; the cap of five pages stops the loop if a cursor
    // never runs out.
    database::PageRequest page = database::PageRequest::first(2);
    for (int pages = 0; pages < 5; ++pages) {
        auto listed = db->audit.listForProject("prj-1", page).value();
        for (const auto& event : listed.items)
            seen.push_back(event.id);
        if (!listed.nextCursor)
            break;
        page.cursor = listed.nextCursor;
    }
    EXPECT_EQ(seen, (std::vector<std::string> {"d", "b", "c", "a", "e"}));
    // An unknown project lists nothing rather than failing.
    EXPECT_TRUE(db->audit.listForProject("prj-none").value().items.empty());

    auto plan = db.database()
                    .select("EXPLAIN QUERY PLAN SELECT id FROM audit_log WHERE project_id = ?1 "
                            "ORDER BY created_at DESC, rowid DESC LIMIT 10",
                        {"prj-1"})
                    .value();
    std::string details;
    for (const auto& row : plan)
        details += row["detail"].get<std::string>() + "; ";
    EXPECT_NE(details.find("idx_audit_log_project"), std::string::npos) << details;
    // A temporary b-tree would mean a separate sort, so its absence shows the index supplies the
    // created_at and rowid order.
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << "the index gives the order: " << details;
}

TEST(AuditProject, AProjectsActivityShowsBehindTenThousandNewerEntriesOfOtherRecords)
{
    test::WorkspaceFixture f;
    // Saving the project writes its project.created entry.
    auto project = f.projects.save(Json {{"name", "Kestrel Townhouses"}}).value();
    auto mine = f.input("RFI", "RFI 1", Json::object(), "RFI-1");
    mine.projectId = project.id;
    // Each clock advance gives the next entries a later stamp than the ones before them.
    f.db.clock.advance(std::chrono::seconds(1));
    f.save(mine);
    // Taken as the baseline the activity must still match after the other work.
    auto own = f.service.activityForProject(project.id).value();
    ASSERT_FALSE(own.empty());

    // Later work on other records and another project, written in one statement.
    f.db.clock.advance(std::chrono::seconds(1));
    auto later = f.db.clock.now().toString();
    // A recursive CTE writes 10000 rows in one statement, all at the later stamp. Even rows get
    // the other project's id and odd rows get NULL, because the CASE has no ELSE, so none belongs
    // to this project.
    ASSERT_TRUE(f.db.database()
                    .execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                             "INSERT INTO audit_log (id, actor, action, entity_type, entity_id, metadata, created_at, project_id) "
                             "SELECT 'other-' || i, 'user-ada', 'entity.task.updated', 'task', 'task-' || i, "
                             "json_object('projectId', 'prj-other'), ?1, CASE WHEN i % 2 = 0 THEN 'prj-other' END FROM n",
                        {later})
                    .ok());
    ASSERT_EQ(f.count("SELECT count(*) FROM audit_log WHERE created_at = ?1", {later}), 10000);

    auto activity = f.service.activityForProject(project.id).value();
    EXPECT_EQ(activity, own) << "the project's entries, newest first, as before the other work";
    std::vector<std::string> actions;
    for (const auto& event : activity)
        actions.push_back(event.action);
    // The RFI's creation is the newest of the project's own entries.
    EXPECT_EQ(actions.front(), "entity.rfi.created");
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "project.created"), 1);
    // The second argument limits the activity to two entries.
    EXPECT_EQ(f.service.activityForProject(project.id, 2).value().size(), 2u);
}

} // namespace audit_project_test
