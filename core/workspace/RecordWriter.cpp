/*
 * Every save of a module record or a project goes through the same steps in one database
 * transaction: the offline write gate for its classification, the kind's write rules, a local
 * upsert, one queued sync change and an audit entry. A person's edit goes through `edit`, which
 * first runs `applyEditRules` (signed-record immutability, workflow-only fields, number and
 * operation fields, defaults, derived names). `write`, `lifecycle` and `transition` go straight to
 * `writeIn`. A new record of a numbered kind that arrives without a number gets a local one from
 * `numberNew`. `Batch` wraps nested transactions, and only the outermost commit wakes the change
 * queue.
 */
#include "workspace/RecordWriter.h"

#include "audit/Audit.h"
#include "base/Uuid.h"
#include "catalogue/Catalogue.h"
#include "offline/OfflinePolicy.h"
#include "sync/ChangeQueue.h"
#include "workspace/WorkspaceSupport.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

namespace halvern::workspace {

using database::ModuleEntity;
using database::Project;
using database::Repositories;
using detail::auditIn;
using detail::signaturesOf;
using detail::statusOf;
using detail::textOrNull;

namespace {

constexpr std::string_view kStandardLevel = "STANDARD";

// Unknown text becomes an invalidArgument error quoting it, so a bad classification stops a write
// before the gate runs.
Result<policy::DataClassification> parseLevel(std::string_view text)
{
    auto level = policy::parseClassification(text);
    if (!level)
        return Error::invalidArgument(fmt::format("\"{}\" is not a data classification.", text));
    return *level;
}

// Reauthentication is fixed as not required and offline use as enabled, so the decision rests on
// the session's permissions, its device trust and the classification.
offline::OfflinePolicyContext policyContext(const WorkspaceSession& session, policy::DataClassification level)
{
    offline::OfflinePolicyContext context;
    context.permissions = session.permissions;
    context.deviceTrust = session.deviceTrust;
    context.deviceRequiresReauth = false;
    context.organizationOfflineEnabled = true;
    context.classification = level;
    return context;
}



// Signed and in a final status: what an entry immutable when signed refuses
// to edit.
bool isSignedAndFinal(const Json& data)
{
    auto status = statusOf(data);
    // A record without signatures never counts as final here, whatever its status.
    return !signaturesOf(data).empty() && (status == "approved" || status == "active");
}

// A non-empty text value of data, else none.
std::optional<std::string> textIn(const std::optional<Json>& data, const char* key)
{
    // An empty string counts as absent, the same as a missing key or a non-string value.
    if (!data || !data->is_object())
        return std::nullopt;
    auto found = data->find(key);
    if (found == data->end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

std::string trimmed(std::string text)
{
    // Leading and trailing whitespace are removed; the cast keeps isspace defined for bytes above
    // 127.
    auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notBlank));
    text.erase(std::find_if(text.rbegin(), text.rend(), notBlank).base(), text.end());
    return text;
}

// The name of an entry without a name or title field, from the form's data,
// else the stored record's.
std::optional<std::string> derivedName(
    std::string_view rule, const std::optional<Json>& form, const std::optional<Json>& stored)
{
    // The form's value wins over the stored one; the fallback is used only when neither has
    // non-empty text.
    auto pick = [&](const char* key, std::string fallback) {
        if (auto value = textIn(form, key))
            return *value;
        if (auto value = textIn(stored, key))
            return *value;
        return fallback;
    };
    // With neither employee nor date, the result is "Timesheet" plus the separator, with its
    // trailing space trimmed. Any other rule gives no derived name, so the input's name stands.
    if (rule == "TIMESHEET")
        return trimmed(pick("employee", "Timesheet") + " \xE2\x80\x94 " + pick("date", ""));
    if (rule == "WORKFORCE_ENTRY")
        return trimmed(pick("worker", "Worker"));
    return std::nullopt;
}

} // namespace

RecordWriter::RecordWriter(RepositoriesSource repositories, sync::ChangeQueue& queue, const Clock& clock,
    SessionSource session, const records::KindCatalogue& kinds)
    : m_repositories(std::move(repositories))
    , m_queue(queue)
    , m_clock(clock)
    , m_session(std::move(session))
    , m_kinds(kinds)
{
}

// An error from the source is passed on; a source that answers with null becomes a failed error,
// so callers never get a null pointer.
Result<Repositories*> RecordWriter::repositories()
{
    auto repositories = HALVERN_TRY(m_repositories());
    if (!repositories)
        return Error::failed("The local database is not available.");
    return repositories;
}

// The batch holds the transaction, so writes made through its repositories belong to it until
// commit.
Result<RecordWriter::Batch> RecordWriter::begin()
{
    auto* repos = HALVERN_TRY(repositories());
    auto scope = HALVERN_TRY(repos->transaction());
    return Batch(*this, *repos, std::move(scope));
}

Result<void> RecordWriter::Batch::commit() { return m_writer->finish(m_scope); }

Result<void> RecordWriter::finish(database::Database::Transaction& scope)
{
    // The level is read before commit. Only the outermost commit (level 1) wakes the sync engine,
    // because an inner one is a savepoint inside a change that is still open.
    const bool outermost = scope.level() == 1;
    HALVERN_TRY(scope.commit());
    // When the queue reports that sync is not allowed, the committed change is not announced.
    if (outermost && m_queue.syncAllowed())
        m_queue.changed();
    return {};
}

// --- policy -----------------------------------------------------------------------

bool RecordWriter::mayStoreLocally(policy::DataClassification classification) const
{
    // Both the offline policy and the classification's device-trust rule must allow it.
    auto current = session();
    return offline::evaluateOfflinePolicy(policyContext(current, classification)).allowed
        && policy::classificationAllowsDevice(classification, current.deviceTrust);
}

bool RecordWriter::mayStoreLocally(std::string_view classification) const
{
    // Unparseable text is never storable.
    auto level = policy::parseClassification(classification);
    return level && mayStoreLocally(*level);
}

Result<void> RecordWriter::assertCanWrite(policy::DataClassification classification) const
{
    auto decision = offline::evaluateOfflineWrite(policyContext(session(), classification));
    if (!decision.allowed)
        return policy::PolicyError {decision}.toError();
    return {};
}

std::vector<std::string> RecordWriter::storableClassifications() const
{
    std::vector<std::string> levels;
    // Levels come out in the order of DATA_CLASSIFICATIONS, formatted as text for the readers'
    // query filters.
    for (auto level : policy::DATA_CLASSIFICATIONS) {
        if (mayStoreLocally(level))
            levels.emplace_back(policy::formatClassification(level));
    }
    return levels;
}

std::string RecordWriter::orgId() const
{
    auto current = session();
    // Without a tenant, or with an empty one, records belong to "local".
    return current.tenantId && !current.tenantId->empty() ? *current.tenantId : std::string("local");
}

std::optional<std::string> RecordWriter::actor() const { return session().userId; }

void RecordWriter::audit(std::string_view action, const std::string& entityType, const std::string& entityId, Json metadata)
{
    // When the database is not available, the entry is silently dropped.
    auto repos = repositories();
    if (!repos)
        return;
    auditIn(**repos, action, {actor(), entityType, entityId, std::move(metadata)});
}

// --- module records ---------------------------------------------------------------

Json RecordWriter::withScopeRefs(Json data)
{
    // Non-object data comes back unchanged.
    if (!data.is_object())
        return data;
    static const std::array<std::pair<const char*, const char*>, 4> pairs {{
        {"supplierEntityId", "supplier"},
        {"contactEntityId", "contact"},
        {"workerUserId", "userId"},
        {"assigneeUserId", "assignee"},
    }};
    for (const auto& [canonical, display] : pairs) {
        auto current = data.find(canonical);
        // A canonical key already holding a non-null value is never overwritten.
        if (current != data.end() && !current->is_null())
            continue;
        auto shown = data.find(display);
        if (shown == data.end() || !shown->is_string())
            continue;
        const auto& text = shown->get_ref<const std::string&>();
        // Only non-empty text without a space looks like an id: a display value "sup-42" is copied
        // to supplierEntityId, but "North Yard" is not.
        if (!text.empty() && text.find(' ') == std::string::npos)
            data[canonical] = text;
    }
    return data;
}

Result<SaveEntityInput> RecordWriter::applyEditRules(
    const SaveEntityInput& input, const std::optional<ModuleEntity>& previous) const
{
    const auto* config = catalogue::catalogue().find(input.entityType);
    const auto* kind = m_kinds.find(input.entityType);
    SaveEntityInput ruled = input;
    // The stored data is held as an optional so the helpers below treat a new record and an
    // existing one alike.
    const std::optional<Json> stored = previous ? std::optional<Json>(previous->data) : std::nullopt;

    // This is checked first, so a signed final record is refused even when the edit would change
    // nothing.
    if (config && config->immutableWhenSigned && previous && isSignedAndFinal(previous->data)) {
        return Error::conflict(fmt::format("\"{}\" is signed and {}, so it can no longer be edited. Start a new "
                                           "revision to change it.",
                                   previous->name, statusOf(previous->data)))
            .withReason("workspace.signed_record_immutable");
    }

    // A record with workflow actions changes its status, and the fields
    // its actions write, through those actions alone: they check what a
    // save cannot (hold points, the person's role in the move).
    if (kind && !kind->workflow.empty() && previous && ruled.data && ruled.data->is_object()) {
        const Json& storedData = previous->data;
        // A field the form leaves out is no change. Null and empty text are the same blank, so a
        // stored null and a sent "" do not differ.
        auto differs = [&](const std::string& field) {
            auto now = ruled.data->find(field);
            if (now == ruled.data->end())
                return false;
            const Json was = storedData.is_object() && storedData.contains(field) ? storedData[field] : Json(nullptr);
            auto blank = [](const Json& value) {
                return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
            };
            return *now != was && !(blank(*now) && blank(was));
        };
        // Status is checked first and named in the error; otherwise the first workflow field found
        // to differ is named.
        bool moved = differs("status");
        std::string field = "status";
        for (const auto& written : kind->workflowFields) {
            if (!moved && differs(written)) {
                moved = true;
                field = written;
            }
        }
        if (!moved) {
            // A form that leaves them out keeps the stored ones.
            std::vector<std::string> kept = kind->workflowFields;
            kept.push_back("status");
            for (const auto& name : kept) {
                if (!ruled.data->contains(name) && storedData.is_object() && storedData.contains(name))
                    (*ruled.data)[name] = storedData[name];
            }
        } else {
            std::vector<std::string> labels;
            // The hint lists the labels of the moves whose from-states include the stored status,
            // quoted, comma-joined and in parentheses; it is empty when no move starts there.
            for (const auto& move : kind->workflow) {
                if (std::find(move.from.begin(), move.from.end(), statusOf(storedData)) != move.from.end())
                    labels.push_back(fmt::format("\"{}\"", move.label));
            }
            return Error::invalidArgument(
                fmt::format("The {} of \"{}\" changes only through its actions{}.", field, previous->name,
                    labels.empty() ? std::string() : fmt::format(" ({})", fmt::join(labels, ", "))))
                .withReason("workflow.use_action")
                .withDetails(Json {{"field", field}, {"status", statusOf(storedData)}});
        }
    }

    // A record's number is given once: by the platform, or provisionally by
    // this writer until the platform stamps it, or typed on a new record.
    // Whether it is provisional is never the form's to say, and an edit
    // keeps a stored number (a form opened before the platform's number
    // arrived would otherwise put the placeholder back).
    if (kind && kind->numbering && !kind->numbering->topLevel && ruled.data && ruled.data->is_object()) {
        const auto& field = kind->numbering->field;
        auto storedNumber = textIn(stored, field.c_str());
        // On a new record, or one with no non-empty stored number, the form's flag is dropped and
        // an empty or non-string number is removed, so numberNew can give a new record a local
        // number. Otherwise the stored number replaces whatever the form sent.
        if (!previous || !storedNumber) {
            ruled.data->erase("numberProvisional");
            if (!textIn(ruled.data, field.c_str()))
                ruled.data->erase(field);
        } else {
            (*ruled.data)[field] = *storedNumber;
            // The stored provisional flag is copied; a missing stored flag removes the form's.
            if (stored->contains("numberProvisional"))
                (*ruled.data)["numberProvisional"] = (*stored)["numberProvisional"];
            else
                ruled.data->erase("numberProvisional");
        }
    }

    if (ruled.data && ruled.data->is_object()) {
        // The fields only an operation writes (signatures by signing, the
        // revision history by a new revision, ...): an edit keeps the stored ones.
        if (kind) {
            // Each operation field takes its stored value, or is removed when there is none, so a
            // create can never set one.
            for (const auto& field : kind->operationFields) {
                if (stored && stored->is_object() && stored->contains(field.field))
                    (*ruled.data)[field.field] = (*stored)[field.field];
                else
                    ruled.data->erase(field.field);
            }
        }
        if (!previous && config && config->defaults.is_object()) {
            // Defaults go underneath and form data on top; update overwrites, so a form value wins
            // over a default of the same key.
            Json merged = config->defaults;
            merged.update(*ruled.data);
            ruled.data = std::move(merged);
        }
    } else if (!previous && !ruled.data && config && !config->defaults.empty()) {
        // A new record sent with no data at all takes the defaults as its data.
        ruled.data = config->defaults;
    }

    if (config && config->deriveName) {
        // The derived name replaces the form's; it reads the ruled data, so defaults count too.
        if (auto name = derivedName(*config->deriveName, ruled.data, stored))
            ruled.name = *name;
    }
    return ruled;
}

Result<ModuleEntity> RecordWriter::edit(const SaveEntityInput& input, const std::optional<ModuleEntity>& existing)
{
    auto* repos = HALVERN_TRY(repositories());
    // When the caller has not given the stored record, it is loaded by entity id; a lookup error
    // ends the edit.
    std::optional<ModuleEntity> previous = existing;
    if (!previous && input.entityId)
        previous = HALVERN_TRY(repos->entities.get(input.entityType, database::EntityId(*input.entityId)));
    auto ruled = HALVERN_TRY(applyEditRules(input, previous));
    return writeIn(*repos, ruled, previous);
}

Result<ModuleEntity> RecordWriter::seed(const SaveEntityInput& input)
{
    // The demo check comes before the database is touched.
    if (!session().demo)
        return Error::permission("Sample records are written only in a demo session.").withReason("workspace.seed_not_demo");
    auto* repos = HALVERN_TRY(repositories());
    std::optional<ModuleEntity> previous;
    if (input.entityId)
        previous = HALVERN_TRY(repos->entities.get(input.entityType, database::EntityId(*input.entityId)));
    // A sample never overwrites: any stored record with the same id is a conflict.
    if (previous)
        return Error::conflict(fmt::format("The sample record \"{}\" is there already.", previous->name));
    // The rules run as for a new record.
    auto ruled = HALVERN_TRY(applyEditRules(input, std::nullopt));
    return writeIn(*repos, ruled, std::nullopt, true);
}

Result<ModuleEntity> RecordWriter::write(const SaveEntityInput& input, const std::optional<ModuleEntity>& existing)
{
    auto* repos = HALVERN_TRY(repositories());
    // No edit rules run here: the caller's data is written as given.
    return writeIn(*repos, input, existing);
}

Result<ModuleEntity> RecordWriter::writeIn(
    Repositories& repos, const SaveEntityInput& input, const std::optional<ModuleEntity>& existing, bool seeding)
{
    const auto* kind = m_kinds.find(input.entityType);
    // Kinds with their own table are refused like unknown ones.
    if (!kind || kind->ownTable)
        return Error::invalidArgument(fmt::format("\"{}\" is not a kind of module record.", input.entityType))
            .withReason("record.unknown_kind");
    if (input.name.empty())
        return Error::invalidArgument("A record needs a name.");
    if (input.data && !input.data->is_object())
        return Error::invalidArgument("A record's data must be an object.");

    std::optional<ModuleEntity> previous = existing;
    if (!previous && input.entityId)
        previous = HALVERN_TRY(repos.entities.get(input.entityType, database::EntityId(*input.entityId)));

    // The level is the input's, else the stored record's, else STANDARD.
    auto classification = HALVERN_TRY(parseLevel(input.classification.value_or(
        previous ? previous->classification : std::string(kStandardLevel))));
    HALVERN_TRY(assertCanWrite(classification));
    // A device may change only what it may hold: a record it could not
    // write at its stored level is not lowered to one it can.
    if (previous && previous->classification != policy::formatClassification(classification))
        HALVERN_TRY(assertCanWrite(HALVERN_TRY(parseLevel(previous->classification))));

    const auto now = m_clock.now().toString();
    ModuleEntity record;
    // The row id, organisation and creation stamps come from the stored record when there is one.
    // The input can change the project, parent, name and data, but not those.
    record.id = previous ? previous->id : uuidV4();
    record.entityType = kind->type;
    record.entityId = input.entityId ? *input.entityId : previous ? previous->entityId : uuidV4();
    record.organizationId = previous ? previous->organizationId : orgId();
    record.projectId = input.projectId ? input.projectId : previous ? previous->projectId : std::nullopt;
    record.parentId = input.parentId ? input.parentId : previous ? previous->parentId : std::nullopt;
    record.name = input.name;
    record.classification = std::string(policy::formatClassification(classification));
    record.syncVersion = previous ? previous->syncVersion : 1;
    // Scope refs are filled only in data the caller sent. With no data, an update keeps the stored
    // data and a create starts from an empty object.
    record.data = input.data ? withScopeRefs(*input.data) : previous ? previous->data : Json::object();
    record.createdAt = previous ? previous->createdAt : now;
    record.updatedAt = now;
    record.createdBy = previous ? previous->createdBy : actor();
    record.updatedBy = actor();
    // The archived and deleted flags are taken only from the stored record, which is why lifecycle
    // passes a flipped copy as the existing record.
    record.archived = previous ? previous->archived : false;
    record.deleted = previous ? previous->deleted : false;
    // Only a new record gets a local number. It is given before the rules run, so the rules see
    // the number.
    if (!previous)
        HALVERN_TRY(numberNew(repos, *kind, record));

    // The kind's rules, the same ones the platform holds every push to.
    {
        const Json after = record.toJson();
        const Json before = previous ? previous->toJson() : Json();
        // A sample is checked against a copy of its kind with no workflow moves or status rules,
        // and with no before state, so any status passes.
        if (seeding) {
            records::RecordKind sample = *kind;
            sample.workflow.clear();
            sample.statusRules.clear();
            HALVERN_TRY(records::checkWriteRules(sample, nullptr, after, session().permissions));
        } else {
            // An update is checked as a move from the before state to the after state.
            HALVERN_TRY(records::checkWriteRules(*kind, previous ? &before : nullptr, after, session().permissions));
        }
    }

    // An error from any step below returns before finish, so the scope is never committed for a
    // half-done change.
    auto scope = HALVERN_TRY(repos.transaction());
    auto stored = HALVERN_TRY(repos.entities.upsertLocal(writeKey(), record));
    // The returned record and the queued payload carry the version the
    // change was based on; the stored row has moved on by one.
    record.updatedAt = stored.updatedAt;
    sync::EnqueueInput change;
    change.recordType = kind->syncType;
    change.recordId = record.entityId;
    // A record with no stored row is a Create, even when the caller supplied its entity id.
    change.operation = previous ? sync::SyncOperation::Update : sync::SyncOperation::Create;
    change.version = record.syncVersion;
    change.userId = actor();
    change.payload = record.toJson();
    HALVERN_TRY(m_queue.enqueueIn(repos, change));
    // The action name is built from the sync type, for example entity.<syncType>.created.
    auditIn(repos, fmt::format("entity.{}.{}", kind->syncType, previous ? "updated" : "created"),
        {actor(), kind->syncType, record.entityId,
            Json {{"projectId", textOrNull(record.projectId)}, {"name", record.name}}});
    // Inside a batch this commits a savepoint; the sync engine is woken only when the batch itself
    // commits.
    HALVERN_TRY(finish(scope));
    return record;
}

Result<void> RecordWriter::numberNew(Repositories& repos, const records::RecordKind& kind, ModuleEntity& record) const
{
    // Kinds without numbering, or numbered at the top level, are left alone.
    if (!kind.numbering || kind.numbering->topLevel)
        return {};
    const auto& scheme = *kind.numbering;
    if (!record.data.is_object())
        record.data = Json::object();
    // A non-empty number already in the data is kept.
    if (textIn(record.data, scheme.field.c_str()))
        return {};
    // The kind's visible records in the record's project (all of them
    // without one), as the workspace lists them, plus this one.
    database::EntityFilter filter;
    filter.entityType = kind.type;
    if (record.projectId)
        filter.projectId = database::ColumnMatch::equals(*record.projectId);
    filter.classifications = storableClassifications();
    auto count = HALVERN_TRY(repos.entities.count(filter));
    // With 4 visible records and localDigits 3, the digits are "005" and the field reads
    // "<prefix>-005"; a count of 1234 gives "1235", never cut to the width.
    auto digits = std::to_string(count + 1);
    if (static_cast<int>(digits.size()) < scheme.localDigits)
        digits.insert(0, static_cast<std::size_t>(scheme.localDigits) - digits.size(), '0');
    record.data[scheme.field] = fmt::format("{}-{}", scheme.prefix, digits);
    // A demo session's records never reach the platform, so its numbers are
    // as final as they will ever be.
    record.data["numberProvisional"] = !session().demo;
    return {};
}

Result<ModuleEntity> RecordWriter::lifecycle(const ModuleEntity& entity, LifecycleAction action)
{
    // The stored level is gated before any flag changes.
    HALVERN_TRY(assertCanWrite(HALVERN_TRY(parseLevel(entity.classification))));
    ModuleEntity flipped = entity;
    switch (action) {
    case LifecycleAction::Archive: flipped.archived = true; break;
    case LifecycleAction::Restore: flipped.archived = false; break;
    case LifecycleAction::Delete: flipped.deleted = true; break;
    case LifecycleAction::RestoreDeleted: flipped.deleted = false; break;
    }
    SaveEntityInput input {entity.entityType, entity.entityId, entity.projectId, entity.parentId, entity.name,
        entity.classification, entity.data};

    auto batch = HALVERN_TRY(begin());
    // The flipped copy is passed as the existing record because writeIn takes archived and deleted
    // only from there; the data stays as stored. Inside the batch, writeIn's own audit entry and
    // this action's entry commit together with the write.
    auto saved = HALVERN_TRY(writeIn(batch.repositories(), input, flipped));
    auditIn(batch.repositories(), fmt::format("entity.{}.{}", lowerType(entity.entityType), LIFECYCLE_ACTIONS.key(action)),
        {actor(), lowerType(entity.entityType), entity.entityId, Json {{"projectId", textOrNull(entity.projectId)}}});
    HALVERN_TRY(batch.commit());
    return saved;
}

Result<ModuleEntity> RecordWriter::transition(
    const ModuleEntity& entity, const std::string& action, const std::string& to, const Json& extraData)
{
    // Non-object data starts over as an empty object.
    Json data = entity.data.is_object() ? entity.data : Json::object();
    data["status"] = to;
    // Extra fields are set after status and replace any key of the same name.
    if (extraData.is_object()) {
        for (const auto& [key, value] : extraData.items())
            data[key] = value;
    }
    SaveEntityInput input {entity.entityType, entity.entityId, entity.projectId, entity.parentId, entity.name,
        entity.classification, std::move(data)};

    auto batch = HALVERN_TRY(begin());
    // The entity is passed as the existing record, so identity and flags carry over and the rules
    // see the move from its stored state.
    auto saved = HALVERN_TRY(writeIn(batch.repositories(), input, entity));
    auditIn(batch.repositories(), fmt::format("entity.{}.{}", lowerType(entity.entityType), action),
        {actor(), lowerType(entity.entityType), entity.entityId,
            Json {{"projectId", textOrNull(entity.projectId)}, {"to", to}}});
    HALVERN_TRY(batch.commit());
    return saved;
}

// --- projects ---------------------------------------------------------------------

Result<Project> RecordWriter::saveProject(const Json& fields, const std::optional<Project>& existing)
{
    // A non-object is refused before the database is touched.
    if (!fields.is_object())
        return Error::invalidArgument("A project's fields must be an object.");
    auto* repos = HALVERN_TRY(repositories());
    std::optional<Project> previous = existing;
    // Without a given project, a string id in fields loads the stored one; no id, or an id that is
    // not a string, means a new project.
    if (!previous && fields.contains("id") && fields["id"].is_string())
        previous = HALVERN_TRY(repos->projects.get(fields["id"].get<std::string>()));

    // The classification text comes from fields, else the stored project, else STANDARD. It is
    // compared as text with the stored one for the second gate.
    std::string classificationText = fields.contains("classification") && fields["classification"].is_string()
        ? fields["classification"].get<std::string>()
        : previous ? previous->classification : std::string(kStandardLevel);
    auto classification = HALVERN_TRY(parseLevel(classificationText));
    HALVERN_TRY(assertCanWrite(classification));
    if (previous && previous->classification != classificationText)
        HALVERN_TRY(assertCanWrite(HALVERN_TRY(parseLevel(previous->classification))));

    // Fresh defaults go first, then the stored project, then fields, each overwriting the one
    // before. So an edit keeps the stored id and version, and a new project gets a new id and
    // version 1 unless fields set them.
    Json record {{"id", uuidV4()}, {"orgId", orgId()}, {"status", "preconstruction"}, {"version", 1},
        {"updatedAt", m_clock.now().toString()}};
    if (previous)
        record.update(previous->toJson());
    record.update(fields);
    record["classification"] = classificationText;
    // A merged record that does not form a valid Project is refused with its parse error's
    // message.
    auto project = Project::fromJson(record);
    if (!project)
        return Error::invalidArgument(project.error().message);

    // The project kind must be in the catalogue; without it, no project can be saved.
    const auto* kind = HALVERN_TRY(m_kinds.require(entityTypeKey(EntityType::Project)));
    {
        const Json before = previous ? previous->toJson() : Json();
        HALVERN_TRY(records::checkWriteRules(*kind, previous ? &before : nullptr, project->toJson(), session().permissions));
    }

    auto batch = HALVERN_TRY(begin());
    auto& scoped = batch.repositories();
    auto stored = HALVERN_TRY(scoped.projects.upsertLocal(writeKey(), *project));
    sync::EnqueueInput change;
    change.recordType = kind->syncType;
    change.recordId = stored.id;
    change.operation = previous ? sync::SyncOperation::Update : sync::SyncOperation::Create;
    // The version queued is the one the project was built with, while the payload is the stored
    // row as returned by the upsert.
    change.version = project->version;
    change.userId = actor();
    change.payload = stored.toJson();
    HALVERN_TRY(m_queue.enqueueIn(scoped, change));
    auditIn(scoped, previous ? "project.updated" : "project.created",
        {actor(), kind->syncType, stored.id, Json {{"name", stored.name}, {"status", stored.status}}});
    // The upsert, the queued change and the audit entry commit together or not at all.
    HALVERN_TRY(batch.commit());
    return stored;
}

} // namespace halvern::workspace
