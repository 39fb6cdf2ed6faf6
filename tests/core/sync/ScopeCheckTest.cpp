/*
 * Checks the sync scope rules in two table-driven tests. scopeForOp sorts a pulled operation into
 * a tier (PRIVATE, WORKER, SUPPLIER, CLIENT, PROJECT or TENANT) along with its project, supplier
 * references, subject user and client visibility. mayStoreOp then decides, from that operation
 * plus the session's grants, user id and roles, whether the device may keep it. The pulled helper
 * builds every operation with the same fixed fields, so that only type, id, payload and author
 * vary between cases. Each case carries a label that is reported with any failure.
 */
#include "sync/ScopeCheck.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::sync;

namespace sync_scope_test {

// A pulled operation by `author` with the payload given as JSON text.
PulledOperation pulled(std::string type, std::string entityId, const char* payload, std::string author = "u-2")
{
    // Only entityType, entityId, payload and userId differ between cases; sequence, version, the
    // Update operation type and the device are fixed, and the operation id follows the entity id,
    // so n-1 gives op-n-1.
    PulledOperation op;
    op.seq = 1;
    op.operationId = "op-" + entityId;
    op.entityType = std::move(type);
    op.entityId = std::move(entityId);
    op.entityVersion = 2;
    op.operationType = SyncOperation::Update;
    // The text is parsed as JSON, so the leave_request case passing "null" gets a null payload
    // rather than an empty object.
    op.payload = Json::parse(payload);
    op.userId = std::move(author);
    op.deviceId = "d-2";
    return op;
}

using Texts = std::vector<std::string>;

} // namespace sync_scope_test

using namespace sync_scope_test;

TEST(SyncScope, ReadsTheTierFromTheFirstMatchingRule)
{
    // One expectation: a label, the operation, and the JSON text that the scope's toJson must
    // equal.
    struct Case {
        const char* what;
        PulledOperation op;
        const char* scope; // OpScope's JSON
    };
    // The rows show the rule order and the fallbacks. A private note takes its subject from the
    // author u-2, not the payload's u-1. An access record takes userId and ignores workerUserId,
    // so its rule comes before "any type naming a worker". Worker types fall back from
    // workerUserId to userId to the author. Supplier refs gather supplierEntityId, the supplier's
    // own id and the string entries of invitedSuppliers, dropping "" and 3. A clientVisible of
    // "yes" reads as false. A project's projectId is its own id, and an empty projectId becomes
    // null.
    const Case cases[] = {
        {"private: the author, never the payload's user",
         pulled("note", "n-1", R"({"projectId":"p-1","data":{"visibility":"private","userId":"u-1"}})"),
         R"({"tier":"PRIVATE","projectId":"p-1","supplierRefs":[],"subjectUserId":"u-2","clientVisible":false})"},
        {"access record", pulled("project_access", "a-1", R"({"data":{"userId":"u-3","workerUserId":"w"}})"),
         R"({"tier":"CLIENT","projectId":null,"supplierRefs":[],"subjectUserId":"u-3","clientVisible":false})"},
        {"worker type, worker named", pulled("TimeSheet", "t-1", R"({"data":{"workerUserId":"w-1","userId":"u-3"}})"),
         R"({"tier":"WORKER","projectId":null,"supplierRefs":[],"subjectUserId":"w-1","clientVisible":false})"},
        {"worker type, user named", pulled("payslip", "t-2", R"({"data":{"userId":"u-3"}})"),
         R"({"tier":"WORKER","projectId":null,"supplierRefs":[],"subjectUserId":"u-3","clientVisible":false})"},
        {"worker type, nobody named", pulled("leave_request", "t-3", "null"),
         R"({"tier":"WORKER","projectId":null,"supplierRefs":[],"subjectUserId":"u-2","clientVisible":false})"},
        {"any type naming a worker", pulled("defect", "x-1", R"({"projectId":"p-1","data":{"workerUserId":"w-1"}})"),
         R"({"tier":"WORKER","projectId":"p-1","supplierRefs":[],"subjectUserId":"w-1","clientVisible":false})"},
        {"supplier itself", pulled("supplier", "s-1", R"({"data":{"supplierEntityId":"s-0","invitedSuppliers":["s-2","",3]}})"),
         R"({"tier":"SUPPLIER","projectId":null,"supplierRefs":["s-0","s-1","s-2"],"subjectUserId":null,"clientVisible":false})"},
        {"supplier document", pulled("purchase_order", "po-1", R"({"projectId":"p-1","data":{"supplierEntityId":"s-4"}})"),
         R"({"tier":"SUPPLIER","projectId":"p-1","supplierRefs":["s-4"],"subjectUserId":null,"clientVisible":false})"},
        {"client type", pulled("portal_message", "m-1", R"({"projectId":"p-1","data":{"clientVisible":true,"userId":"u-5"}})"),
         R"({"tier":"CLIENT","projectId":"p-1","supplierRefs":[],"subjectUserId":"u-5","clientVisible":true})"},
        {"contact reference", pulled("variation", "v-1", R"({"projectId":"p-1","data":{"contact":"c-1"}})"),
         R"({"tier":"CLIENT","projectId":"p-1","supplierRefs":[],"subjectUserId":null,"clientVisible":false})"},
        {"project record", pulled("project", "p-7", R"({"data":{"clientVisible":"yes"}})"),
         R"({"tier":"PROJECT","projectId":"p-7","supplierRefs":[],"subjectUserId":null,"clientVisible":false})"},
        {"record of a project", pulled("rfi", "r-1", R"({"projectId":"p-1"})"),
         R"({"tier":"PROJECT","projectId":"p-1","supplierRefs":[],"subjectUserId":null,"clientVisible":false})"},
        {"tenant record", pulled("cost_code", "cc-1", R"({"projectId":"","data":{"visibility":"team"}})"),
         R"({"tier":"TENANT","projectId":null,"supplierRefs":[],"subjectUserId":null,"clientVisible":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the scope as JSON values rather than as text.
        EXPECT_EQ(scopeForOp(c.op).toJson(), Json::parse(c.scope));
    }
}

TEST(SyncScope, StoresOnlyWhatTheGrantsAndRolesAllow)
{
    // The same private note as in the first test with a chosen author, so u-1, the session user
    // below, owns it and u-2 does not.
    const auto privateNote = [](std::string author) {
        return pulled("note", "n-1", R"({"projectId":"p-1","data":{"visibility":"private","userId":"u-1"}})",
                      std::move(author));
    };
    // w-9 is some other worker and u-1 is the session user; t-3 has no projectId, so no project
    // grant can cover it.
    const auto otherTimesheet = pulled("timesheet", "t-1", R"({"projectId":"p-1","data":{"workerUserId":"w-9"}})");
    const auto ownTimesheet = pulled("timesheet", "t-2", R"({"projectId":"p-1","data":{"workerUserId":"u-1"}})");
    const auto timesheetWithoutProject = pulled("timesheet", "t-3", R"({"data":{"workerUserId":"w-9"}})");
    const auto supplierQuote =
        pulled("supplier_quote", "q-1", R"({"data":{"supplierEntityId":"s-1","invitedSuppliers":["s-2"]}})");
    // A supplier-tier type with neither supplierEntityId nor invitedSuppliers, so no supplier
    // grant can match it.
    const auto supplierWithoutRefs = pulled("delivery", "dl-1", R"({"projectId":"p-1"})");
    const auto ownAccess = pulled("client_access", "a-1", R"({"data":{"userId":"u-1"}})");
    const auto visibleDecision =
        pulled("client_decision", "cd-1", R"({"projectId":"p-1","data":{"clientVisible":true,"userId":"u-5"}})");
    const auto hiddenDecision = pulled("client_decision", "cd-2", R"({"projectId":"p-1","data":{"userId":"u-5"}})");
    const auto rfi = pulled("rfi", "r-1", R"({"projectId":"p-1"})");
    const auto visibleRfi = pulled("rfi", "r-2", R"({"projectId":"p-1","data":{"clientVisible":true}})");
    // An empty payload falls through every rule to the TENANT tier.
    const auto costCode = pulled("cost_code", "cc-1", "{}");

    struct Case {
        const char* what;
        PulledOperation op;
        Texts grants;
        Texts roles;
        bool allowed;
    };
    // Grants read TIER:id, with * for every id. TENANT:* or a staff role such as builder allows
    // anything. A private record is stored only by its subject. Another person's worker record
    // needs a role such as supervisor, estimator or project_manager plus a grant covering its
    // project. A supplier record needs SUPPLIER:* or a grant naming one of its refs. A client-role
    // user gets client and project records only when they are clientVisible and their project is
    // granted, while a delegated role such as quantity_surveyor needs only the project grant.
    const Case cases[] = {
        {"tenant grant allows anything", costCode, {"TENANT:*"}, {}, true},
        {"staff role allows anything", privateNote("u-2"), {}, {"builder"}, true},
        {"tenant tier refused otherwise", costCode, {"PROJECT:*", "SUPPLIER:*"}, {"supervisor", "client"}, false},
        {"a tenant grant for one id is not the tenant", costCode, {"TENANT:org"}, {}, false},

        {"private: own record", privateNote("u-1"), {}, {}, true},
        {"private: payload naming the user is not trusted", privateNote("u-2"), {"PROJECT:*"}, {"supervisor"}, false},

        {"worker: another's timesheet, every project, no role", otherTimesheet, {"PROJECT:*"}, {}, false},
        {"worker: another's timesheet, supervisor, every project", otherTimesheet, {"PROJECT:*"}, {"supervisor"}, true},
        {"worker: another's timesheet, estimator, that project", otherTimesheet, {"PROJECT:p-1"}, {"estimator"}, true},
        {"worker: another's timesheet, supervisor, other project", otherTimesheet, {"PROJECT:p-2"}, {"supervisor"}, false},
        {"worker: no project to be granted", timesheetWithoutProject, {"PROJECT:*"}, {"project_manager"}, false},
        {"worker: own timesheet", ownTimesheet, {}, {}, true},

        {"supplier: granted reference", supplierQuote, {"SUPPLIER:s-1"}, {}, true},
        {"supplier: invited supplier", supplierQuote, {"SUPPLIER:s-2"}, {}, true},
        {"supplier: every supplier", supplierQuote, {"SUPPLIER:*"}, {}, true},
        {"supplier: other supplier", supplierQuote, {"SUPPLIER:s-3", "PROJECT:*"}, {"supervisor"}, false},
        {"supplier: no reference", supplierWithoutRefs, {"SUPPLIER:*", "PROJECT:*"}, {"supervisor"}, false},

        {"client: the subject", ownAccess, {}, {}, true},
        {"client: client user, visible, project granted", visibleDecision, {"PROJECT:p-1"}, {"client"}, true},
        {"client: client user, not visible", hiddenDecision, {"PROJECT:p-1"}, {"client"}, false},
        {"client: client user, visible, project not granted", visibleDecision, {"PROJECT:p-2"}, {"client"}, false},
        {"client: delegated, project granted", hiddenDecision, {"PROJECT:*"}, {"quantity_surveyor"}, true},
        {"client: neither client nor delegated", visibleDecision, {"PROJECT:p-1"}, {"viewer"}, false},

        {"project: granted", rfi, {"PROJECT:p-1"}, {}, true},
        {"project: every project", rfi, {"PROJECT:*"}, {}, true},
        {"project: not granted", rfi, {"PROJECT:p-2", "SUPPLIER:*"}, {"supervisor"}, false},
        {"project: client user, not visible", rfi, {"PROJECT:p-1"}, {"client"}, false},
        {"project: client user, visible", visibleRfi, {"PROJECT:p-1"}, {"client"}, true},
    };
    // Every case is asked for the session user u-1, and the label goes into the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(mayStoreOp(c.op, c.grants, "u-1", c.roles), c.allowed) << c.what;
}
