/*
 * Runs the project lifecycle over the RecordWriter: reading a project this device may store,
 * saving it with its number and default folders, archiving, deleting with a cascade, restoring,
 * and assessing a deletion beforehand. Each change opens a batch with m_writer.begin and commits
 * only at the end, so an error returned through HALVERN_TRY leaves it uncommitted. Guards added
 * through addDeletionGuard are consulted by remove, which stops at the first refusal, and by
 * assessDeletion, which collects every refusal.
 */
#include "projects/ProjectService.h"

#include "audit/Audit.h"
#include "projects/Numbering.h"
#include "workspace/RecordWriter.h"
#include "workspace/WorkspaceService.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::projects {

using database::ModuleEntity;
using database::Project;
using workspace::DeletionAssessment;
using workspace::DeletionProtection;
using workspace::TypeCount;

namespace {

constexpr std::string_view kStandard = "STANDARD";


} // namespace

ProjectService::ProjectService(workspace::RecordWriter& writer, workspace::WorkspaceService& workspace)
    : m_writer(writer)
    , m_workspace(workspace)
{
}

void ProjectService::addDeletionGuard(DeletionGuard guard) { m_guards.push_back(std::move(guard)); }

// Deleted projects are still returned; only a missing project or a classification this device may
// not store gives an empty optional.
Result<std::optional<Project>> ProjectService::get(const std::string& projectId)
{
    auto* repositories = HALVERN_TRY(m_writer.repositories());
    auto found = HALVERN_TRY(repositories->projects.get(projectId));
    if (!found || !m_writer.mayStoreLocally(found->classification))
        return std::optional<Project> {};
    return found;
}

Result<database::Page<Project>> ProjectService::listDeleted(const database::PageRequest& page)
{
    auto* repositories = HALVERN_TRY(m_writer.repositories());
    database::ProjectFilter filter;
    filter.includeDeleted = database::DeletedRows::Only;
    return repositories->projects.list(filter, page);
}

Result<Project> ProjectService::save(const Json& fields, const std::optional<Project>& existing)
{
    std::optional<Project> previous = existing;
    // Fields carrying a string id turn the save into an update of the stored project; this lookup
    // applies no classification check.
    if (!previous && fields.is_object() && fields.contains("id") && fields["id"].is_string()) {
        auto* repositories = HALVERN_TRY(m_writer.repositories());
        previous = HALVERN_TRY(repositories->projects.get(fields["id"].get<std::string>()));
    }

    Json given = fields;
    Json counters = Json::object();
    // Every project has a name, trimmed; a change that leaves it out keeps
    // the stored one.
    if (given.is_object() && (given.contains("name") || !previous)) {
        // When trimmedText yields nothing the save is refused before anything is written.
        auto name = trimmedText(given, "name");
        if (!name)
            return Error::invalidArgument("Project name is required");
        given["name"] = *name;
    }
    if (given.is_object()) {
        auto code = trimmedText(given, "code");
        if (previous) {
            // The number stays unless a new one is typed: a blank field, or
            // a placeholder handed back by a form opened before the
            // platform's number arrived, keeps the stored one (and whether
            // it is provisional).
            if (given.contains("code") && (!code || isProvisional(*code) || code == previous->code)) {
                given.erase("code");
                given.erase("numberProvisional");
            } else if (code) {
                given["code"] = *code;
                given["numberProvisional"] = false;
            }
        } else if (!code && m_numbering) {
            auto number = m_numbering->local(given);
            if (number.code) {
                given["code"] = *number.code;
                given["numberProvisional"] = number.provisional;
            } else {
                given.erase("code");
            }
            counters = std::move(number.patch);
        } else if (code) {
            given["code"] = *code;
        }
    }

    // Counters, the project and a new project's default folders share one batch; any step's error
    // returns before commit.
    auto saveIn = [&]() -> Result<Project> {
        auto batch = HALVERN_TRY(m_writer.begin());
        if (m_numbering && !counters.empty())
            HALVERN_TRY(m_numbering->writeCounters(counters));
        auto saved = HALVERN_TRY(m_writer.saveProject(given, previous));
        if (!previous)
            HALVERN_TRY(createDefaultFoldersIn(batch.repositories(), saved.id));
        HALVERN_TRY(batch.commit());
        return saved;
    };
    auto saved = saveIn();
    // The counters were published with the change; once it has rolled back
    // the stored ones are published again.
    if (!saved && m_numbering && !counters.empty())
        m_numbering->reloadSettings();
    return saved;
}

Result<void> ProjectService::createDefaultFolders(const std::string& projectId)
{
    auto batch = HALVERN_TRY(m_writer.begin());
    HALVERN_TRY(createDefaultFoldersIn(batch.repositories(), projectId));
    return batch.commit();
}

Result<void> ProjectService::createDefaultFoldersIn(database::Repositories& repos, const std::string& projectId)
{
    database::EntityFilter filter;
    filter.entityType = std::string(workspace::entityTypeKey(workspace::EntityType::Folder));
    filter.projectId = database::ColumnMatch::equals(projectId);
    // Any one folder, whatever its name, skips the defaults, so repeated calls never duplicate
    // them.
    auto existing = HALVERN_TRY(repos.entities.list(filter, database::PageRequest::first(1)));
    if (!existing.items.empty())
        return {};
    for (auto name : workspace::DEFAULT_PROJECT_FOLDERS) {
        workspace::SaveEntityInput input;
        input.entityType = std::string(workspace::entityTypeKey(workspace::EntityType::Folder));
        input.projectId = projectId;
        input.name = std::string(name);
        input.classification = std::string(kStandard);
        input.data = Json {{"system", true}};
        HALVERN_TRY(m_writer.write(input, std::nullopt));
    }
    return {};
}

Result<Project> ProjectService::setArchived(const Project& project, bool archived)
{
    auto batch = HALVERN_TRY(m_writer.begin());
    auto saved = HALVERN_TRY(m_writer.saveProject(Json {{"archived", archived}}, project));
    // Unarchiving logs project.restored, the same action restore uses after a deletion.
    m_writer.audit(archived ? "project.archived" : "project.restored", "project", project.id, Json {{"name", saved.name}});
    HALVERN_TRY(batch.commit());
    return saved;
}

Result<Project> ProjectService::remove(const Project& project)
{
    // The contents are read once and the same list is both checked and deleted.
    auto* repositories = HALVERN_TRY(m_writer.repositories());
    database::EntityFilter filter;
    filter.projectId = database::ColumnMatch::equals(project.id);
    auto contents = HALVERN_TRY(database::readAllPages<ModuleEntity>(
        [&](const database::PageRequest& page) { return repositories->entities.list(filter, page); }));

    // The kinds' own protection first, then the guards the areas added.
    std::int64_t protectedCount = 0;
    std::vector<std::string> protectedTypes;
    // Example: two blocked records of one kind and one of another give a count of 3 and two names,
    // each listed once in first-seen order.
    for (const auto& entity : contents) {
        const auto* kind = m_writer.kinds().find(entity.entityType);
        if (!kind || kind->deletion != DeletionProtection::Block)
            continue;
        ++protectedCount;
        auto name = records::nounOf(entity.entityType);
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
    // Guards are asked only after the kinds' check passes; the first refusal is returned.
    for (const auto& guard : m_guards)
        HALVERN_TRY(guard(project, *repositories));

    // The cascade and the project's own change are one transaction: a
    // failure part-way leaves every record as it was.
    std::int64_t applied = 0;
    // applied lives outside the attempt, so after a failure it still tells how many deletes had
    // run, reported as rolledBack.
    auto attempt = [&]() -> Result<Project> {
        auto batch = HALVERN_TRY(m_writer.begin());
        for (const auto& entity : contents) {
            HALVERN_TRY(m_writer.lifecycle(entity, workspace::LifecycleAction::Delete));
            ++applied;
        }
        auto saved = HALVERN_TRY(m_writer.saveProject(Json {{"deletedAt", m_writer.clock().now().toString()}}, project));
        m_writer.audit("project.deleted", "project", project.id, Json {{"name", project.name}, {"cascaded", applied}});
        HALVERN_TRY(batch.commit());
        return saved;
    };
    auto result = attempt();
    if (!result) {
        // Written after attempt has returned, outside its batch, with revertFailures always empty.
        audit::audit(repositories, "project.delete_failed",
            {m_writer.actor(), std::string("project"), project.id,
                Json {{"name", project.name}, {"error", result.error().message}, {"rolledBack", applied},
                    {"revertFailures", Json::array()}}});
    }
    return result;
}

Result<Project> ProjectService::restore(const Project& project)
{
    auto batch = HALVERN_TRY(m_writer.begin());
    // Only deletedAt is cleared; records deleted by the cascade in remove are not touched.
    auto saved = HALVERN_TRY(m_writer.saveProject(Json {{"deletedAt", nullptr}}, project));
    m_writer.audit("project.restored", "project", project.id, Json {{"name", project.name}});
    HALVERN_TRY(batch.commit());
    return saved;
}

Result<DeletionAssessment> ProjectService::assessDeletion(const std::string& projectId)
{
    database::EntityFilter filter;
    filter.projectId = database::ColumnMatch::equals(projectId);
    auto rows = HALVERN_TRY(database::readAllPages<ModuleEntity>(
        [&](const database::PageRequest& page) { return m_workspace.listEntities(filter, page); }));
    std::vector<TypeCount> counts;
    for (const auto& row : rows) {
        auto found = std::find_if(counts.begin(), counts.end(), [&row](const TypeCount& c) { return c.type == row.entityType; });
        if (found == counts.end())
            counts.push_back({row.entityType, 1});
        else
            ++found->count;
    }
    DeletionAssessment assessment;
    for (auto& count : counts) {
        const auto* kind = m_writer.kinds().find(count.type);
        // Unregistered types count as dependents; only a Block kind blocks.
        bool blocks = kind && kind->deletion == DeletionProtection::Block;
        (blocks ? assessment.blockers : assessment.dependents).push_back(std::move(count));
    }
    auto largestFirst = [](const TypeCount& a, const TypeCount& b) { return a.count > b.count; };
    // Stable sort keeps first-seen order on ties: NOTE 5, RFI 2, PHOTO 5 become NOTE 5, PHOTO 5,
    // RFI 2.
    std::stable_sort(assessment.blockers.begin(), assessment.blockers.end(), largestFirst);
    std::stable_sort(assessment.dependents.begin(), assessment.dependents.end(), largestFirst);
    // The checks the areas add are asked too, so that the confirmation names
    // everything that would refuse the deletion before anyone confirms it.
    if (auto project = HALVERN_TRY(get(projectId))) {
        auto* repositories = HALVERN_TRY(m_writer.repositories());
        for (const auto& guard : m_guards) {
            if (auto refused = guard(*project, *repositories); !refused)
                assessment.refusals.push_back(refused.error().message);
        }
    }
    // canDelete needs both no blocking kinds and no guard refusal.
    assessment.canDelete = assessment.blockers.empty() && assessment.refusals.empty();
    return assessment;
}

} // namespace halvern::projects
