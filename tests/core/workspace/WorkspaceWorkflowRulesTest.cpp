/*
 * Checks that records with workflow actions change status only through those actions, and that
 * other writes go through the same edit rules. Each test builds records through the fixture `f`,
 * then drives the service's workflow actions, saves, signing and revisions, the document check-in
 * and check-out, or the writer's seeding. A refused call is checked by its error reason, and by
 * comparing the stored record before and after to show nothing was written. Tests change
 * `f.session` (permissions, user, demo flag) partway through, and every later call runs under the
 * changed session.
 */
#include "core/workspace/WorkspaceFixture.h"

#include <gtest/gtest.h>

using namespace halvern;
using database::ModuleEntity;
using permissions::Permission;
using permissions::PermissionSet;

namespace workspace_workflow_rules_test {

class WorkspaceWorkflowRulesTest : public ::testing::Test {
protected:
    ModuleEntity create(const std::string& type, const std::string& name, Json data = Json::object())
    {
        // Saves a new record through the fixture and returns what was stored; `data` defaults to
        // an empty object.
        return f.save(f.input(type, name, std::move(data)));
    }

    // Dereferences the lookup without a check, so the record must already be stored; tests compare
    // against this rather than a copy they hold, which may be stale.
    ModuleEntity reread(const ModuleEntity& record) { return *f.stored(record.entityType, record.entityId); }

    // The form's save of the stored record with some fields changed.
    Result<ModuleEntity> saveWith(const ModuleEntity& record, const Json& fields)
    {
        // Passing `entityId` makes this an update of the existing record; the data starts as the
        // record's own, so every field not named in `fields` is sent back as it was, the way a
        // form would send it.
        auto in = f.input(record.entityType, record.name, record.data, record.entityId);
        // Each entry adds or replaces one key; for example {"status": "submitted"} replaces only
        // the status.
        for (const auto& [key, value] : fields.items())
            (*in.data)[key] = value;
        // The service's result is returned as is, so tests can read the refusal's reason.
        return f.service.saveEntity(in);
    }

    test::WorkspaceFixture f;
};

} // namespace workspace_workflow_rules_test

using namespace workspace_workflow_rules_test;

// What the supplier could not do through Submit and Approve, a save does not
// do either; nor does a save pass an inspection whose hold point is open.
TEST_F(WorkspaceWorkflowRulesTest, ASaveNeverMovesARecordThatHasWorkflowActions)
{
    auto sheet = create("TIMESHEET", "", {{"employee", "Priya Nandakumar"}, {"date", "2026-03-02"}});
    // The supplier role cannot submit, as the refused action on the next line shows.
    f.session.permissions = permissions::permissionsOfRole("supplier");
    EXPECT_EQ(f.service.runWorkflowAction(sheet, "submitted").error().reason, "workflow.missing_permission");
    // Taken before the saves so the comparison after the loop proves none of the refused saves
    // wrote anything.
    const auto before = reread(sheet);
    for (const char* status : {"submitted", "approved", "locked"}) {
        // The reason is `workflow.use_action` for every status, even though the same user was
        // refused the action itself for a missing permission.
        auto saved = saveWith(sheet, {{"status", status}});
        ASSERT_FALSE(saved) << status;
        EXPECT_EQ(saved.error().reason, "workflow.use_action") << status;
    }
    EXPECT_EQ(reread(sheet), before);
    // Creating it in a later status is no way around it, whoever creates it.
    f.session.permissions = PermissionSet::all();
    // No entity id is given, so this is a create, and its reason differs from the update refusals
    // above.
    auto created = f.service.saveEntity(f.input("TIMESHEET", "", Json {{"employee", "Ada"}, {"status", "locked"}}));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().reason, "record.workflow_move_unknown");
    // The form's other fields still save, status and all sent back unchanged.
    auto edited = saveWith(sheet, {{"status", "draft"}, {"notes", "Rain delay"}});
    ASSERT_TRUE(edited) << edited.error().message;
    EXPECT_EQ(reread(sheet).data["notes"], "Rain delay");

    // The hook refuses while `holdPointId` is non-empty; a missing key reads as "" and passes. Its
    // message becomes the action's error message, as checked below.
    ASSERT_TRUE(f.service.hooks().add("require_hold_release", [](workspace::WorkspaceService&, const ModuleEntity& record) -> Result<void> {
        if (record.data.value("holdPointId", "") != "")
            return Error::conflict("Hold point HP-3 is still open.");
        return {};
    }));
    auto inspection = create("INSPECTION", "INS-7", {{"holdPointId", "HP-3"}});
    // Moves the inspection to "in_progress", the status checked at the end.
    ASSERT_TRUE(f.service.runWorkflowAction(inspection, "started"));
    // Reread so the saves below start from the stored status rather than the created one.
    inspection = reread(inspection);
    EXPECT_EQ(f.service.runWorkflowAction(inspection, "passed").error().message, "Hold point HP-3 is still open.");
    // The second payload changes only `result`, and is refused too, so writing a result counts as
    // a move even with no status field.
    for (const Json& fields : {Json {{"status", "completed"}, {"result", "pass"}}, Json {{"result", "pass"}}}) {
        auto saved = saveWith(inspection, fields);
        ASSERT_FALSE(saved) << fields;
        EXPECT_EQ(saved.error().reason, "workflow.use_action") << fields;
    }
    EXPECT_EQ(reread(inspection).data["status"], "in_progress");
    EXPECT_FALSE(reread(inspection).data.contains("result"));
}

TEST_F(WorkspaceWorkflowRulesTest, WhatABeforeStepWritesStaysAndTheMoveAppliesOnTop)
{
    // This hook saves the same record during the action, clearing the hold point so the move can
    // go ahead.
    ASSERT_TRUE(f.service.hooks().add("require_hold_release",
        [](workspace::WorkspaceService& service, const ModuleEntity& record) -> Result<void> {
            // The step releases the hold point on the record itself.
            auto in = workspace::SaveEntityInput {record.entityType, record.entityId, record.projectId, record.parentId,
                record.name, record.classification, record.data};
            (*in.data)["holdPointId"] = nullptr;
            (*in.data)["holdReleasedBy"] = "Ada Mason";
            HALVERN_TRY(service.saveEntity(in));
            return {};
        }));
    auto inspection = create("INSPECTION", "INS-8", {{"holdPointId", "HP-4"}});
    // The action runs straight from the created status, with no "started" first.
    auto passed = f.service.runWorkflowAction(inspection, "passed");
    ASSERT_TRUE(passed) << passed.error().message;
    // Both the returned record and the stored one must carry the hook's fields and the move's
    // fields, so the move did not overwrite the hook's write with the data it was given.
    for (const auto& data : {passed->data, reread(inspection).data}) {
        EXPECT_EQ(data["status"], "completed");
        EXPECT_EQ(data["result"], "pass");
        EXPECT_EQ(data["holdReleasedBy"], "Ada Mason");
        EXPECT_EQ(data["holdPointId"], nullptr);
    }
}

TEST_F(WorkspaceWorkflowRulesTest, ANewRevisionStartsOnlyFromASignedRecord)
{
    auto swms = create("SWMS", "SWMS-003", {{"title", "Working at height"}});
    // An unsigned record is refused, and the comparison below shows the refusal stored nothing.
    auto refused = f.service.newRevision(swms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, "revision.not_signed");
    EXPECT_EQ(reread(swms), swms);

    // `value()` on the result assumes the signing succeeds; the signed record is the one passed
    // on.
    swms = f.service.signEntity(swms, "supervisor").value();
    auto revised = f.service.newRevision(swms);
    ASSERT_TRUE(revised) << revised.error().message;
    // The revision history is read from the signed record's stored copy, which now holds one
    // entry.
    EXPECT_EQ(reread(swms).data["revisionHistory"].size(), 1u);
}

TEST_F(WorkspaceWorkflowRulesTest, OnlyTheHolderOrAnAdministratorChecksADocumentIn)
{
    // The fourth argument sets the entity id, "DOC-2".
    auto doc = f.save(f.input("DOCUMENT", "Drawing A-102", Json {{"version", 1}}, "DOC-2"));
    // Checked out by the session's starting user, "user-ada", as the version history shows below.
    ASSERT_TRUE(f.documents.checkOut(doc));
    const auto held = reread(doc);

    // Another builder (everything but the administrator's permission).
    f.session.userId = "user-ben";
    // Every permission but the administrator's, so only holding the document is missing.
    f.session.permissions = PermissionSet::all().without({permissions::kAdministratorPermission});
    // Check-in and check-out by a non-holder are both refused as a conflict with the same reason.
    for (const auto& refused : {f.documents.checkIn(held), f.documents.checkOut(held)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
        EXPECT_EQ(refused.error().reason, "documents.held_by_another");
    }
    EXPECT_EQ(reread(doc), held);

    // An administrator checks in for a holder who is away.
    f.session.permissions = PermissionSet::all();
    // The session is still "user-ben", now with administrator rights; the second argument is a
    // note for the check-in.
    auto in = f.documents.checkIn(held, std::string("Holder on leave"));
    ASSERT_TRUE(in) << in.error().message;
    EXPECT_EQ(in->data["checkedOutBy"], nullptr);
    // The history entry names the holder, "user-ada", not the administrator who checked it in.
    EXPECT_EQ(in->data["versionHistory"][0]["by"], "user-ada");

    // And the holder checks in their own.
    ASSERT_TRUE(f.documents.checkOut(reread(doc)));
    f.session.permissions = PermissionSet::all().without({permissions::kAdministratorPermission});
    // Without administrator rights, the holder may still check in its own document.
    EXPECT_TRUE(f.documents.checkIn(reread(doc)));
}

TEST_F(WorkspaceWorkflowRulesTest, SampleRecordsInLaterStatusesAreWrittenOnlyInADemoSession)
{
    // The sample has an empty name, a later status and a fixed id, so it can be looked up after
    // each attempt.
    auto sample = f.input("TIMESHEET", "", Json {{"employee", "Ada"}, {"date", "2026-03-02"}, {"status", "approved"}}, "demo-ts-1");
    f.session.demo = false;
    auto refused = f.writer.seed(sample);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, "workspace.seed_not_demo");
    // The refusal wrote nothing under the sample's id.
    EXPECT_FALSE(f.stored("TIMESHEET", "demo-ts-1"));

    f.session.demo = true;
    auto seeded = f.writer.seed(sample);
    ASSERT_TRUE(seeded) << seeded.error().message;
    EXPECT_EQ(reread(*seeded).data["status"], "approved");
    // The stored name is derived from the employee and date, though the sample gave none.
    EXPECT_EQ(reread(*seeded).name, "Ada \xE2\x80\x94 2026-03-02") << "the edit rules still apply";
    // Seeding the same id a second time is refused as a conflict.
    EXPECT_EQ(f.writer.seed(sample).error().code, ErrorCode::Conflict) << "a sample is written once";
}
