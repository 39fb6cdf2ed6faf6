/*
 * Drives the composed application through its named commands, as the screens do, to show that
 * workspace and project commands go through the core's session and storage. SetUp starts the
 * application with an in-memory credential store and opens the database. Tests that need a session
 * call signIn first; without a session, both workspace reads and workspace writes are refused.
 * Each call takes a command name and a Json argument object and returns either Json or an error
 * with a code and a message.
 */
#include "support/ComposedApplicationTest.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "Platform.h"

#include <gtest/gtest.h>

using namespace halvern;

namespace workspace_bridge_test {

// The whole application with the page's grants: what the screens can and
// cannot do through the workspace commands.
class WorkspaceBridgeTest : public test::ComposedApplicationTest {
protected:
    void SetUp() override
    {
        // start returns a result; its error message is streamed so that a failed start says why.
        auto started = start(app::Options {}, platform::createMemoryCredentialStore());
        ASSERT_TRUE(started.ok()) << started.error().message;
        // Every test begins with the database opened, and the commands below are called only after
        // this.
        ASSERT_TRUE(call("database.open").ok());
    }

    void signIn()
    {
        // demoOnly marks a demo sign-in. It is asserted so that later steps fail clearly if they
        // run without a session.
        auto demo = call("identity.login", {{"email", "jane.citizen@example.org"}, {"password", "demo"}, {"demoOnly", true}});
        ASSERT_TRUE(demo.ok()) << demo.error().message;
    }
};

} // namespace workspace_bridge_test

using namespace workspace_bridge_test;

TEST_F(WorkspaceBridgeTest, WithoutASessionNothingIsReadOrWritten)
{
    // With no session, the read and the write below both fail with the Permission code rather than
    // NotFound or InvalidArgument.
    auto listed = call("workspace.listEntities");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().code, ErrorCode::Permission);
    auto saved = call("workspace.saveEntity", {{"input", {{"entityType", "NOTE"}, {"name", "Gate code"}}}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::Permission);
}

TEST_F(WorkspaceBridgeTest, ThePageNamesRecordsAndTheCoreReadsThem)
{
    signIn();
    auto created = call("workspace.saveEntity",
        {{"input", {{"entityType", "RFI"}, {"entityId", "RFI-7"}, {"name", "Balustrade height"},
                       {"data", {{"status", "open"}, {"summary", "Level 2 balcony"}}}}}});
    ASSERT_TRUE(created) << created.error().message;

    // A stored record of the page's making is not taken: the core reads its own.
    auto edited = call("workspace.saveEntity",
        {{"input", {{"entityType", "RFI"}, {"entityId", "RFI-7"}, {"name", "Balustrade height (L2)"}}},
            {"existing", {{"id", "forged"}, {"classification", "PUBLIC"}, {"data", Json::object()}}}});
    // The id, data and classification come from the stored record. The forged id, the empty data
    // and the PUBLIC classification sent as existing are ignored, and summary survives even though
    // the edit sent no data.
    ASSERT_TRUE(edited) << edited.error().message;
    EXPECT_EQ(edited->at("id"), created->at("id"));
    EXPECT_EQ(edited->at("data")["summary"], "Level 2 balcony");
    EXPECT_EQ(edited->at("classification"), "STANDARD");

    // The query matches text inside data.summary, not the name, and the hit carries the edited
    // title.
    auto hits = call("workspace.searchAll", {{"q", "balcony"}});
    ASSERT_TRUE(hits) << hits.error().message;
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0]["title"], "Balustrade height (L2)");

    // The transition names both the action and the target status; the returned record's data shows
    // the new status.
    auto moved = call("workspace.transitionEntity",
        {{"entityType", "RFI"}, {"entityId", "RFI-7"}, {"action", "answer"}, {"to", "answered"}});
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(moved->at("data")["status"], "answered");

    // A delete moves the record to the deleted list, which then holds exactly one item, and
    // restore_deleted brings it back through the same lifecycle command.
    ASSERT_TRUE(call("workspace.lifecycleEntity", {{"entityType", "RFI"}, {"entityId", "RFI-7"}, {"action", "delete"}}));
    auto bin = call("workspace.listDeletedEntities");
    ASSERT_TRUE(bin) << bin.error().message;
    ASSERT_EQ(bin->at("items").size(), 1u);
    EXPECT_TRUE(call("workspace.lifecycleEntity",
        {{"entityType", "RFI"}, {"entityId", "RFI-7"}, {"action", "restore_deleted"}}));

    // An entityId with no stored record gives NotFound, not a created record.
    auto missing = call("workspace.transitionEntity",
        {{"entityType", "RFI"}, {"entityId", "RFI-404"}, {"action", "answer"}, {"to", "answered"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}

TEST_F(WorkspaceBridgeTest, ProjectsAreCreatedAssessedAndDeletedThroughTheCore)
{
    signIn();
    // The page's version of 99 is ignored, and a new project starts at version 1.
    auto project = call("projects.save", {{"project", {{"name", "Harbour Lofts"}, {"version", 99}}}});
    ASSERT_TRUE(project) << project.error().message;
    EXPECT_EQ(project->at("version"), 1);
    auto id = project->at("id").get<std::string>();

    auto assessment = call("projects.assessDeletion", {{"projectId", id}});
    ASSERT_TRUE(assessment) << assessment.error().message;
    EXPECT_EQ(assessment->at("canDelete"), true);
    // The only dependents are the 10 folders that a new project gets, so nothing stops the
    // deletion.
    EXPECT_EQ(assessment->at("dependents"), (Json::array({{{"type", "FOLDER"}, {"count", 10}}})));

    auto deleted = call("projects.delete", {{"projectId", id}});
    ASSERT_TRUE(deleted) << deleted.error().message;
    EXPECT_FALSE(deleted->at("deletedAt").is_null());
    // With limit 1 only the newest entry comes back, and that entry is the deletion.
    auto activity = call("workspace.activityForProject", {{"projectId", id}, {"limit", 1}});
    ASSERT_TRUE(activity) << activity.error().message;
    EXPECT_EQ(activity->at(0)["action"], "project.deleted");
}
