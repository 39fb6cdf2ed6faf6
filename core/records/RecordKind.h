#pragma once

// Record kinds, declared once. A kind is everything the client and the
// reference platform must agree on about one kind of workspace record: its
// keys, how it is numbered and where the number is written, what deleting
// its project must respect, how its conflicts are handled, who besides the
// staff may hold it, and the rules every write of it must keep (which status
// moves need which permission, which fields only an operation may change).
//
// The area that owns a kind declares it (module::Definition::declareKinds);
// kinds no area has claimed yet are declared from the shared tables and the
// catalogue's workflows (genericKind). The composition collects them into
// one KindCatalogue, which the record writer, the sync engine, the page's
// contract and the reference platform all read.

#include "base/Error.h"
#include "base/Json.h"
#include "permissions/Permissions.h"
#include "records/EntityTypes.h"
#include "records/KindTerms.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvern::records {

// Where a numbered kind's number comes from and where it is written: the
// platform's counter of `scheme` (PREFIX-000001, or PREFIX-YYYY-000001 when
// yearly), written to `field` of the record's data, or of the record itself
// when `topLevel` (projects keep theirs in `code`).
//
// Before the platform has given a number, a record carries a local one,
// marked provisional: `prefix`-NNN, the count of the kind's visible records in
// its project (all of them without a project) plus one, zero-filled to
// `localDigits`. In the estimate-driven mode the platform counts per project
// (and cost code, when `estimateScope` names one) and writes the project's
// number into the result; `tagged` kinds add their prefix as the tag.
enum class EstimateScope {
    Project,
    CostCode,
    CostCodeAndProject,
};

struct NumberingScheme {
    std::string scheme;
    std::string prefix;
    bool yearly = true;
    std::string field;
    bool topLevel = false;
    int localDigits = 3;
    EstimateScope estimateScope = EstimateScope::CostCodeAndProject;
    bool tagged = true;
};

// A status a write may move a record into only when the writer holds one of
// `anyOf` (the permissions of the workflow actions that lead there).
struct StatusRule {
    std::string to;
    std::vector<permissions::Permission> anyOf;
    // The actions that lead there, for the refusal's text.
    std::vector<std::string> actions;
};

// A field that only an operation changes (signing, a new revision, a
// check-out): a plain edit keeps the stored value, and a change of it needs
// one of `anyOf` (none: nobody may change it through a write).
struct OperationField {
    std::string field;
    std::vector<permissions::Permission> anyOf;
    // Another operation field whose change may empty this one (a new
    // revision clears the signatures): emptied together with a permitted
    // change of it, this field needs nothing of its own.
    std::optional<std::string> clearedWith;
};

// One workflow action as a write sees it: the move from one of `from` to
// `to`, the data fields it writes with the move, and who may make it.
struct WorkflowMove {
    std::string action;
    std::string label;
    std::vector<std::string> from;
    std::string to;
    Json set = Json::object();
    // None: anyone who may write the record.
    std::vector<permissions::Permission> anyOf;
};

struct RecordKind {
    // "PURCHASE_ORDER" and its sync record type "purchase_order".
    std::string type;
    std::string syncType;
    // The area that declared it ("workspace" for the catalogue's generic kinds).
    std::string owner;
    // Kept in a table of its own (projects) instead of module_entities.
    bool ownTable = false;
    std::optional<NumberingScheme> numbering;
    DeletionProtection deletion = DeletionProtection::Warn;
    ConflictLevel conflictLevel = ConflictLevel::SuggestedMerge;
    ScopeGroup scope = ScopeGroup::General;
    // The status a new record starts in; creating a record in it needs no
    // permission even when a workflow action also leads there.
    std::optional<std::string> initialStatus;
    std::vector<StatusRule> statusRules;
    std::vector<OperationField> operationFields;
    // The kind's workflow actions. A kind that has any changes its status,
    // and the fields its actions write (`workflowFields`), only by one of
    // these moves; a new record starts in `initialStatus` (or none) without
    // them.
    std::vector<WorkflowMove> workflow;
    std::vector<std::string> workflowFields;
    // A signed record of this kind starts a fresh approval cycle by a new
    // revision: its signatures go into `revisionHistory` and its status back
    // to the first one.
    bool revisable = false;

    const StatusRule* statusRule(std::string_view to) const;
    const OperationField* operationField(std::string_view field) const;
    // The object the kind's fields live in: the record itself for kinds of
    // their own table, else its `data`.
    const Json& fieldsOf(const Json& record) const;
    Json toJson() const;
};

// The shared rules every kind starts from: the conflict level by the type's
// name, the scope group by its sync type, the deletion protection of the
// project cascade.
ConflictLevel conflictLevelFor(std::string_view type);
ScopeGroup scopeGroupOf(std::string_view syncType);
DeletionProtection baseDeletionProtection(EntityType type);

// A kind as the shared tables and the catalogue's entry declare it, before
// an owning area adds to it.
RecordKind genericKind(EntityType type);
// The generic kind, claimed by the area `owner`, for it to add its own.
RecordKind ownedKind(EntityType type, std::string owner);

// Checks a write of a record of `kind` against its rules: `before` is the
// stored record (null on create), `after` the record as it would be, both
// in their JSON form. Refusals are `permission` errors with the reason
// `record.status_move_forbidden` (the move needs a permission the writer
// lacks), `record.workflow_move_unknown` (no workflow action makes this
// move: a status set by hand, a new record in a later status, a field only
// an action writes), `record.revision_unsigned` (a new revision of a record
// nobody signed) or `record.operation_field_forbidden`.
Result<void> checkWriteRules(
    const RecordKind& kind, const Json* before, const Json& after, const permissions::PermissionSet& granted);

// True when the record carries a provisional number (`numberProvisional`
// on the record or in its data).
bool numberIsProvisional(const Json& record);
// True when a number is an offline placeholder: it ends in "-TMP-" and six
// hexadecimal digits (either letter case).
bool isProvisionalCode(std::string_view code);
// The record with the platform's number in the kind's number field, no
// longer provisional, renamed with it when it was named after the old number.
Json withAssignedNumber(const NumberingScheme& scheme, Json record, const std::string& number);

// Every kind of the system, by type and by sync type.
class KindCatalogue {
public:
    // Adds a kind an area owns. A type that is not a record kind, or one
    // declared twice, is a composition fault (an error naming both).
    Result<void> declare(RecordKind kind);
    // Declares every kind no area declared from genericKind.
    void completeWithGeneric();

    // Either key form, letter case ignored; null when unknown.
    const RecordKind* find(std::string_view type) const;
    // The kind, or an `invalid_argument` error "… is not a kind of record."
    // with the reason `record.unknown_kind`.
    Result<const RecordKind*> require(std::string_view type) const;
    const RecordKind* byScheme(std::string_view scheme) const;
    const std::vector<RecordKind>& all() const { return m_kinds; }

private:
    void reindex();

    std::vector<RecordKind> m_kinds;
    // Both keys of every kind to its place in m_kinds: a lookup on every
    // pushed, pulled and written record costs one hash.
    std::unordered_map<std::string, std::size_t> m_index;
};

} // namespace halvern::records
