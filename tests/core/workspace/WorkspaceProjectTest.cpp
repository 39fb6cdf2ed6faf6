/*
 * Tests how ProjectService creates, guards, deletes and restores projects through the fixture's
 * record writer, and how WorkspaceService reports a project's activity. The helpers make a
 * project, save a record tied to a project while stepping the fixture clock, and count a project's
 * undeleted entity rows. The deletion tests check that a refused or failed removal leaves the
 * project and all its rows as they were, using SQL counts and the audit log.
 */
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::workspace;
using test::WorkspaceFixture;

namespace workspace_project_test {

database::Project newProject(WorkspaceFixture& f, const std::string& name)
{
    // A client name is given so that a later rename can show it is kept.
    return f.projects.save(Json {{"name", name}, {"clientName", "Harlow Group"}}).value();
}

void inProject(WorkspaceFixture& f, const database::Project& project, const std::string& type, const std::string& id)
{
    // The given id is used as the entity id, so tests can fetch the record with stored(type, id).
    auto in = f.input(type, type + " " + id, Json::object(), id);
    in.projectId = project.id;
    f.db.clock.advance(std::chrono::seconds(1)); // rows are read newest first
    f.save(in);
}

std::int64_t activeInProject(WorkspaceFixture& f, const database::Project& project)
{
    // Only deleted = 0 is tested, so archived records count as active.
    return f.count("SELECT count(*) FROM module_entities WHERE project_id = ?1 AND deleted = 0", {project.id});
}

} // namespace workspace_project_test

using namespace workspace_project_test;

TEST(WorkspaceProjects, ANewProjectGetsTheDefaultFoldersOnce)
{
    WorkspaceFixture f;
    auto project = newProject(f, "Kestrel Townhouses");
    EXPECT_EQ(project.status, "preconstruction");
    EXPECT_EQ(project.orgId, "org-example");
    // Creating a project queues one sync row and writes two audit entries in this order: the
    // enqueue, then the creation.
    EXPECT_EQ(f.queued("project", project.id).size(), 1u);
    EXPECT_EQ(f.auditActions(project.id), (std::vector<std::string> {"sync.enqueued", "project.created"}));

    auto folders = [&] {
        database::EntityFilter filter;
        filter.entityType = "FOLDER";
        filter.projectId = database::ColumnMatch::equals(project.id);
        std::vector<std::string> names;
        auto page = f.service.listEntities(filter).value();
        for (const auto& row : page.items) {
            // Every default folder carries data of system true.
            EXPECT_EQ(row.data, (Json {{"system", true}}));
            names.push_back(row.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> expected(DEFAULT_PROJECT_FOLDERS.begin(), DEFAULT_PROJECT_FOLDERS.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folders(), expected);

    // A whitespace-only name on an existing id and a missing name on a new project are both
    // refused with the same message.
    for (const Json& blank : {Json {{"id", project.id}, {"name", "  "}}, Json {{"clientName", "Nobody"}}}) {
        auto refused = f.projects.save(blank);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Project name is required");
    }
    // The name is trimmed, a client name that is not sent is kept, and the version rises to 2.
    auto renamed = f.projects.save(Json {{"id", project.id}, {"name", " Kestrel Street Townhouses "}}).value();
    EXPECT_EQ(renamed.name, "Kestrel Street Townhouses");
    EXPECT_EQ(renamed.clientName, "Harlow Group");
    EXPECT_EQ(renamed.version, 2);
    EXPECT_EQ(folders().size(), 10u);
    // Calling createDefaultFolders a second time adds none, so the count stays at 10.
    f.projects.createDefaultFolders(project.id).value();
    EXPECT_EQ(folders().size(), 10u);
}

TEST(WorkspaceProjects, ProtectedRecordsStopADeletionAndNothingIsWritten)
{
    WorkspaceFixture f;
    auto project = newProject(f, "Ashgrove Fit-out");
    inProject(f, project, "PROGRESS_CLAIM", "PC-1");
    inProject(f, project, "INVOICE", "INV-1");
    inProject(f, project, "INVOICE", "INV-2");
    inProject(f, project, "CONTRACT", "CON-9");
    f.service.lifecycleEntity(*f.stored("CONTRACT", "CON-9"), LifecycleAction::Archive).value();
    const auto before = activeInProject(f, project);

    auto refused = f.projects.remove(project);
    ASSERT_FALSE(refused);
    // The count of 3 is the two invoices plus the claim. The archived contract adds nothing to it.
    EXPECT_EQ(refused.error().message,
        "Cannot delete \xE2\x80\x94 3 protected artifact(s) present (invoice, progress claim). Remove or void them first.");
    EXPECT_EQ(activeInProject(f, project), before);
    EXPECT_FALSE(f.db->projects.get(project.id).value()->deletedAt);

    auto assessment = f.projects.assessDeletion(project.id).value();
    EXPECT_FALSE(assessment.canDelete);
    // Blockers are listed by type name with counts, apart from the folder dependents, and a
    // project with blockers has no guard refusals.
    EXPECT_EQ(assessment.blockers,
        (std::vector<TypeCount> {{"INVOICE", 2}, {"PROGRESS_CLAIM", 1}}));
    EXPECT_EQ(assessment.dependents, (std::vector<TypeCount> {{"FOLDER", 10}}));
    EXPECT_TRUE(assessment.refusals.empty());
}

TEST(WorkspaceProjects, AnAreasGuardRefusesTheDeletionAndTheAssessmentNamesItFirst)
{
    WorkspaceFixture f;
    auto project = newProject(f, "Paddington Terrace");
    inProject(f, project, "NOTE", "N-1");
    // A guard receives the project and the repositories; an error it returns refuses the deletion.
    // The assessment lists that message under refusals, not blockers.
    f.projects.addDeletionGuard([](const database::Project& p, database::Repositories&) -> Result<void> {
        if (p.name == "Paddington Terrace")
            return Error::conflict("The ledger holds posted journals for this project.");
        return {};
    });

    auto assessment = f.projects.assessDeletion(project.id).value();
    EXPECT_FALSE(assessment.canDelete);
    EXPECT_TRUE(assessment.blockers.empty());
    EXPECT_EQ(assessment.refusals, (std::vector<std::string> {"The ledger holds posted journals for this project."}));

    auto refused = f.projects.remove(project);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The ledger holds posted journals for this project.");
    EXPECT_FALSE(f.db->projects.get(project.id).value()->deletedAt);
}

TEST(WorkspaceProjects, DeletionCascadesAllOrNothing)
{
    WorkspaceFixture f;
    auto project = newProject(f, "Wynnum Duplex");
    inProject(f, project, "PHOTO", "PH-1");
    inProject(f, project, "DIARY_ENTRY", "D-1");
    auto archivedNote = f.input("NOTE", "Old", Json::object(), "N-1");
    archivedNote.projectId = project.id;
    f.service.lifecycleEntity(f.save(archivedNote), LifecycleAction::Archive).value();

    // A failure late in the cascade: every record deleted before it is back.
    f.db.database()
        .executeScript("CREATE TRIGGER refuse_delete BEFORE UPDATE OF deleted ON module_entities "
                       "WHEN new.entity_id = 'D-1' AND new.deleted = 1 BEGIN SELECT RAISE(ABORT, 'locked record'); END;")
        .value();
    // The trigger aborts when D-1 is marked deleted. The 13 active rows are the 10 folders, the
    // photo, the diary entry and the archived note, all still in place.
    auto failed = f.projects.remove(project);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("locked record"), std::string::npos);
    EXPECT_EQ(activeInProject(f, project), 13);
    EXPECT_FALSE(f.db->projects.get(project.id).value()->deletedAt);
    // The first item in the audit list is the newest entry. An empty revertFailures means every
    // earlier delete was undone.
    auto lastAudit = f.db->audit.list().value().items.front();
    EXPECT_EQ(lastAudit.action, "project.delete_failed");
    auto metadata = Json::parse(*lastAudit.metadata);
    EXPECT_EQ(metadata["name"], "Wynnum Duplex");
    EXPECT_EQ(metadata["revertFailures"], Json::array());

    f.db.database().executeScript("DROP TRIGGER refuse_delete;").value();
    auto deleted = f.projects.remove(project).value();
    EXPECT_TRUE(deleted.deletedAt);
    // cascaded 12 is the 10 folders plus the photo and the diary entry.
    EXPECT_EQ(activeInProject(f, project), 1); // the archived note neither blocks nor cascades
    EXPECT_EQ(Json::parse(*f.db->audit.list().value().items.front().metadata),
        (Json {{"name", "Wynnum Duplex"}, {"cascaded", 12}}));
    ASSERT_EQ(f.projects.listDeleted().value().items.size(), 1u);

    // Restoring the project leaves its contents deleted.
    auto restored = f.projects.restore(deleted).value();
    EXPECT_FALSE(restored.deletedAt);
    EXPECT_EQ(activeInProject(f, project), 1);
    EXPECT_TRUE(f.projects.listDeleted().value().items.empty());
}

TEST(WorkspaceProjects, ActivityHoldsTheProjectsEntriesAndThoseNamingIt)
{
    WorkspaceFixture f;
    auto project = newProject(f, "Saltbush 214");
    inProject(f, project, "RFI", "RFI-1");
    // A note outside the project must not appear in the project's activity.
    f.save(f.input("NOTE", "Elsewhere", Json::object(), "N-1"));
    // The malformed metadata row checks that activityForProject still succeeds when an entry
    // cannot be parsed.
    f.db.database()
        .execute("INSERT INTO audit_log (id, actor, action, entity_id, metadata, created_at) VALUES "
                 "('bad', 'x', 'odd.entry', 'e', '{not json', '2026-03-02T09:15:00Z')")
        .value();
    auto activity = f.service.activityForProject(project.id).value();
    std::vector<std::string> actions;
    for (const auto& event : activity)
        actions.push_back(event.action);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "entity.rfi.created"), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "project.created"), 1);
    // Each of the 10 default folders adds one created entry to the project's activity.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "entity.folder.created"), 10);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "entity.note.created"), 0);
    // The second argument caps how many entries come back.
    EXPECT_EQ(f.service.activityForProject(project.id, 3).value().size(), 3u);
}
