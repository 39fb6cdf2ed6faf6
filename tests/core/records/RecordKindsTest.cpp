/*
 * Tests the catalogue of record kinds the application composes: each entity type has one kind,
 * found by its upper-case type or its lower-case sync name, and each numbering scheme has one
 * owner. Composing areas that declare the same kind or scheme fails with a message naming both. A
 * table of single writes drives checkWriteRules directly. A workspace fixture then shows the same
 * rules refusing saves through the service and the record writer. The last test covers readData
 * and writeData, which move a struct's fields to and from a record's JSON data through a per-type
 * field table.
 */
#include "app/Application.h"
#include "records/RecordKind.h"
#include "records/TypedData.h"
#include "workspace/WorkspaceKinds.h"

#include "../workspace/WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <set>

// Named rather than anonymous: every test file shares one unity build.
namespace halvern::records::record_kinds_test {

using permissions::Permission;
using permissions::PermissionSet;

// The catalogue must hold exactly one kind per entity type, and each kind's sync type must be its
// type lowered. The schemes set collects every declared numbering scheme so that a repeat can be
// detected.
TEST(RecordKinds, EveryTypeHasOneKindAndEveryNumberingSchemeOneOwner)
{
    const auto& kinds = app::recordKinds();
    ASSERT_EQ(kinds.all().size(), ENTITY_TYPES.size());
    std::set<std::string> schemes;
    for (const auto& kind : kinds.all()) {
        EXPECT_EQ(kind.syncType, lowerType(kind.type));
        EXPECT_EQ(kinds.find(kind.syncType), &kind) << "either key form finds the kind";
        // insert's second member is false when the scheme is already in the set, so a scheme
        // shared by two kinds fails here and is named in the output.
        if (kind.numbering)
            EXPECT_TRUE(schemes.insert(kind.numbering->scheme).second) << kind.numbering->scheme;
    }
    // The schemes the platform numbers, with the field each writes back to
    // and the area that owns it.
    struct Expected {
        const char* type;
        const char* prefix;
        const char* field;
        const char* owner;
    };
    const Expected expected[] = {
        {"PROJECT", "PRJ", "code", "projects"}, {"PURCHASE_ORDER", "PO", "poNumber", "workspace"},
        {"RFQ", "RFQ", "rfqNumber", "workspace"}, {"VARIATION", "VAR", "variationNumber", "workspace"},
        {"CONTRACT", "CON", "contractNumber", "workspace"}, {"INVOICE", "INV", "invoiceNumber", "workspace"},
        {"PROGRESS_CLAIM", "CLM", "claimNumber", "workspace"}, {"DIARY_ENTRY", "D", "entryNumber", "workspace"},
        {"ESTIMATE", "EST", "estimateNumber", "workspace"}, {"COMMITMENT", "COM", "commitmentNumber", "workspace"},
        {"TIMESHEET", "TS", "timesheetNumber", "timesheets"}, {"DEFECT", "DEF", "defectNumber", "workspace"},
    };
    // Only the listed kinds are numbered: the count of distinct schemes must match the table, so a
    // new numbered kind also needs a row here.
    EXPECT_EQ(schemes.size(), std::size(expected));
    for (const auto& e : expected) {
        const auto* kind = kinds.find(e.type);
        ASSERT_TRUE(kind && kind->numbering) << e.type;
        EXPECT_EQ(kind->numbering->prefix, e.prefix);
        EXPECT_EQ(kind->numbering->field, e.field);
        EXPECT_EQ(kind->owner, e.owner);
        // The scheme key is the type lowered, e.g. PURCHASE_ORDER gives purchase_order, and
        // byScheme must map it back to the same kind.
        EXPECT_EQ(kinds.byScheme(lowerType(e.type)), kind);
    }
    // Only PROJECT's ownTable flag is asserted; no other kind is checked for it.
    EXPECT_TRUE(kinds.find("PROJECT")->ownTable);

    // Unlike find, which can yield null, require returns an error result whose reason and message
    // name the unknown type.
    auto unknown = kinds.require("PAYSLIP_RUN");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().reason, "record.unknown_kind");
    EXPECT_EQ(unknown.error().message, "\"PAYSLIP_RUN\" is not a kind of record.");
}

// Two areas declaring the same entity type collide, and the error names the type and both areas in
// the order they were composed.
TEST(RecordKinds, AKindOrSchemeDeclaredTwiceIsAFaultNamingBothAreas)
{
    module::Definition first;
    first.area = "ledger";
    first.declareKinds = [](KindCatalogue& kinds) {
        auto kind = genericKind(EntityType::Journal);
        kind.owner = "ledger";
        return kinds.declare(kind);
    };
    // second is a copy of first, so only its area and declaring lambda differ from it.
    auto second = first;
    second.area = "reports";
    second.declareKinds = [](KindCatalogue& kinds) {
        auto kind = genericKind(EntityType::Journal);
        kind.owner = "reports";
        return kinds.declare(kind);
    };
    // composeKinds reports the collision as an error result rather than a catalogue.
    auto twice = app::composeKinds({first, second});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "The record kind JOURNAL is declared twice: by ledger and by reports.");

    module::Definition scheme;
    scheme.area = "ledger";
    // This journal kind claims the purchase_order scheme, which the workspace's PURCHASE_ORDER
    // kind already owns, so only the scheme collides and not the type.
    scheme.declareKinds = [](KindCatalogue& kinds) {
        auto kind = genericKind(EntityType::Journal);
        // The first, second and fourth values are the scheme, prefix and field checked in the
        // first test; the two flags are not asserted here.
        kind.numbering = NumberingScheme {"purchase_order", "JNL", true, "journalNumber", false};
        return kinds.declare(kind);
    };
    module::Definition workspaceKinds;
    workspaceKinds.area = "workspace";
    workspaceKinds.declareKinds = workspace::declareWorkspaceKinds;
    // With the workspace area listed first, the expected message names PURCHASE_ORDER before
    // JOURNAL.
    auto shared = app::composeKinds({workspaceKinds, scheme});
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().message, "The numbering scheme purchase_order is declared by both PURCHASE_ORDER and JOURNAL.");
}

// One write of a record of a kind, checked against the kind's rules.
struct WriteCase {
    const char* what;
    const char* type;
    Json before; // null: a new record
    Json after;
    // The permissions the writer holds, against which the kind's status moves and operation fields
    // are checked.
    PermissionSet granted;
    const char* refusal; // reason, or null when allowed
};

// Wraps fields as a record's data member, the shape checkWriteRules reads both before and after
// from.
Json record(Json data) { return Json {{"data", std::move(data)}}; }

TEST(RecordKinds, WritesKeepTheStatusMovesAndOperationFieldsOfTheirKind)
{
    // editor can view and edit but holds no claim permission; claims adds CAN_MANAGE_CLAIMS, which
    // the certified move and adding a signature need in the cases below.
    const PermissionSet editor {Permission::CAN_VIEW, Permission::CAN_EDIT};
    const PermissionSet claims {Permission::CAN_VIEW, Permission::CAN_EDIT, Permission::CAN_MANAGE_CLAIMS};
    // A one-entry signature list: adding it counts as a change to an operation field, whereas the
    // empty list in a later case does not.
    const Json signature {{{"role", "builder"}, {"userId", "u-1"}}};
    const WriteCase cases[] = {
        {"a claim certified without the permission", "PROGRESS_CLAIM", record({{"status", "submitted"}}),
            record({{"status", "certified"}}), editor, "record.status_move_forbidden"},
        {"a claim certified by a claims manager", "PROGRESS_CLAIM", record({{"status", "submitted"}}),
            record({{"status", "certified"}}), claims, nullptr},
        {"a claim created certified", "PROGRESS_CLAIM", Json(), record({{"status", "certified"}}), claims,
            "record.workflow_move_unknown"},
        {"a claim created in its first status", "PROGRESS_CLAIM", Json(), record({{"status", "draft"}}), editor, nullptr},
        {"a claim edited without moving", "PROGRESS_CLAIM", record({{"status", "certified"}, {"period", "May"}}),
            record({{"status", "certified"}, {"period", "June"}}), editor, nullptr},
        {"a status no permissioned action leads to", "RFI", record({{"status", "open"}}),
            record({{"status", "answered"}}), editor, nullptr},
        {"a signature added without a signing role", "PROGRESS_CLAIM", record({{"status", "draft"}}),
            record({{"status", "draft"}, {"signatures", signature}}), editor, "record.operation_field_forbidden"},
        {"a signature added by a claims manager", "PROGRESS_CLAIM", record({{"status", "draft"}}),
            record({{"status", "draft"}, {"signatures", signature}}), claims, nullptr},
        {"an empty signature list is no change", "PROGRESS_CLAIM", record({{"status", "draft"}}),
            record({{"status", "draft"}, {"signatures", Json::array()}}), editor, nullptr},
        {"a revision history written by an edit", "RFI", record({{"status", "open"}}),
            record({{"status", "open"}, {"revisionHistory", Json::array({1})}}), claims, "record.operation_field_forbidden"},
        // Kinds with workflow actions move only as one of their actions does.
        {"a timesheet set straight from draft to locked", "TIMESHEET", record({{"status", "draft"}}),
            record({{"status", "locked"}}), PermissionSet::all(), "record.workflow_move_unknown"},
        {"a timesheet submitted without the action's permission", "TIMESHEET", record({{"status", "draft"}}),
            record({{"status", "submitted"}}), editor, "record.status_move_forbidden"},
        {"a timesheet submitted as its action does", "TIMESHEET", record({{"status", "draft"}}),
            record({{"status", "submitted"}}), PermissionSet {Permission::CAN_EDIT, Permission::CAN_MANAGE_TIMESHEETS},
            nullptr},
        {"a timesheet created approved", "TIMESHEET", Json(), record({{"status", "approved"}}), PermissionSet::all(),
            "record.workflow_move_unknown"},
        {"an inspection passed as its action writes it", "INSPECTION", record({{"status", "in_progress"}}),
            record({{"status", "completed"}, {"result", "pass"}}), PermissionSet::all(), nullptr},
        {"an inspection completed without the result its action writes", "INSPECTION",
            record({{"status", "in_progress"}}), record({{"status", "completed"}}), PermissionSet::all(),
            "record.workflow_move_unknown"},
        {"an inspection passed with conditions before it started", "INSPECTION", record({{"status", "scheduled"}}),
            record({{"status", "completed"}, {"result", "pass_with_conditions"}}), PermissionSet::all(),
            "record.workflow_move_unknown"},
        {"an inspection's result changed in place", "INSPECTION", record({{"status", "completed"}, {"result", "fail"}}),
            record({{"status", "completed"}, {"result", "pass"}}), PermissionSet::all(), "record.workflow_move_unknown"},
        {"an inspection created with a result", "INSPECTION", Json(), record({{"status", "scheduled"}, {"result", "pass"}}),
            PermissionSet::all(), "record.workflow_move_unknown"},
        {"an inspection created with an empty result", "INSPECTION", Json(),
            record({{"status", "scheduled"}, {"result", ""}}), editor, nullptr},
        // A new revision returns a signed record to draft; an unsigned one has no revision to start.
        {"a new revision of a signed, active SWMS", "SWMS", record({{"status", "active"}, {"signatures", signature}}),
            record({{"status", "draft"}, {"signatures", Json::array()}, {"revisionHistory", Json::array({1})}}),
            PermissionSet::all(), nullptr},
        {"a new revision of an unsigned SWMS", "SWMS", record({{"status", "active"}}),
            record({{"status", "draft"}, {"revisionHistory", Json::array({1})}}), PermissionSet::all(),
            "record.revision_unsigned"},
        {"an active SWMS sent back to draft without a revision", "SWMS", record({{"status", "active"}}),
            record({{"status", "draft"}}), PermissionSet::all(), "record.workflow_move_unknown"},
    };
    for (const auto& c : cases) {
        const auto* kind = app::recordKinds().find(c.type);
        ASSERT_TRUE(kind) << c.type;
        // A null before is passed as a null pointer, so the write is checked as a creation: a
        // claim created certified is refused as an unknown move, while one created draft passes.
        auto checked = checkWriteRules(*kind, c.before.is_null() ? nullptr : &c.before, c.after, c.granted);
        if (c.refusal) {
            ASSERT_FALSE(checked) << c.what;
            // Every refusal carries the Permission code, so only the reason tells the cases apart.
            EXPECT_EQ(checked.error().code, ErrorCode::Permission) << c.what;
            EXPECT_EQ(checked.error().reason, c.refusal) << c.what;
        } else {
            // On an unexpected refusal, the error message is printed to show which rule fired.
            EXPECT_TRUE(checked) << c.what << ": " << (checked ? "" : checked.error().message);
        }
    }
}

TEST(RecordKinds, TheRecordWriterHoldsAPlainSaveToItsKindsRules)
{
    test::WorkspaceFixture f;
    // The claim is saved as draft and moved to submitted by its workflow action before the
    // session's permissions are narrowed below.
    auto claim = f.save(f.input("PROGRESS_CLAIM", "Claim 4", Json {{"status", "draft"}}, "CLM-4"));
    claim = f.service.runWorkflowAction(claim, "submitted").value();
    // Without CAN_MANAGE_CLAIMS the session can still edit the claim but cannot certify it.
    f.session.permissions = PermissionSet {Permission::CAN_VIEW, Permission::CAN_EDIT, Permission::CAN_SYNC_OFFLINE};

    // A person's save never moves a record that has workflow actions...
    auto certified = f.input("PROGRESS_CLAIM", "Claim 4", Json {{"status", "certified"}}, "CLM-4");
    // A plain save that changes the status of a kind with workflow actions is refused with
    // workflow.use_action rather than being checked as a move.
    auto saved = f.service.saveEntity(certified);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().reason, "workflow.use_action");
    // ... and the core's own writes keep the kind's rules as well.
    auto refused = f.writer.write(certified, claim);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
        "Moving a progress claim to \"certified\" needs the CAN_MANAGE_CLAIMS permission, which you do not hold.");
    // Neither refusal reached the store: the status is still submitted, and the sync queue for the
    // claim still holds exactly one entry.
    EXPECT_EQ(f.stored("PROGRESS_CLAIM", "CLM-4")->data["status"], "submitted");
    EXPECT_EQ(f.queued("progress_claim", "CLM-4").size(), 1u);

    // Once the permission is granted, the certified action succeeds from submitted.
    f.session.permissions.insert(Permission::CAN_MANAGE_CLAIMS);
    EXPECT_EQ(f.service.runWorkflowAction(claim, "certified").value().data["status"], "certified");

    // The service rejects a type with no kind before saving anything.
    auto unknown = f.service.saveEntity(f.input("PAYSLIP_RUN", "May"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().reason, "record.unknown_kind");
}

} // namespace halvern::records::record_kinds_test

namespace halvern::records::record_kinds_test {

// A small record type for the typed-data helpers: a string, two optional fields and a bool that
// defaults to false.
struct Sample {
    std::string name;
    std::optional<std::int64_t> cents;
    std::optional<Date> due;
    bool paid = false;
    // The static table is built once, on first call, and pairs each JSON key with the member it
    // reads into and writes from.
    static const DataFields<Sample>& fields()
    {
        static const DataFields<Sample> table {
            {"name", &Sample::name}, {"cents", &Sample::cents}, {"due", &Sample::due}, {"paid", &Sample::paid}};
        return table;
    }
};

TEST(TypedData, FieldsAreReadByTheirTableAndWrittenBackBesideTheRest)
{
    // Keys absent from the data leave members at their defaults, a null clears an optional, and a
    // key the table lacks, such as note, does not stop the read.
    auto read = readData<Sample>(Json {{"name", "Claim 4"}, {"cents", 1250.0}, {"due", nullptr}, {"note", "kept"}},
        "progress claim");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->name, "Claim 4");
    // 1250.0 reads as 1250 because it has no fraction, whereas 12.5 below is refused.
    EXPECT_EQ(read->cents, 1250) << "a whole number written as a float is still whole";
    EXPECT_FALSE(read->due);
    EXPECT_FALSE(read->paid);

    // Each wrong value is refused with a message built from the label passed to readData and the
    // field's key.
    const std::pair<Json, const char*> wrong[] = {
        {Json {{"cents", 12.5}}, "The progress claim's cents must be a whole number."},
        {Json {{"due", "31/05/2026"}}, "The progress claim's due must be a date (YYYY-MM-DD)."},
        {Json {{"paid", "yes"}}, "The progress claim's paid must be true or false."},
    };
    for (const auto& [data, message] : wrong) {
        auto refused = readData<Sample>(data, "progress claim");
        ASSERT_FALSE(refused) << data.dump();
        EXPECT_EQ(refused.error().message, message);
    }

    // writeData adds the fields to the JSON it is given, keeping note beside them, and writes the
    // date back as YYYY-MM-DD.
    read->due = Date::parse("2026-05-31");
    read->paid = true;
    EXPECT_EQ(writeData(*read, Json {{"note", "kept"}}),
        (Json {{"note", "kept"}, {"name", "Claim 4"}, {"cents", 1250}, {"due", "2026-05-31"}, {"paid", true}}));
}

} // namespace halvern::records::record_kinds_test
