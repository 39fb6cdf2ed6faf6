#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::catalogue {

// One form field of a catalogue entry.
struct FieldDef {
    std::string key;
    std::string label;
    // The field kind: text, textarea, date, number, select, tags, file,
    // checkbox, costcode or project.
    std::string type;
    // For a select: the shared vocabulary its options come from, when they
    // are not written in the entry itself.
    std::optional<std::string> optionsList;
    // For a select: the final options, in order (the vocabulary's values or
    // the entry's own).
    std::vector<std::string> options;
    bool required = false;
};

struct ColumnDef {
    std::string key;
    std::string label;
};

// One lifecycle button: moves `data.status` from one of `from` to `to`.
struct WorkflowAction {
    std::string action;
    std::string label;
    std::vector<std::string> from;
    std::string to;
    // Extra data fields written with the move; an empty object for none.
    Json set = Json::object();
    // A permission key; none: anyone who may write the record.
    std::optional<std::string> perm;
    std::optional<std::string> hook;
    bool hookBefore = false;

    bool allowsFrom(std::string_view status) const;
};

// One signing role offered on the records of an entry.
struct SignatureAction {
    std::string role;
    std::string label;
    std::optional<std::string> perm;
};

// One catalogue entry: everything the generic screen and the core's rules
// need to know about a kind of record.
struct EntityConfig {
    std::string type;
    std::string title;
    std::string addLabel;
    std::vector<FieldDef> fields;
    std::vector<ColumnDef> columns;
    bool hasFile = false;
    bool hasVersions = false;
    std::vector<WorkflowAction> workflow;
    bool hasMarkup = false;
    std::vector<SignatureAction> signable;
    bool immutableWhenSigned = false;
    // The rule that makes the record's name: the entity type whose rule
    // applies (TIMESHEET, WORKFORCE_ENTRY).
    std::optional<std::string> deriveName;
    // Data fields merged into a new record on create; an empty object for none.
    Json defaults = Json::object();
    // The statuses `data.status` moves through: the options of the status
    // select, else the vocabulary or list the entry names for them.
    std::vector<std::string> statuses;
    // Where `statuses` came from when it is a shared vocabulary.
    std::optional<std::string> statusList;

    const FieldDef* field(std::string_view key) const;
    const WorkflowAction* action(std::string_view name) const;
    const SignatureAction* signature(std::string_view role) const;
    // The page's shape of the entry (the optional members only when set).
    Json toJson() const;
};

struct VocabularyValue {
    std::string value;
    std::string label;
};

// One fixed list of values, in the order the screens offer them.
struct Vocabulary {
    std::string key;
    std::vector<VocabularyValue> values;

    bool contains(std::string_view value) const;
    Json toJson() const;
};

// The names of the automation steps a workflow action may run with its
// transition. The areas that own them register their bodies with the
// workspace; a name not listed here is a fault in the catalogue.
inline constexpr std::array<std::string_view, 23> TRANSITION_HOOK_NAMES {
    "timesheet_submitted_notify", "defect_assigned_notify", "defect_closed", "require_hold_release",
    "inspection_result", "hp_release_signoff", "ncr_closed", "pc_achieved", "variation_submitted_notify",
    "claim_submitted_notify", "invoice_submitted_notify", "supplier_po_notify", "eot_submitted_notify",
    "eot_approved", "price_boq", "precon_start", "commercial_handoff", "supplier_rfq_notify", "award_quote",
    "supplier_delivery_notify", "receive_delivery", "decision_approved", "decision_rejected"};

bool isTransitionHook(std::string_view name);

// List columns that are no form field: the ones every screen computes, and
// the ones other code fills into `data` (the folder and uploader of files,
// the time of an event record, ...). A project picker also writes the
// snapshot `projectName`, a column of the entries that have one.
inline constexpr std::array<std::string_view, 4> COMPUTED_COLUMN_KEYS {"name", "status", "version", "updatedAt"};
inline constexpr std::array<std::string_view, 11> FILLED_COLUMN_KEYS {"folder", "uploadedBy", "at", "amount",
    "sourceEvent", "varianceCents", "supplier", "eventAt", "from", "blocks", "verifiedAt"};
inline constexpr std::string_view PROJECT_NAME_COLUMN = "projectName";

// The typed catalogue: every entry, in catalogue order, and every vocabulary.
class Catalogue {
public:
    // Reads the two JSON sources. Structural faults (a missing member, a
    // select whose list does not exist, a duplicate entry) are refused here;
    // the rest of the consistency rules are checked by the test suite.
    static Result<Catalogue> parse(std::string_view entriesJson, std::string_view vocabulariesJson);

    const std::vector<EntityConfig>& entries() const { return m_entries; }
    const std::vector<Vocabulary>& vocabularies() const { return m_vocabularies; }
    // Null when the type has no entry (PROJECT, ...).
    const EntityConfig* find(std::string_view type) const;
    const Vocabulary* vocabulary(std::string_view key) const;
    // The `catalogue.get` answer, built once.
    const Json& toJson() const;

private:
    std::vector<EntityConfig> m_entries;
    std::vector<Vocabulary> m_vocabularies;
    std::map<std::string, std::size_t, std::less<>> m_entryIndex;
    std::map<std::string, std::size_t, std::less<>> m_vocabularyIndex;
    mutable std::optional<Json> m_json;
};

// The catalogue compiled into this program, parsed on first use. The data
// is part of the build: a fault in it ends the program at start-up (and
// fails the consistency test before that).
const Catalogue& catalogue();

// The compiled-in sources, for the consistency test.
std::string_view embeddedEntriesJson();
std::string_view embeddedVocabulariesJson();

} // namespace halvern::catalogue
