#include "workspace/WorkspaceService.h"

#include "audit/Audit.h"
#include "base/Uuid.h"
#include "logging/Logger.h"
#include "offline/OfflinePolicy.h"
#include "sync/ChangeQueue.h"
#include "workspace/WorkspaceSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace halvern::workspace {

using database::ModuleEntity;
using database::Project;
using database::Repositories;

namespace {

constexpr std::string_view kStandard = "STANDARD";

using detail::auditIn;
using detail::textOrNull;

double round2(double value) { return std::round(value * 100.0) / 100.0; }

Result<policy::DataClassification> parseLevel(std::string_view text)
{
    auto level = policy::parseClassification(text);
    if (!level)
        return Error::invalidArgument(fmt::format("\"{}\" is not a data classification.", text));
    return *level;
}

std::string protectedTypeName(std::string_view type)
{
    auto name = lowerType(type);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

} // namespace

WorkspaceService::WorkspaceService(
    RepositoriesSource repositories, sync::ChangeQueue& queue, const Clock& clock, SessionSource session)
    : m_repositories(std::move(repositories))
    , m_queue(queue)
    , m_clock(clock)
    , m_session(std::move(session))
{
}

Result<Repositories*> WorkspaceService::repos()
{
    auto repositories = HALVERN_TRY(m_repositories());
    if (!repositories)
        return Error::failed("The local database is not available.");
    return repositories;
}

// --- policy -----------------------------------------------------------------------

namespace {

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

} // namespace

bool WorkspaceService::mayStoreLocally(policy::DataClassification classification) const
{
    auto current = session();
    return offline::evaluateOfflinePolicy(policyContext(current, classification)).allowed
        && policy::classificationAllowsDevice(classification, current.deviceTrust);
}

bool WorkspaceService::mayStoreLocally(std::string_view classification) const
{
    auto level = policy::parseClassification(classification);
    return level && mayStoreLocally(*level);
}

Result<void> WorkspaceService::assertCanWrite(policy::DataClassification classification) const
{
    auto decision = offline::evaluateOfflineWrite(policyContext(session(), classification));
    if (!decision.allowed)
        return policy::PolicyError {decision}.toError();
    return {};
}

std::string WorkspaceService::orgId() const
{
    auto current = session();
    return current.tenantId && !current.tenantId->empty() ? *current.tenantId : std::string("local");
}

std::optional<std::string> WorkspaceService::actor() const { return session().userId; }

std::vector<std::string> WorkspaceService::storableClassifications() const
{
    std::vector<std::string> levels;
    for (auto level : policy::DATA_CLASSIFICATIONS) {
        if (mayStoreLocally(level))
            levels.emplace_back(policy::formatClassification(level));
    }
    return levels;
}

Result<void> WorkspaceService::finish(database::Database::Transaction& scope)
{
    const bool outermost = scope.level() == 1;
    HALVERN_TRY(scope.commit());
    if (outermost && m_queue.syncAllowed())
        m_queue.changed();
    return {};
}

// --- entity reads -----------------------------------------------------------------

Result<database::Page<ModuleEntity>> WorkspaceService::listEntities(
    database::EntityFilter filter, const database::PageRequest& page)
{
    auto* repositories = HALVERN_TRY(repos());
    // The device's limits go into the query, so that a page holds `limit`
    // rows this device may show.
    auto allowed = storableClassifications();
    if (filter.classifications) {
        std::vector<std::string> both;
        for (const auto& level : *filter.classifications) {
            if (std::find(allowed.begin(), allowed.end(), level) != allowed.end())
                both.push_back(level);
        }
        allowed = std::move(both);
    }
    filter.classifications = std::move(allowed);
    return repositories->entities.list(filter, page);
}

Result<std::optional<ModuleEntity>> WorkspaceService::getEntity(const std::string& type, const std::string& entityId)
{
    auto* repositories = HALVERN_TRY(repos());
    auto row = HALVERN_TRY(repositories->entities.get(type, database::EntityId(entityId)));
    if (!row || !mayStoreLocally(row->classification))
        return std::optional<ModuleEntity> {};
    return row;
}

Result<database::Page<ModuleEntity>> WorkspaceService::listDeletedEntities(const database::PageRequest& page)
{
    database::EntityFilter filter;
    filter.includeDeleted = true;
    filter.onlyDeleted = true;
    return listEntities(std::move(filter), page);
}

Result<database::Page<Project>> WorkspaceService::listDeletedProjects(const database::PageRequest& page)
{
    auto* repositories = HALVERN_TRY(repos());
    database::ProjectFilter filter;
    filter.includeDeleted = database::DeletedRows::Only;
    return repositories->projects.list(filter, page);
}

// --- entity writes ----------------------------------------------------------------

Json WorkspaceService::withScopeRefs(Json data)
{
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
        if (current != data.end() && !current->is_null())
            continue;
        auto shown = data.find(display);
        if (shown == data.end() || !shown->is_string())
            continue;
        const auto& text = shown->get_ref<const std::string&>();
        if (!text.empty() && text.find(' ') == std::string::npos)
            data[canonical] = text;
    }
    return data;
}

Result<ModuleEntity> WorkspaceService::saveEntity(const SaveEntityInput& input, const std::optional<ModuleEntity>& existing)
{
    auto* repositories = HALVERN_TRY(repos());
    std::optional<ModuleEntity> previous = existing;
    if (!previous && input.entityId)
        previous = HALVERN_TRY(repositories->entities.get(input.entityType, database::EntityId(*input.entityId)));
    // The catalogue's rules apply to the edits of the page and the modules,
    // not to the core's own moves (transitions, signing, lifecycle).
    auto ruled = HALVERN_TRY(applyCatalogueRules(input, previous));
    return saveIn(*repositories, ruled, previous);
}

Result<ModuleEntity> WorkspaceService::saveIn(
    Repositories& repos, const SaveEntityInput& input, const std::optional<ModuleEntity>& existing)
{
    auto type = parseEntityType(input.entityType);
    if (!type || *type == EntityType::Project)
        return Error::invalidArgument(fmt::format("\"{}\" is not a kind of module record.", input.entityType));
    if (input.name.empty())
        return Error::invalidArgument("A record needs a name.");
    if (input.data && !input.data->is_object())
        return Error::invalidArgument("A record's data must be an object.");

    std::optional<ModuleEntity> previous = existing;
    if (!previous && input.entityId)
        previous = HALVERN_TRY(repos.entities.get(input.entityType, database::EntityId(*input.entityId)));

    auto classification = HALVERN_TRY(parseLevel(input.classification.value_or(
        previous ? previous->classification : std::string(kStandard))));
    HALVERN_TRY(assertCanWrite(classification));
    // A device may change only what it may hold: a record it could not
    // write at its stored level is not lowered to one it can.
    if (previous && previous->classification != policy::formatClassification(classification))
        HALVERN_TRY(assertCanWrite(HALVERN_TRY(parseLevel(previous->classification))));

    const auto now = m_clock.now().toString();
    ModuleEntity record;
    record.id = previous ? previous->id : uuidV4();
    record.entityType = input.entityType;
    record.entityId = input.entityId ? *input.entityId : previous ? previous->entityId : uuidV4();
    record.organizationId = previous ? previous->organizationId : orgId();
    record.projectId = input.projectId ? input.projectId : previous ? previous->projectId : std::nullopt;
    record.parentId = input.parentId ? input.parentId : previous ? previous->parentId : std::nullopt;
    record.name = input.name;
    record.classification = std::string(policy::formatClassification(classification));
    record.syncVersion = previous ? previous->syncVersion : 1;
    record.data = input.data ? withScopeRefs(*input.data) : previous ? previous->data : Json::object();
    record.createdAt = previous ? previous->createdAt : now;
    record.updatedAt = now;
    record.createdBy = previous ? previous->createdBy : actor();
    record.updatedBy = actor();
    record.archived = previous ? previous->archived : false;
    record.deleted = previous ? previous->deleted : false;

    auto scope = HALVERN_TRY(repos.transaction());
    auto stored = HALVERN_TRY(repos.entities.upsertLocal(writeKey(), record));
    // The returned record and the queued payload carry the version the
    // change was based on; the stored row has moved on by one.
    record.updatedAt = stored.updatedAt;
    sync::EnqueueInput change;
    change.recordType = lowerType(record.entityType);
    change.recordId = record.entityId;
    change.operation = previous ? sync::SyncOperation::Update : sync::SyncOperation::Create;
    change.version = record.syncVersion;
    change.userId = actor();
    change.payload = record.toJson();
    HALVERN_TRY(m_queue.enqueueIn(repos, change));
    auditIn(repos, fmt::format("entity.{}.{}", lowerType(record.entityType), previous ? "updated" : "created"),
        {actor(), lowerType(record.entityType), record.entityId,
            Json {{"projectId", textOrNull(record.projectId)}, {"name", record.name}}});
    HALVERN_TRY(finish(scope));
    return record;
}

Result<ModuleEntity> WorkspaceService::lifecycleEntity(const ModuleEntity& entity, LifecycleAction action)
{
    auto* repositories = HALVERN_TRY(repos());
    return lifecycleIn(*repositories, entity, action);
}

Result<ModuleEntity> WorkspaceService::lifecycleIn(Repositories& repos, const ModuleEntity& entity, LifecycleAction action)
{
    HALVERN_TRY(assertCanWrite(HALVERN_TRY(parseLevel(entity.classification))));
    ModuleEntity flipped = entity;
    switch (action) {
    case LifecycleAction::Archive: flipped.archived = true; break;
    case LifecycleAction::Restore: flipped.archived = false; break;
    case LifecycleAction::Delete: flipped.deleted = true; break;
    case LifecycleAction::RestoreDeleted: flipped.deleted = false; break;
    }
    SaveEntityInput input;
    input.entityType = entity.entityType;
    input.entityId = entity.entityId;
    input.name = entity.name;
    input.classification = entity.classification;
    input.data = entity.data;
    input.projectId = entity.projectId;
    input.parentId = entity.parentId;

    auto scope = HALVERN_TRY(repos.transaction());
    auto saved = HALVERN_TRY(saveIn(repos, input, flipped));
    auditIn(repos, fmt::format("entity.{}.{}", lowerType(entity.entityType), LIFECYCLE_ACTIONS.key(action)),
        {actor(), lowerType(entity.entityType), entity.entityId, Json {{"projectId", textOrNull(entity.projectId)}}});
    HALVERN_TRY(finish(scope));
    return saved;
}

Result<ModuleEntity> WorkspaceService::transitionEntity(
    const ModuleEntity& entity, const std::string& action, const std::string& to, const Json& extraData)
{
    auto* repositories = HALVERN_TRY(repos());
    return transitionIn(*repositories, entity, action, to, extraData);
}

Result<ModuleEntity> WorkspaceService::transitionIn(Repositories& repos, const ModuleEntity& entity,
    const std::string& action, const std::string& to, const Json& extraData)
{
    Json data = entity.data.is_object() ? entity.data : Json::object();
    data["status"] = to;
    if (extraData.is_object()) {
        for (const auto& [key, value] : extraData.items())
            data[key] = value;
    }
    SaveEntityInput input;
    input.entityType = entity.entityType;
    input.entityId = entity.entityId;
    input.name = entity.name;
    input.classification = entity.classification;
    input.data = std::move(data);
    input.projectId = entity.projectId;
    input.parentId = entity.parentId;

    auto scope = HALVERN_TRY(repos.transaction());
    auto saved = HALVERN_TRY(saveIn(repos, input, entity));
    auditIn(repos, fmt::format("entity.{}.{}", lowerType(entity.entityType), action),
        {actor(), lowerType(entity.entityType), entity.entityId,
            Json {{"projectId", textOrNull(entity.projectId)}, {"to", to}}});
    HALVERN_TRY(finish(scope));
    return saved;
}

Result<ModuleEntity> WorkspaceService::clockIn(std::optional<std::string> projectId)
{
    auto current = session();
    const auto now = m_clock.now().toString();
    const auto date = now.substr(0, 10);
    const bool named = current.userName && !current.userName->empty();
    std::string employee = named ? *current.userName : current.userId ? *current.userId : std::string("unknown");

    SaveEntityInput input;
    input.entityType = std::string(entityTypeKey(EntityType::Timesheet));
    input.classification = std::string(kStandard);
    input.projectId = std::move(projectId);
    input.name = (named ? *current.userName : std::string("Worker")) + " \xE2\x80\x94 " + date;
    input.data = Json {{"date", date}, {"employee", employee}, {"startTime", now}, {"finishTime", nullptr},
        {"breakMinutes", 0}, {"totalHours", 0}, {"overtimeHours", 0}, {"status", "draft"}, {"clockedIn", true}};
    return saveEntity(input);
}

Result<std::optional<ModuleEntity>> WorkspaceService::clockOut()
{
    auto current = session();
    database::EntityFilter filter;
    filter.entityType = std::string(entityTypeKey(EntityType::Timesheet));
    auto sheets = HALVERN_TRY(database::readAllPages<ModuleEntity>(
        [&](const database::PageRequest& page) { return listEntities(filter, page); }));
    auto isMine = [&current](const Json& employee) {
        if (!employee.is_string())
            return false;
        const auto& text = employee.get_ref<const std::string&>();
        return (current.userName && text == *current.userName) || (current.userId && text == *current.userId);
    };
    const ModuleEntity* open = nullptr;
    for (const auto& sheet : sheets) {
        const auto& data = sheet.data;
        if (!data.is_object() || data.value("clockedIn", Json(false)) != Json(true))
            continue;
        auto finish = data.find("finishTime");
        if (finish != data.end() && !finish->is_null() && !(finish->is_string() && finish->get<std::string>().empty()))
            continue;
        if (!isMine(data.value("employee", Json(nullptr))))
            continue;
        open = &sheet;
        break;
    }
    if (!open)
        return std::optional<ModuleEntity> {};

    const auto now = m_clock.now();
    auto start = open->data.contains("startTime") && open->data["startTime"].is_string()
        ? Timestamp::parse(open->data["startTime"].get<std::string>())
        : std::nullopt;
    double breakMinutes = open->data.contains("breakMinutes") && open->data["breakMinutes"].is_number()
        ? open->data["breakMinutes"].get<double>()
        : 0.0;
    double elapsed = start ? static_cast<double>(now.epochMillis() - start->epochMillis()) / 3'600'000.0 : 0.0;
    double hours = std::max(0.0, elapsed - breakMinutes / 60.0);
    Json extra {{"finishTime", now.toString()}, {"clockedIn", false}, {"totalHours", round2(hours)},
        {"overtimeHours", std::max(0.0, round2(hours - 8.0))}};
    return std::optional<ModuleEntity> {HALVERN_TRY(transitionEntity(*open, "clock_out", "draft", extra))};
}

Result<ModuleEntity> WorkspaceService::checkOutDocument(const ModuleEntity& doc)
{
    Json data = doc.data.is_object() ? doc.data : Json::object();
    data["checkedOutBy"] = textOrNull(actor());
    data["checkedOutAt"] = m_clock.now().toString();
    SaveEntityInput input {doc.entityType, doc.entityId, doc.projectId, doc.parentId, doc.name, doc.classification,
        std::move(data)};
    return saveEntity(input, doc);
}

Result<ModuleEntity> WorkspaceService::checkInDocument(const ModuleEntity& doc, std::optional<std::string> note)
{
    Json data = doc.data.is_object() ? doc.data : Json::object();
    Json history = data.contains("versionHistory") && data["versionHistory"].is_array() ? data["versionHistory"]
                                                                                        : Json::array();
    auto field = [&data](const char* key) { return data.contains(key) ? data[key] : Json(nullptr); };
    Json version = data.contains("version") && data["version"].is_number() ? data["version"] : Json(1);
    const auto now = m_clock.now().toString();
    Json by = data.contains("checkedOutBy") && !data["checkedOutBy"].is_null() ? data["checkedOutBy"]
                                                                                : textOrNull(actor());
    history.push_back(Json {{"version", version}, {"assetId", field("assetId")}, {"filename", field("filename")},
        {"mimeType", field("mimeType")}, {"size", field("size")}, {"checkedInAt", now}, {"uploadedAt", now},
        {"by", by}, {"uploadedBy", by}, {"note", textOrNull(note)}});
    data["version"] = version.is_number_integer() ? Json(version.get<std::int64_t>() + 1)
                                                  : Json(version.get<double>() + 1);
    data["checkedOutBy"] = nullptr;
    data["checkedOutAt"] = nullptr;
    data["versionHistory"] = std::move(history);
    SaveEntityInput input {doc.entityType, doc.entityId, doc.projectId, doc.parentId, doc.name, doc.classification,
        std::move(data)};
    return saveEntity(input, doc);
}

// --- projects ---------------------------------------------------------------------

Result<Project> WorkspaceService::saveProject(const Json& fields, const std::optional<Project>& existing)
{
    auto* repositories = HALVERN_TRY(repos());
    auto scope = HALVERN_TRY(repositories->transaction());
    auto saved = HALVERN_TRY(saveProjectIn(*repositories, fields, existing));
    HALVERN_TRY(finish(scope));
    return saved;
}

Result<Project> WorkspaceService::saveProjectIn(
    Repositories& repos, const Json& fields, const std::optional<Project>& existing)
{
    if (!fields.is_object())
        return Error::invalidArgument("A project's fields must be an object.");
    std::optional<Project> previous = existing;
    if (!previous && fields.contains("id") && fields["id"].is_string())
        previous = HALVERN_TRY(repos.projects.get(fields["id"].get<std::string>()));

    std::string classificationText = fields.contains("classification") && fields["classification"].is_string()
        ? fields["classification"].get<std::string>()
        : previous ? previous->classification : std::string(kStandard);
    auto classification = HALVERN_TRY(parseLevel(classificationText));
    HALVERN_TRY(assertCanWrite(classification));
    if (previous && previous->classification != classificationText)
        HALVERN_TRY(assertCanWrite(HALVERN_TRY(parseLevel(previous->classification))));

    Json record {{"id", uuidV4()}, {"orgId", orgId()}, {"status", "preconstruction"}, {"version", 1},
        {"updatedAt", m_clock.now().toString()}};
    if (previous)
        record.update(previous->toJson());
    record.update(fields);
    record["classification"] = classificationText;
    auto project = Project::fromJson(record);
    if (!project)
        return Error::invalidArgument(project.error().message);

    auto scope = HALVERN_TRY(repos.transaction());
    auto stored = HALVERN_TRY(repos.projects.upsertLocal(writeKey(), *project));
    sync::EnqueueInput change;
    change.recordType = "project";
    change.recordId = stored.id;
    change.operation = previous ? sync::SyncOperation::Update : sync::SyncOperation::Create;
    change.version = project->version;
    change.userId = actor();
    change.payload = stored.toJson();
    HALVERN_TRY(m_queue.enqueueIn(repos, change));
    auditIn(repos, previous ? "project.updated" : "project.created",
        {actor(), std::string("project"), stored.id, Json {{"name", stored.name}, {"status", stored.status}}});
    if (!previous)
        HALVERN_TRY(createDefaultFoldersIn(repos, stored.id));
    HALVERN_TRY(finish(scope));
    return stored;
}

Result<void> WorkspaceService::createDefaultFolders(const std::string& projectId)
{
    auto* repositories = HALVERN_TRY(repos());
    auto scope = HALVERN_TRY(repositories->transaction());
    HALVERN_TRY(createDefaultFoldersIn(*repositories, projectId));
    return finish(scope);
}

Result<void> WorkspaceService::createDefaultFoldersIn(Repositories& repos, const std::string& projectId)
{
    database::EntityFilter filter;
    filter.entityType = std::string(entityTypeKey(EntityType::Folder));
    filter.projectId = database::ColumnMatch::equals(projectId);
    auto existing = HALVERN_TRY(repos.entities.list(filter, database::PageRequest::first(1)));
    if (!existing.items.empty())
        return {};
    for (auto name : DEFAULT_PROJECT_FOLDERS) {
        SaveEntityInput input;
        input.entityType = std::string(entityTypeKey(EntityType::Folder));
        input.projectId = projectId;
        input.name = std::string(name);
        input.classification = std::string(kStandard);
        input.data = Json {{"system", true}};
        HALVERN_TRY(saveIn(repos, input, std::nullopt));
    }
    return {};
}

Result<Project> WorkspaceService::setProjectArchived(const Project& project, bool archived)
{
    auto* repositories = HALVERN_TRY(repos());
    auto scope = HALVERN_TRY(repositories->transaction());
    auto saved = HALVERN_TRY(saveProjectIn(*repositories, Json {{"archived", archived}}, project));
    auditIn(*repositories, archived ? "project.archived" : "project.restored",
        {actor(), std::string("project"), project.id, Json {{"name", saved.name}}});
    HALVERN_TRY(finish(scope));
    return saved;
}

Result<Project> WorkspaceService::deleteProject(const Project& project)
{
    auto* repositories = HALVERN_TRY(repos());
    database::EntityFilter filter;
    filter.projectId = database::ColumnMatch::equals(project.id);
    auto contents = HALVERN_TRY(database::readAllPages<ModuleEntity>(
        [&](const database::PageRequest& page) { return repositories->entities.list(filter, page); }));

    std::int64_t protectedCount = 0;
    std::vector<std::string> protectedTypes;
    for (const auto& entity : contents) {
        if (protectionFor(entity.entityType) != DeletionProtection::Block)
            continue;
        ++protectedCount;
        auto name = protectedTypeName(entity.entityType);
        if (std::find(protectedTypes.begin(), protectedTypes.end(), name) == protectedTypes.end())
            protectedTypes.push_back(std::move(name));
    }
    if (protectedCount > 0) {
        std::string types;
        for (const auto& name : protectedTypes)
            types += (types.empty() ? "" : ", ") + name;
        return Error::conflict(fmt::format(
            "Cannot delete \xE2\x80\x94 {} protected artifact(s) present ({}). Remove or void them first.",
            protectedCount, types));
    }

    // The cascade and the project's own change are one transaction: a
    // failure part-way leaves every record as it was.
    std::int64_t applied = 0;
    auto attempt = [&]() -> Result<Project> {
        auto scope = HALVERN_TRY(repositories->transaction());
        for (const auto& entity : contents) {
            HALVERN_TRY(lifecycleIn(*repositories, entity, LifecycleAction::Delete));
            ++applied;
        }
        auto saved = HALVERN_TRY(saveProjectIn(*repositories, Json {{"deletedAt", m_clock.now().toString()}}, project));
        auditIn(*repositories, "project.deleted",
            {actor(), std::string("project"), project.id, Json {{"name", project.name}, {"cascaded", applied}}});
        HALVERN_TRY(finish(scope));
        return saved;
    };
    auto result = attempt();
    if (!result) {
        audit::audit(repositories, "project.delete_failed",
            {actor(), std::string("project"), project.id,
                Json {{"name", project.name}, {"error", result.error().message}, {"rolledBack", applied},
                    {"revertFailures", Json::array()}}});
    }
    return result;
}

Result<Project> WorkspaceService::restoreProject(const Project& project)
{
    auto* repositories = HALVERN_TRY(repos());
    auto scope = HALVERN_TRY(repositories->transaction());
    auto saved = HALVERN_TRY(saveProjectIn(*repositories, Json {{"deletedAt", nullptr}}, project));
    auditIn(*repositories, "project.restored", {actor(), std::string("project"), project.id, Json {{"name", project.name}}});
    HALVERN_TRY(finish(scope));
    return saved;
}

Result<DeletionAssessment> WorkspaceService::assessProjectDeletion(const std::string& projectId)
{
    database::EntityFilter filter;
    filter.projectId = database::ColumnMatch::equals(projectId);
    auto rows = HALVERN_TRY(database::readAllPages<ModuleEntity>(
        [&](const database::PageRequest& page) { return listEntities(filter, page); }));
    std::vector<TypeCount> counts;
    for (const auto& row : rows) {
        auto found = std::find_if(counts.begin(), counts.end(), [&row](const TypeCount& c) { return c.type == row.entityType; });
        if (found == counts.end())
            counts.push_back({row.entityType, 1});
        else
            ++found->count;
    }
    DeletionAssessment assessment;
    for (auto& count : counts)
        (protectionFor(count.type) == DeletionProtection::Block ? assessment.blockers : assessment.dependents)
            .push_back(std::move(count));
    auto largestFirst = [](const TypeCount& a, const TypeCount& b) { return a.count > b.count; };
    std::stable_sort(assessment.blockers.begin(), assessment.blockers.end(), largestFirst);
    std::stable_sort(assessment.dependents.begin(), assessment.dependents.end(), largestFirst);
    assessment.canDelete = assessment.blockers.empty();
    return assessment;
}

// --- search and activity ----------------------------------------------------------

Result<std::vector<SearchHit>> WorkspaceService::searchAll(const std::string& q, const SearchOptions& options)
{
    auto* repositories = HALVERN_TRY(repos());
    const std::int64_t limit = std::clamp<std::int64_t>(options.limit, 1, database::PageRequest::kMaxLimit);
    const std::string project(entityTypeKey(EntityType::Project));
    auto wanted = [&options](const std::string& type) {
        return options.types.empty() || std::find(options.types.begin(), options.types.end(), type) != options.types.end();
    };
    std::vector<SearchHit> hits;

    if (wanted(project)) {
        database::ProjectFilter filter;
        filter.search = q;
        // Projects the device may not hold are few; reading a few more than
        // asked for keeps the answer full after they are left out.
        auto page = HALVERN_TRY(repositories->projects.list(filter, database::PageRequest::first(limit)));
        for (const auto& row : page.items) {
            const auto& level = row.classification.empty() ? std::string(kStandard) : row.classification;
            if (!mayStoreLocally(level) || (options.classification && level != *options.classification))
                continue;
            hits.push_back({project, row.id, row.name, row.clientName, row.id, level, row.updatedAt});
        }
    }

    database::EntityFilter filter;
    filter.search = q;
    if (!options.types.empty()) {
        std::vector<std::string> types;
        for (const auto& type : options.types) {
            if (type != project)
                types.push_back(type);
        }
        filter.entityTypes = std::move(types);
    }
    if (options.classification)
        filter.classifications = std::vector<std::string> {*options.classification};
    auto entities = HALVERN_TRY(listEntities(filter, database::PageRequest::first(limit)));
    for (const auto& row : entities.items) {
        std::optional<std::string> subtitle;
        for (const char* key : {"summary", "description", "category"}) {
            if (row.data.is_object() && row.data.contains(key) && row.data[key].is_string()) {
                subtitle = row.data[key].get<std::string>();
                break;
            }
        }
        hits.push_back({row.entityType, row.id, row.name, subtitle.value_or(std::string()), row.projectId,
            row.classification, row.updatedAt});
    }

    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.updatedAt > b.updatedAt; });
    if (static_cast<std::int64_t>(hits.size()) > limit)
        hits.resize(static_cast<std::size_t>(limit));
    return hits;
}

Result<std::vector<database::AuditEvent>> WorkspaceService::activityForProject(
    const std::string& projectId, std::int64_t limit)
{
    auto* repositories = HALVERN_TRY(repos());
    limit = std::clamp<std::int64_t>(limit, 1, database::PageRequest::kMaxLimit);
    auto page = HALVERN_TRY(repositories->audit.listForProject(projectId, database::PageRequest::first(limit)));
    return std::move(page.items);
}

} // namespace halvern::workspace
