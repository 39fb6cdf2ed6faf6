/*
 * Exercises the catalogue-driven rules of WorkspaceService over a WorkspaceFixture: workflow
 * actions, hooks, signatures, revisions, defaults and derived names. The helpers create records
 * through the service's save, place a record in a status by writing it straight to the repository
 * with the write key, reread the stored copy, and narrow the session's permissions. Tests compare
 * reread records before and after a refused call, so any write made by a refusal shows up as a
 * failure.
 */
#include "core/workspace/WorkspaceFixture.h"
#include "devices/DeviceService.h"
#include "support/RepositoryWriteKey.h"

#include <gtest/gtest.h>

using namespace halvern;
using database::ModuleEntity;
using permissions::Permission;

namespace workspace_rules_test {

class WorkspaceRulesTest : public ::testing::Test {
protected:
    // Saving through the service applies defaults, derived names and audit. A failed save throws
    // from the fixture's save, which stops the test.
    ModuleEntity create(const std::string& type, const std::string& name, Json data = Json::object())
    {
        return f.save(f.input(type, name, std::move(data)));
    }

    // Puts a record in a status as a change synced from another device
    // leaves it (a save may not move a record that has workflow actions).
    ModuleEntity withStatus(const ModuleEntity& record, const std::string& status)
    {
        // The record is copied first so that the caller's record keeps its old status.
        auto placed = record;
        placed.data["status"] = status;
        // upsertLocal writes past the service's rules, which is how a status that no save may set
        // can still be stored.
        EXPECT_TRUE(f.db->entities.upsertLocal(test::RepositoryWriteKey::key(), placed));
        return reread(record);
    }

    // Assertions read the repository's copy here rather than the value a call returned.
    ModuleEntity reread(const ModuleEntity& record) { return *f.stored(record.entityType, record.entityId); }

    void withoutPermission(Permission permission)
    {
        // The whole set is replaced with all permissions minus one, so repeated calls do not pile
        // up withheld permissions.
        f.session.permissions = permissions::PermissionSet::all().without({permission});
    }

    test::WorkspaceFixture f;
};

} // namespace workspace_rules_test

using namespace workspace_rules_test;

TEST_F(WorkspaceRulesTest, AWorkflowActionMovesTheStatusWritesItsFieldsAndIsAudited)
{
    // A new TIMESHEET starts as draft, and its empty name is replaced by a derived one.
    auto sheet = create("TIMESHEET", "", {{"employee", "Ada Mason"}, {"date", "2026-03-02"}});
    ASSERT_EQ(sheet.data["status"], "draft");
    auto submitted = f.service.runWorkflowAction(sheet, "submitted");
    ASSERT_TRUE(submitted) << submitted.error().message;
    EXPECT_EQ(reread(sheet).data["status"], "submitted");
    // The audit action is built as entity, the lower-case type and the action name, with one entry
    // per run.
    EXPECT_EQ(f.auditActions(sheet.entityId, "entity.timesheet.submitted").size(), 1u);

    auto opportunity = create("OPPORTUNITY", "Hilltop duplex");
    auto lost = f.service.runWorkflowAction(opportunity, "lost");
    ASSERT_TRUE(lost) << lost.error().message;
    EXPECT_EQ(reread(opportunity).data["status"], "lost");
    // The lost action also writes its own fields, setting probability to 0.
    EXPECT_EQ(reread(opportunity).data["probability"], 0);
}

// The core is the check: a refused action leaves the record as it was,
// whatever buttons the page showed.
TEST_F(WorkspaceRulesTest, ActionsOutsideFromWithoutThePermissionOrUnknownAreRefused)
{
    // withStatus is needed because no save can put a task in blocked.
    auto task = withStatus(create("TASK", "Pour slab"), "blocked");
    const auto before = reread(task);
    struct Case {
        const char* name;
        std::string action;
        std::optional<Permission> withheld;
        ErrorCode code;
        const char* reason;
    };
    // Each case has its own refusal: blocked is not a from status of the blocked action, reopened
    // is not offered from blocked, started needs CAN_MANAGE_TASKS, and approved is not a task
    // action.
    const std::vector<Case> cases {
        {"status not in from", "blocked", std::nullopt, ErrorCode::InvalidArgument, "workflow.status_not_allowed"},
        {"reopen from blocked", "reopened", std::nullopt, ErrorCode::InvalidArgument, "workflow.status_not_allowed"},
        {"no permission", "started", Permission::CAN_MANAGE_TASKS, ErrorCode::Permission, "workflow.missing_permission"},
        {"unknown action", "approved", std::nullopt, ErrorCode::InvalidArgument, "workflow.unknown_action"},
    };
    for (const auto& c : cases) {
        // The permission set is reset before each case so that a permission withheld by one case
        // does not carry into the next.
        f.session.permissions = permissions::PermissionSet::all();
        if (c.withheld)
            withoutPermission(*c.withheld);
        auto refused = f.service.runWorkflowAction(task, c.action);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().code, c.code) << c.name;
        EXPECT_EQ(refused.error().reason, c.reason) << c.name;
        // The whole stored record is compared, so any field written by a refusal would fail here.
        EXPECT_EQ(reread(task), before) << c.name;
    }
    // Blocked offers Start and Complete: with the permission back, Start runs.
    f.session.permissions = permissions::PermissionSet::all();
    ASSERT_TRUE(f.service.runWorkflowAction(task, "started"));
    // The action name and the status it sets differ: started moves the task to in_progress.
    EXPECT_EQ(reread(task).data["status"], "in_progress");
}

TEST_F(WorkspaceRulesTest, ABeforeHookMayVetoAndAnAfterHookSeesTheSavedRecord)
{
    // Hooks are registered by step name, and add returns a result. A hook that returns an error
    // vetoes the action; here that happens whenever holdPointId is non-empty.
    ASSERT_TRUE(f.service.hooks().add("require_hold_release", [](workspace::WorkspaceService&, const ModuleEntity& record) -> Result<void> {
        if (record.data.value("holdPointId", "") != "")
            return Error::conflict("Hold point HP-3 is still open.");
        return {};
    }));
    std::vector<Json> seen;
    // The after hook reads the record back through the service, so it records what was stored
    // rather than what was passed to it.
    ASSERT_TRUE(f.service.hooks().add("inspection_result", [&seen](workspace::WorkspaceService& service, const ModuleEntity& record) -> Result<void> {
        // The record as stored by then, read back through the service.
        seen.push_back(service.getEntity(record.entityType, record.entityId).value()->data);
        return {};
    }));

    auto held = create("INSPECTION", "INS-1", {{"holdPointId", "HP-3"}});
    const auto before = reread(held);
    // The hold hook vetoes passed, its message comes through unchanged, and no audit entry is
    // written.
    auto vetoed = f.service.runWorkflowAction(held, "passed");
    ASSERT_FALSE(vetoed);
    EXPECT_EQ(vetoed.error().message, "Hold point HP-3 is still open.");
    EXPECT_EQ(reread(held), before);
    EXPECT_TRUE(f.auditActions(held.entityId, "entity.inspection.passed").empty());

    // failed goes through despite the hold point. seen holds a single entry, so the result hook
    // did not run for the vetoed pass, and what it saw has completed as the status and fail as the
    // result.
    auto failed = f.service.runWorkflowAction(held, "failed");
    ASSERT_TRUE(failed) << failed.error().message;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["status"], "completed");
    EXPECT_EQ(seen[0]["result"], "fail");

    // A step with no body yet lets its transition through.
    auto defect = create("DEFECT", "Cracked tile", {{"title", "Cracked tile"}});
    // No body is registered for the DEFECT step, and its transition still takes place.
    ASSERT_TRUE(f.service.runWorkflowAction(defect, "assigned"));
    EXPECT_EQ(reread(defect).data["status"], "assigned");

    // Only the catalogue's steps can be given bodies, each once.
    auto noop = [](workspace::WorkspaceService&, const ModuleEntity&) -> Result<void> { return {}; };
    // defect_closd is not a catalogue step, and inspection_result already has a body, so both adds
    // are refused.
    EXPECT_FALSE(f.service.hooks().add("defect_closd", noop));
    EXPECT_FALSE(f.service.hooks().add("inspection_result", noop));
}

TEST_F(WorkspaceRulesTest, SigningRecordsOneSignaturePerRoleAndUser)
{
    // The device id stored under DeviceService::kIdKey is copied into each signature.
    ASSERT_TRUE(f.db->settings.set(devices::DeviceService::kIdKey, "device-7"));
    auto swms = create("SWMS", "SWMS-001", {{"title", "Roof sheeting"}});
    auto signed_ = f.service.signEntity(swms, "worker");
    ASSERT_TRUE(signed_) << signed_.error().message;
    const Json signature = reread(swms).data["signatures"][0];
    EXPECT_EQ(signature["role"], "worker");
    EXPECT_EQ(signature["userId"], "user-ada");
    EXPECT_EQ(signature["userName"], "Ada Mason");
    EXPECT_EQ(signature["deviceId"], "device-7");
    // The signature's ip field is null here, while its time is always filled in.
    EXPECT_TRUE(signature["ip"].is_null());
    EXPECT_FALSE(signature["at"].get<std::string>().empty());
    // The audit entry of the signing carries the same reference.
    auto metadata = f.db.database()
                        .selectOne("SELECT metadata FROM audit_log WHERE action = 'entity.swms.signed'")
                        .value();
    ASSERT_TRUE(metadata);
    // The metadata column holds JSON text. Parsing it shows that the audit entry and the signature
    // share one auditRef.
    EXPECT_EQ(Json::parse((*metadata)["metadata"].get<std::string>())["auditRef"], signature["auditRef"]);

    // The record is reread so that the first signature is in the data; the same user then cannot
    // sign the same role twice.
    auto again = f.service.signEntity(reread(swms), "worker");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Already signed as worker");

    f.session.userId = "user-ben";
    f.session.userName = "Ben Ortiz";
    // Another user may sign the same role, because uniqueness is per pair of role and user.
    ASSERT_TRUE(f.service.signEntity(reread(swms), "worker"));
    EXPECT_EQ(reread(swms).data["signatures"].size(), 2u);

    // A role that the SWMS entry does not list is refused with its own reason.
    auto notARole = f.service.signEntity(reread(swms), "client");
    ASSERT_FALSE(notARole);
    EXPECT_EQ(notARole.error().reason, "signature.unknown_role");
    // The supervisor role needs CAN_APPROVE_SWMS, and the worker role was signed without it.
    withoutPermission(Permission::CAN_APPROVE_SWMS);
    auto unpermitted = f.service.signEntity(reread(swms), "supervisor");
    ASSERT_FALSE(unpermitted);
    EXPECT_EQ(unpermitted.error().code, ErrorCode::Permission);
    // With no userId, signing is refused. The count still being 2 shows that none of the last
    // three refusals wrote anything.
    f.session.userId.reset();
    auto anonymous = f.service.signEntity(reread(swms), "worker");
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error().message, "Sign-in required to sign records");
    EXPECT_EQ(reread(swms).data["signatures"].size(), 2u);
}

TEST_F(WorkspaceRulesTest, ASignedFinalRecordIsRefusedEditsUntilANewRevision)
{
    // Signing an active record as supervisor is what makes this record final, starting from
    // version 2.
    auto swms = create("SWMS", "SWMS-002", {{"title", "Excavation"}, {"version", 2}});
    swms = withStatus(swms, "active");
    swms = f.service.signEntity(swms, "supervisor").value();
    const auto before = reread(swms);

    auto edit = f.input("SWMS", "SWMS-002", swms.data, swms.entityId);
    (*edit.data)["hazards"] = "Trench collapse";
    // The refusal's message points the user to a new revision, and the stored record is left
    // unchanged.
    auto refused = f.service.saveEntity(edit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, "workspace.signed_record_immutable");
    EXPECT_NE(refused.error().message.find("new revision"), std::string::npos) << refused.error().message;
    EXPECT_EQ(reread(swms), before);

    // newRevision moves the version from 2 to 3 and resets the status to draft. It clears the
    // signatures and pushes the old version, status and signatures onto revisionHistory as one
    // entry, with a superseded audit entry.
    auto revised = f.service.newRevision(swms);
    ASSERT_TRUE(revised) << revised.error().message;
    auto stored = reread(swms);
    EXPECT_EQ(stored.data["version"], 3);
    EXPECT_EQ(stored.data["status"], "draft");
    EXPECT_TRUE(stored.data["signatures"].empty());
    ASSERT_EQ(stored.data["revisionHistory"].size(), 1u);
    EXPECT_EQ(stored.data["revisionHistory"][0]["version"], 2);
    EXPECT_EQ(stored.data["revisionHistory"][0]["status"], "active");
    EXPECT_EQ(stored.data["revisionHistory"][0]["signatures"].size(), 1u);
    EXPECT_EQ(f.auditActions(swms.entityId, "entity.swms.superseded").size(), 1u);

    edit = f.input("SWMS", "SWMS-002", stored.data, swms.entityId);
    (*edit.data)["hazards"] = "Trench collapse";
    // The same edit that was refused before the revision is accepted on the draft.
    ASSERT_TRUE(f.service.saveEntity(edit));

    // Only entries immutable when signed have revisions.
    auto induction = create("INDUCTION", "IND-1", {{"worker", "Ada Mason"}});
    // INDUCTION is not immutable when signed, so newRevision refuses it.
    EXPECT_EQ(f.service.newRevision(induction).error().reason, "revision.not_revisable");
}

// Signatures and the revision history are the core's: an edit that sends
// others keeps the stored ones.
TEST_F(WorkspaceRulesTest, AnEditCannotWriteSignatures)
{
    auto forged = Json::array({{{"role", "manager"}, {"userId", "user-boss"}}});
    // On create, signatures sent in the form's data are dropped.
    auto fresh = create("SWMS", "SWMS-003", {{"title", "Formwork"}, {"signatures", forged}});
    EXPECT_FALSE(fresh.data.contains("signatures"));

    auto swms = f.service.signEntity(fresh, "worker").value();
    auto edit = f.input("SWMS", "SWMS-003", swms.data, swms.entityId);
    (*edit.data)["signatures"] = forged;
    (*edit.data)["revisionHistory"] = Json::array({{{"version", 9}}});
    // On an edit, the stored signatures are kept, and the sent revisionHistory is dropped because
    // none is stored.
    auto saved = f.save(edit);
    EXPECT_EQ(saved.data["signatures"], swms.data["signatures"]);
    EXPECT_FALSE(saved.data.contains("revisionHistory"));
}

TEST_F(WorkspaceRulesTest, DefaultsMergeOnCreateOnly)
{
    // The default status of new is merged in, while the form's probability overrides the default.
    auto opportunity = create("OPPORTUNITY", "Lot 12 build", {{"probability", 25}});
    EXPECT_EQ(opportunity.data["status"], "new");
    EXPECT_EQ(opportunity.data["probability"], 25) << "the form's value wins over the default";

    // The edit sends only notes: the data is replaced, yet the stored status carries over.
    auto edit = f.input("OPPORTUNITY", "Lot 12 build", Json {{"notes", "Called back"}}, opportunity.entityId);
    auto updated = f.save(edit);
    EXPECT_FALSE(updated.data.contains("probability")) << "an edit replaces data as sent";
    EXPECT_EQ(updated.data["status"], "new") << "but keeps the status, which only the workflow's actions move";

    auto note = create("NOTE", "Gate code");
    EXPECT_EQ(note.data, Json::object()) << "an entry without defaults adds nothing";
}

TEST_F(WorkspaceRulesTest, DerivedNamesComeFromTheFormThenTheStoredRecord)
{
    struct Case {
        const char* type;
        Json data;
        const char* name;
    };
    // For these types the name the page typed is ignored. TIMESHEET joins employee and date and
    // falls back to the word Timesheet when the employee is absent; WORKFORCE_ENTRY uses worker or
    // falls back to Worker.
    const std::vector<Case> cases {
        {"TIMESHEET", {{"employee", "Ada Mason"}, {"date", "2026-03-02"}}, "Ada Mason \xE2\x80\x94 2026-03-02"},
        {"TIMESHEET", Json::object(), "Timesheet \xE2\x80\x94"},
        {"TIMESHEET", {{"date", "2026-03-02"}}, "Timesheet \xE2\x80\x94 2026-03-02"},
        {"WORKFORCE_ENTRY", {{"worker", "Ben Ortiz"}}, "Ben Ortiz"},
        {"WORKFORCE_ENTRY", Json::object(), "Worker"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(create(c.type, "typed by the page", c.data).name, c.name) << c.data;

    auto sheet = create("TIMESHEET", "", {{"employee", "Ada Mason"}, {"date", "2026-03-02"}});
    // The edit sends only a date, so the employee part of the name comes from the stored record.
    auto edit = f.input("TIMESHEET", "", Json {{"date", "2026-03-03"}}, sheet.entityId);
    EXPECT_EQ(f.save(edit).name, "Ada Mason \xE2\x80\x94 2026-03-03") << "the employee from the stored record";
}
