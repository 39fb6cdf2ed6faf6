/*
 * Derives and enforces the rules of each record kind. genericKind builds a kind from the shared
 * tables (conflict level, scope group, deletion protection) and from the catalogue entry's
 * workflow, signing and defaults; areas may declare their own kinds into a KindCatalogue, and
 * completeWithGeneric fills the rest and orders them by table. checkWriteRules then judges a
 * write, whether a new record or the change of a stored one, against its kind: revisions, status
 * moves through workflow actions or status rules, and operation fields. The numbering helpers
 * recognise provisional numbers and swap an assigned number into a record.
 */
#include "records/RecordKind.h"

#include "catalogue/Catalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace halvern::records {

namespace {


template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Gives an empty string when the fields are not an object or the status is absent or not a string,
// so "no status" and "" are treated alike.
std::string statusOf(const Json& fields)
{
    if (fields.is_object()) {
        auto found = fields.find("status");
        if (found != fields.end() && found->is_string())
            return found->get<std::string>();
    }
    return {};
}


// Joins with commas and "or" before the last: three permissions A, B, C give "A, B or C", a single
// one gives just its key, and none gives "".
std::string permissionList(const std::vector<permissions::Permission>& anyOf)
{
    std::string text;
    for (std::size_t i = 0; i < anyOf.size(); ++i) {
        if (i > 0)
            text += i + 1 == anyOf.size() ? " or " : ", ";
        text += permissions::permissionKey(anyOf[i]);
    }
    return text;
}

// An empty list is never held, so a rule or field with no permissions can be passed by no writer.
bool holdsAny(const permissions::PermissionSet& granted, const std::vector<permissions::Permission>& anyOf)
{
    return std::any_of(anyOf.begin(), anyOf.end(), [&](auto permission) { return permissions::can(granted, permission); });
}

Json permissionKeys(const std::vector<permissions::Permission>& anyOf)
{
    Json keys = Json::array();
    for (auto permission : anyOf)
        keys.push_back(std::string(permissions::permissionKey(permission)));
    return keys;
}

// Appends only permissions not already present, keeping first-seen order.
void addPermission(std::vector<permissions::Permission>& into, permissions::Permission permission)
{
    if (std::find(into.begin(), into.end(), permission) == into.end())
        into.push_back(permission);
}

} // namespace

// --- the shared tables ------------------------------------------------------------

ConflictLevel conflictLevelFor(std::string_view type)
{
    // Matched at the start of the lower-cased name only: photos, diaries,
    // attachments and files resolve themselves (the later change may win);
    // financial, payment, ledger, cost, contract, invoice, variation and
    // claim records go to a person (a wrong pick costs money); everything
    // else is offered as a suggested merge. So "claim" is reviewed and
    // "progress_claim" merged.
    static constexpr std::array<std::string_view, 4> autoResolve {"photo", "diary", "attachment", "file"};
    // Both lists are matched as prefixes, so "CONTRACT_SIGNATURE_REQUEST" and "COST_CODE" go to
    // manual review.
    static constexpr std::array<std::string_view, 8> manualReview {
        "financial", "payment", "ledger", "cost", "contract", "invoice", "variation", "claim"};
    const auto name = lowerType(type);
    auto startsWithAny = [&name](const auto& prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
            [&name](std::string_view prefix) { return std::string_view(name).starts_with(prefix); });
    };
    // The automatic prefixes are tested first, so a name matching both lists resolves itself.
    if (startsWithAny(autoResolve))
        return ConflictLevel::AutoResolve;
    if (startsWithAny(manualReview))
        return ConflictLevel::ManualReview;
    return ConflictLevel::SuggestedMerge;
}

// Unlike conflict levels, the match is on the whole lower-cased name. "supplier_invoice" is in no
// list and is scoped as General.
ScopeGroup scopeGroupOf(std::string_view syncType)
{
    static constexpr std::array<std::string_view, 4> access {"client_access", "project_access", "supplier_access",
        "worker_access"};
    static constexpr std::array<std::string_view, 6> worker {"timesheet", "workforce_entry", "talent_availability",
        "placement", "payslip", "leave_request"};
    static constexpr std::array<std::string_view, 9> supplier {"supplier", "supplier_quote", "supplier_contract",
        "supplier_performance", "delivery", "delivery_item", "goods_receipt", "rfq", "purchase_order"};
    static constexpr std::array<std::string_view, 3> client {"client_decision", "client_response", "portal_message"};
    const auto type = lowerType(syncType);
    if (listed(access, type))
        return ScopeGroup::Access;
    if (listed(worker, type))
        return ScopeGroup::Worker;
    if (listed(supplier, type))
        return ScopeGroup::Supplier;
    if (listed(client, type))
        return ScopeGroup::Client;
    return ScopeGroup::General;
}

DeletionProtection baseDeletionProtection(EntityType type)
{
    using T = EntityType;
    // Commercial, ledger and procurement kinds block a project deletion; a few everyday kinds
    // cascade silently; every kind not named, such as Defect, warns.
    switch (type) {
    case T::Contract: case T::Variation: case T::ContractSignatureRequest: case T::VariationApproval:
    case T::ProgressClaim: case T::Invoice: case T::CostCode: case T::Account: case T::Journal: case T::Budget:
    case T::Commitment: case T::PurchaseOrder: case T::Estimate: case T::Tender: case T::Rfq: case T::RfqResponse:
    case T::SupplierQuote: case T::SupplierInvoice: case T::SupplierContract: case T::GoodsReceipt:
    case T::ImportBatch:
        return DeletionProtection::Block;
    case T::Folder: case T::Note: case T::Photo: case T::Document: case T::Contact: case T::CalendarEvent:
    case T::Task:
        return DeletionProtection::None;
    default:
        return DeletionProtection::Warn;
    }
}

RecordKind genericKind(EntityType type)
{
    RecordKind kind;
    kind.type = std::string(entityTypeKey(type));
    kind.syncType = lowerType(kind.type);
    kind.owner = "workspace";
    // Only PROJECT is stored in its own table; fieldsOf depends on this flag to find a record's
    // fields.
    kind.ownTable = type == EntityType::Project;
    kind.deletion = baseDeletionProtection(type);
    kind.conflictLevel = conflictLevelFor(kind.type);
    kind.scope = scopeGroupOf(kind.syncType);

    const auto* config = catalogue::catalogue().find(kind.type);
    // Without a catalogue entry, the kind keeps only its table-derived rules: no initial status,
    // status rules, workflow or operation fields.
    if (!config)
        return kind;
    if (config->defaults.is_object()) {
        auto status = statusOf(config->defaults);
        if (!status.empty())
            kind.initialStatus = status;
    }
    // A status is guarded when every action that leads there needs a
    // permission: an action anyone may run leaves it open.
    std::vector<std::string> open;
    // First pass: every status some permissionless action reaches counts as open.
    for (const auto& action : config->workflow) {
        if (!action.perm)
            open.push_back(action.to);
    }
    // Second pass: one status rule per guarded status, its permissions merged from every action
    // leading there. Two actions to the same status needing P and Q give anyOf [P, Q]. A
    // permission that does not parse adds nothing.
    for (const auto& action : config->workflow) {
        if (!action.perm || std::find(open.begin(), open.end(), action.to) != open.end())
            continue;
        auto permission = permissions::parsePermission(*action.perm);
        if (!permission)
            continue;
        auto rule = std::find_if(kind.statusRules.begin(), kind.statusRules.end(),
            [&](const StatusRule& existing) { return existing.to == action.to; });
        if (rule == kind.statusRules.end()) {
            kind.statusRules.push_back({action.to, {}, {}});
            rule = std::prev(kind.statusRules.end());
        }
        addPermission(rule->anyOf, *permission);
        rule->actions.push_back(action.label);
    }
    // Every action is a move of the workflow. The fields the actions write
    // are the workflow's own when the form does not offer them, or offers
    // them as a choice whose every option is an action's outcome (an
    // inspection's result); a figure the person keeps and an action also
    // sets (an opportunity's probability) stays the form's.
    auto ownedByWorkflow = [&config](const std::string& field) {
        const auto* def = config->field(field);
        if (!def)
            return true;
        if (def->type != "select" || def->options.empty())
            return false;
        return std::all_of(def->options.begin(), def->options.end(), [&](const std::string& option) {
            return std::any_of(config->workflow.begin(), config->workflow.end(), [&](const auto& action) {
                return action.set.is_object() && action.set.value(field, Json()) == Json(option);
            });
        });
    };
    for (const auto& action : config->workflow) {
        // Each catalogue action becomes one move, with an empty object when it sets nothing. A
        // missing or unparseable permission leaves anyOf empty, and checkWorkflow lets anyone run
        // such a move.
        WorkflowMove move {action.action, action.label, action.from, action.to,
            action.set.is_object() ? action.set : Json::object(), {}};
        if (action.perm) {
            if (auto permission = permissions::parsePermission(*action.perm))
                move.anyOf.push_back(*permission);
        }
        // Only the workflow-owned fields among those an action sets are recorded, each once.
        for (const auto& [field, value] : move.set.items()) {
            if (ownedByWorkflow(field)
                && std::find(kind.workflowFields.begin(), kind.workflowFields.end(), field) == kind.workflowFields.end())
                kind.workflowFields.push_back(field);
        }
        kind.workflow.push_back(std::move(move));
    }
    kind.revisable = config->immutableWhenSigned;
    // Signatures are written by signing alone, in the entry's signing roles.
    OperationField signatures {"signatures", {}, std::nullopt};
    if (config->immutableWhenSigned)
        signatures.clearedWith = "revisionHistory";
    for (const auto& signing : config->signable) {
        if (auto permission = signing.perm ? permissions::parsePermission(*signing.perm) : std::nullopt)
            addPermission(signatures.anyOf, *permission);
        else
            addPermission(signatures.anyOf, permissions::Permission::CAN_EDIT);
    }
    kind.operationFields.push_back(std::move(signatures));
    // The revision history is written by a new revision alone, which anyone
    // who may edit the record may start.
    kind.operationFields.push_back({"revisionHistory",
        config->immutableWhenSigned ? std::vector<permissions::Permission> {permissions::Permission::CAN_EDIT}
                                    : std::vector<permissions::Permission> {},
        std::nullopt});
    return kind;
}

RecordKind ownedKind(EntityType type, std::string owner)
{
    // The same rules as genericKind; only the owning area's name differs.
    auto kind = genericKind(type);
    kind.owner = std::move(owner);
    return kind;
}

// --- one kind -----------------------------------------------------------------------

const StatusRule* RecordKind::statusRule(std::string_view to) const
{
    // Returns the first rule for that status; genericKind keeps one rule per status, and none
    // means the status is unguarded.
    auto found = std::find_if(statusRules.begin(), statusRules.end(), [&](const StatusRule& rule) { return rule.to == to; });
    return found == statusRules.end() ? nullptr : &*found;
}

const OperationField* RecordKind::operationField(std::string_view name) const
{
    auto found = std::find_if(
        operationFields.begin(), operationFields.end(), [&](const OperationField& field) { return field.field == name; });
    return found == operationFields.end() ? nullptr : &*found;
}

// Own-table records are their fields; others keep them under "data". Anything else reads as a
// static empty object, so the returned reference stays valid.
const Json& RecordKind::fieldsOf(const Json& record) const
{
    static const Json kEmpty = Json::object();
    if (ownTable)
        return record.is_object() ? record : kEmpty;
    if (record.is_object()) {
        auto data = record.find("data");
        if (data != record.end() && data->is_object())
            return *data;
    }
    return kEmpty;
}

Json RecordKind::toJson() const
{
    Json rules = Json::array();
    for (const auto& rule : statusRules)
        rules.push_back(Json {{"to", rule.to}, {"anyOf", permissionKeys(rule.anyOf)}});
    Json fields = Json::array();
    for (const auto& field : operationFields)
        fields.push_back(Json {{"field", field.field}, {"anyOf", permissionKeys(field.anyOf)},
            {"clearedWith", field.clearedWith ? Json(*field.clearedWith) : Json(nullptr)}});
    Json numberingJson = nullptr;
    if (numbering) {
        numberingJson = Json {{"scheme", numbering->scheme}, {"prefix", numbering->prefix},
            {"yearly", numbering->yearly}, {"field", numbering->field}, {"topLevel", numbering->topLevel}};
    }
    Json moves = Json::array();
    for (const auto& move : workflow)
        moves.push_back(Json {{"action", move.action}, {"from", move.from}, {"to", move.to}, {"set", move.set},
            {"anyOf", permissionKeys(move.anyOf)}});
    return Json {{"type", type}, {"syncType", syncType}, {"owner", owner}, {"ownTable", ownTable},
        {"numbering", std::move(numberingJson)}, {"deletion", DELETION_PROTECTION_KEYS.key(deletion)},
        {"conflictLevel", kConflictLevelKeys.key(conflictLevel)}, {"scope", kScopeGroupKeys.key(scope)},
        {"initialStatus", initialStatus ? Json(*initialStatus) : Json(nullptr)}, {"statusRules", std::move(rules)},
        {"operationFields", std::move(fields)}, {"workflow", std::move(moves)}, {"revisable", revisable}};
}

// --- the rules of a write ----------------------------------------------------------

namespace {

// A missing name or a non-object gives a static null, so comparisons need no existence checks.
const Json& valueIn(const Json& fields, const std::string& name)
{
    static const Json kAbsent;
    if (fields.is_object()) {
        if (auto found = fields.find(name); found != fields.end())
            return *found;
    }
    return kAbsent;
}

// An empty list or text is no value: a record created without signatures
// and one created with `signatures: []` are the same record.
bool blank(const Json& value)
{
    return value.is_null() || (value.is_array() && value.empty()) || (value.is_string() && value.get_ref<const std::string&>().empty());
}

Error permissionRefusal(const RecordKind& kind, const std::string& from, const std::string& to,
    const std::vector<permissions::Permission>& anyOf)
{
    // For example, "Moving a purchase order to "approved" needs the CAN_APPROVE permission, which
    // you do not hold.", with the type, both statuses and the permission keys in the details.
    return Error::permission(fmt::format("Moving a {} to \"{}\" needs the {} permission, which you do not hold.",
                                 nounOf(kind.syncType), to, permissionList(anyOf)))
        .withReason("record.status_move_forbidden")
        .withDetails(Json {{"type", kind.type}, {"from", from}, {"to", to}, {"anyOf", permissionKeys(anyOf)}});
}

Error unknownMove(const RecordKind& kind, std::string message, const std::string& from, const std::string& to)
{
    return Error::permission(std::move(message))
        .withReason("record.workflow_move_unknown")
        .withDetails(Json {{"type", kind.type}, {"from", from}, {"to", to}});
}

// The workflow's rule: a new record starts in the first status with none of
// the fields the actions write; a stored one changes its status and those
// fields only as one of its actions would, and only for a writer who may run
// that action. A new revision of a signed record returns it to the first
// status.
Result<void> checkWorkflow(const RecordKind& kind, const Json* previous, const Json& next, bool revised,
    const permissions::PermissionSet& granted)
{
    const std::string to = statusOf(next);
    const std::string first = kind.initialStatus.value_or("");
    // A new record may carry no status or its kind's first status. For a kind with no initial
    // status, any non-empty status is refused.
    if (!previous) {
        if (!to.empty() && to != first) {
            return unknownMove(kind,
                fmt::format("A new {} starts as \"{}\"; it becomes \"{}\" only through its actions.",
                    nounOf(kind.syncType), first, to),
                "", to);
        }
        for (const auto& field : kind.workflowFields) {
            if (!blank(valueIn(next, field)))
                return unknownMove(kind,
                    fmt::format("The {} of a {} is written by its actions, not by a save.", field, nounOf(kind.syncType)),
                    "", to);
        }
        return {};
    }
    const std::string from = statusOf(*previous);
    std::vector<std::string> changedFields;
    // A field counts as changed unless equal or blank on both sides, so null and [] are alike.
    for (const auto& field : kind.workflowFields) {
        const Json& was = valueIn(*previous, field);
        const Json& now = valueIn(next, field);
        if (!(was == now || (blank(was) && blank(now))))
            changedFields.push_back(field);
    }
    // An unchanged status with no workflow-field change needs no action.
    if (to == from && changedFields.empty())
        return {};
    // A new revision may move the record back to the first status or to "draft", as long as it
    // leaves the workflow fields alone.
    if (revised && changedFields.empty() && (to == first || to == "draft"))
        return {};

    std::vector<permissions::Permission> needed;
    bool matched = false;
    // A move fits when it leads to the new status from the old one, sets every changed workflow
    // field, and its workflow-owned values equal those written. For example, a move open→closed
    // setting result "pass" fits only a write with result "pass".
    for (const auto& move : kind.workflow) {
        if (move.to != to || std::find(move.from.begin(), move.from.end(), from) == move.from.end())
            continue;
        bool writesAsTheActionDoes = std::all_of(changedFields.begin(), changedFields.end(),
            [&](const std::string& field) { return move.set.contains(field); });
        for (const auto& [field, value] : move.set.items()) {
            const bool ownField = std::find(kind.workflowFields.begin(), kind.workflowFields.end(), field)
                != kind.workflowFields.end();
            writesAsTheActionDoes = writesAsTheActionDoes && (!ownField || valueIn(next, field) == value);
        }
        if (!writesAsTheActionDoes)
            continue;
        matched = true;
        // The first fitting move the writer may run allows the write. Otherwise the permissions of
        // every fitting move are gathered for the refusal.
        if (move.anyOf.empty() || holdsAny(granted, move.anyOf))
            return {};
        for (auto permission : move.anyOf)
            addPermission(needed, permission);
    }
    if (matched)
        return permissionRefusal(kind, from, to, needed);
    // Reached only with changed fields, since an unchanged status with none returned early, so
    // front() names a real field.
    if (to == from) {
        return unknownMove(kind,
            fmt::format("The {} of a {} is written by its actions, not by a save.", changedFields.front(),
                nounOf(kind.syncType)),
            from, to);
    }
    return unknownMove(kind,
        fmt::format("No action of a {} moves it from \"{}\" to \"{}\"; its status changes only through its actions.",
            nounOf(kind.syncType), from.empty() ? std::string("no status") : from, to),
        from, to);
}

} // namespace

Result<void> checkWriteRules(
    const RecordKind& kind, const Json* before, const Json& after, const permissions::PermissionSet& granted)
{
    // Both sides are reduced to their fields first, so own-table and data-holding kinds are judged
    // alike; a missing `before` reads as null.
    const Json& next = kind.fieldsOf(after);
    static const Json kAbsent;
    const Json& previous = before ? kind.fieldsOf(*before) : kAbsent;
    auto changed = [&](const std::string& name) {
        const Json& was = valueIn(previous, name);
        const Json& now = valueIn(next, name);
        return !(was == now || (blank(was) && blank(now)));
    };

    // A write is a revision only for a revisable kind, on a stored record, when its revision
    // history changes.
    const bool revised = kind.revisable && before && changed("revisionHistory");
    if (revised && blank(valueIn(previous, "signatures"))) {
        return Error::permission(fmt::format("A new revision starts from a signed {}; this one has no signatures yet.",
                                     nounOf(kind.syncType)))
            .withReason("record.revision_unsigned")
            .withDetails(Json {{"type", kind.type}});
    }

    // Kinds with a workflow are judged by its moves. Others only by status rules, where a status
    // with no rule is free to enter.
    if (!kind.workflow.empty()) {
        HALVERN_TRY(checkWorkflow(kind, before ? &previous : nullptr, next, revised, granted));
    } else {
        const std::string to = statusOf(next);
        const std::string from = before ? statusOf(previous) : std::string();
        // A new record moves only when it carries a status other than the initial one, and a
        // stored one whenever its status differs.
        const bool moved = before ? to != from : !to.empty() && to != kind.initialStatus.value_or("");
        if (moved) {
            if (const auto* rule = kind.statusRule(to); rule && !holdsAny(granted, rule->anyOf))
                return permissionRefusal(kind, from, to, rule->anyOf);
        }
    }

    // The first changed operation field the writer may not write refuses the whole write.
    for (const auto& field : kind.operationFields) {
        if (!changed(field.field) || holdsAny(granted, field.anyOf))
            continue;
        // Clearing a field together with a change to its clearedWith field is allowed to a writer
        // of that other field. For example, signatures emptied by a new revision need only the
        // revision history's CAN_EDIT.
        if (field.clearedWith && blank(valueIn(next, field.field)) && changed(*field.clearedWith)) {
            const auto* with = kind.operationField(*field.clearedWith);
            if (with && holdsAny(granted, with->anyOf))
                continue;
        }
        auto what = field.anyOf.empty()
            ? fmt::format("The {} of a {} cannot be changed.", field.field, nounOf(kind.syncType))
            : fmt::format("Changing the {} of a {} needs the {} permission, which you do not hold.", field.field,
                  nounOf(kind.syncType), permissionList(field.anyOf));
        return Error::permission(std::move(what))
            .withReason("record.operation_field_forbidden")
            .withDetails(Json {{"type", kind.type}, {"field", field.field}, {"anyOf", permissionKeys(field.anyOf)}});
    }
    return {};
}

// --- numbers ------------------------------------------------------------------------

bool numberIsProvisional(const Json& record)
{
    if (!record.is_object())
        return false;
    // The flag counts only when it is literally true, at the top level or under "data".
    if (record.value("numberProvisional", Json(false)) == true)
        return true;
    auto data = record.find("data");
    return data != record.end() && data->is_object() && data->value("numberProvisional", Json(false)) == true;
}

bool isProvisionalCode(std::string_view code)
{
    constexpr std::string_view marker = "-TMP-";
    constexpr std::size_t digits = 6;
    // True only for text ending in "-TMP-" and six hexadecimal digits, as in "PRJ-TMP-00a3f1";
    // anything shorter than eleven characters is false.
    if (code.size() < marker.size() + digits)
        return false;
    auto tail = code.substr(code.size() - digits);
    return code.substr(code.size() - digits - marker.size(), marker.size()) == marker
        && std::all_of(tail.begin(), tail.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

Json withAssignedNumber(const NumberingScheme& scheme, Json record, const std::string& number)
{
    if (!record.is_object())
        record = Json::object();
    // record["data"] creates the holder when absent, and a non-object holder is replaced by an
    // empty object before the number is written.
    Json& holder = scheme.topLevel ? record : record["data"];
    if (!holder.is_object())
        holder = Json::object();
    Json previous = holder.value(scheme.field, Json());
    holder[scheme.field] = number;
    holder["numberProvisional"] = false;
    // A top-level flag on a data-holding record is cleared too, so numberIsProvisional sees false
    // at both places.
    if (record.contains("numberProvisional"))
        record["numberProvisional"] = false;
    // A record named after its provisional number is renamed with it.
    if (previous.is_string() && record.value("name", Json()) == previous)
        record["name"] = number;
    return record;
}

// --- the catalogue of kinds -------------------------------------------------------

Result<void> KindCatalogue::declare(RecordKind kind)
{
    // The type is normalised through the table, so "purchase_order" is stored as "PURCHASE_ORDER".
    // An unknown type, a second declaration, or a scheme already used is refused before anything
    // is stored.
    auto type = parseEntityType(upperType(kind.type));
    if (!type)
        return Error::invalidArgument(fmt::format("\"{}\" is not a kind of record, so {} cannot declare it.", kind.type, kind.owner));
    kind.type = std::string(entityTypeKey(*type));
    if (kind.syncType.empty())
        kind.syncType = lowerType(kind.type);
    if (const auto* existing = find(kind.type)) {
        return Error::invalidArgument(
            fmt::format("The record kind {} is declared twice: by {} and by {}.", kind.type, existing->owner, kind.owner));
    }
    if (kind.numbering) {
        if (const auto* other = byScheme(kind.numbering->scheme)) {
            return Error::invalidArgument(fmt::format("The numbering scheme {} is declared by both {} and {}.",
                kind.numbering->scheme, other->type, kind.type));
        }
    }
    // Both the key and the sync type index the same position; emplace keeps an existing key.
    m_index.emplace(kind.type, m_kinds.size());
    m_index.emplace(kind.syncType, m_kinds.size());
    m_kinds.push_back(std::move(kind));
    return {};
}

void KindCatalogue::completeWithGeneric()
{
    for (const auto& entry : ENTITY_TYPES) {
        // Kinds no area declared are filled in generically.
        if (!find(entry.key))
            m_kinds.push_back(genericKind(entry.value));
    }
    // Table order, whoever declared them first.
    std::sort(m_kinds.begin(), m_kinds.end(), [](const RecordKind& a, const RecordKind& b) {
        // The dereference holds because every kind was checked by declare or comes from the table.
        return static_cast<int>(*parseEntityType(a.type)) < static_cast<int>(*parseEntityType(b.type));
    });
    // Sorting moves the kinds, so the index must be rebuilt or its positions would point at the
    // wrong ones.
    reindex();
}

void KindCatalogue::reindex()
{
    m_index.clear();
    for (std::size_t i = 0; i < m_kinds.size(); ++i) {
        m_index.emplace(m_kinds[i].type, i);
        m_index.emplace(m_kinds[i].syncType, i);
    }
}

const RecordKind* KindCatalogue::find(std::string_view type) const
{
    // Tried as given, matching a key or sync type, then upper-cased, so "Purchase_Order" also
    // finds the kind.
    auto found = m_index.find(std::string(type));
    if (found == m_index.end())
        found = m_index.find(upperType(type));
    return found == m_index.end() ? nullptr : &m_kinds[found->second];
}

Result<const RecordKind*> KindCatalogue::require(std::string_view type) const
{
    if (const auto* kind = find(type))
        return kind;
    return Error::invalidArgument(fmt::format("\"{}\" is not a kind of record.", type))
        .withReason("record.unknown_kind")
        .withDetails(Json {{"type", std::string(type)}});
}

const RecordKind* KindCatalogue::byScheme(std::string_view scheme) const
{
    // A linear scan, used by declare to keep each numbering scheme to one kind.
    auto found = std::find_if(m_kinds.begin(), m_kinds.end(),
        [&](const RecordKind& kind) { return kind.numbering && kind.numbering->scheme == scheme; });
    return found == m_kinds.end() ? nullptr : &*found;
}

} // namespace halvern::records
