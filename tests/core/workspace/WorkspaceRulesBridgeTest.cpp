/*
 * Drives the composed application through its named command calls, the way the generic workspace
 * screen does. SetUp starts it with default options and an in-memory credential store, opens the
 * database and signs in a demo user. The test then reads the rule catalogue and moves one task
 * through its workflow. Each step needs the ones before it, since saving and running actions rely
 * on the open database and the session.
 */
#include "support/ComposedApplicationTest.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "Platform.h"

#include <gtest/gtest.h>

using namespace halvern;

namespace workspace_rules_bridge_test {

// The whole application with the page's grants: the catalogue and the
// workflow commands as the generic screen calls them.
class WorkspaceRulesBridgeTest : public test::ComposedApplicationTest {
protected:
    void SetUp() override
    {
        app::Options options;
        auto started = start(std::move(options), platform::createMemoryCredentialStore());
        ASSERT_TRUE(started.ok()) << started.error().message;
        ASSERT_TRUE(call("database.open").ok());
        auto demo = call("identity.login", {{"email", "jane.citizen@example.org"}, {"password", "demo"}, {"demoOnly", true}});
        ASSERT_TRUE(demo.ok()) << demo.error().message;
    }
};

} // namespace workspace_rules_bridge_test

using namespace workspace_rules_bridge_test;

TEST_F(WorkspaceRulesBridgeTest, ThePageReadsTheCatalogueAndRunsActionsByName)
{
    auto catalogue = call("catalogue.get");
    ASSERT_TRUE(catalogue) << catalogue.error().message;
    // The counts and the positions used below pin the catalogue exactly, so adding, removing or
    // reordering any entry or vocabulary changes these expectations.
    ASSERT_EQ(catalogue->at("entries").size(), 158u);
    EXPECT_EQ(catalogue->at("vocabularies").size(), 199u);
    const auto& task = catalogue->at("entries")[7];
    ASSERT_EQ(task["type"], "TASK");
    EXPECT_EQ(task["fields"][3]["options"], Json({"low", "normal", "high", "critical"}));

    auto created = call("workspace.saveEntity",
        {{"input", {{"entityType", "TASK"}, {"entityId", "TSK-1"}, {"name", "Set out footings"}}}});
    ASSERT_TRUE(created) << created.error().message;
    // The input gives no status, so the "open" here comes from the save and not from the caller.
    EXPECT_EQ(created->at("data")["status"], "open");

    auto run = [this](const char* action) {
        return call("workspace.runWorkflowAction", {{"entityType", "TASK"}, {"entityId", "TSK-1"}, {"action", action}});
    };
    // From "open" the "blocked" action is refused as an invalid argument with a machine-readable
    // reason, while "started" below moves the task to "in_progress".
    auto refused = run("blocked");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(refused.error().reason, "workflow.status_not_allowed");

    auto started = run("started");
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(started->at("data")["status"], "in_progress");

    // The raw status move is not a way around the workflow's checks.
    auto raw = call("workspace.transitionEntity",
        {{"entityType", "TASK"}, {"entityId", "TSK-1"}, {"action", "completed"}, {"to", "archived"}});
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().reason, "workflow.use_action");

    // An id that was never saved gives NotFound rather than a workflow reason.
    auto missing = call("workspace.runWorkflowAction", {{"entityType", "TASK"}, {"entityId", "TSK-404"}, {"action", "started"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}
