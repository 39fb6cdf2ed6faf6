/*
 * Reads and searches module records and projects for the workspace, leaving out every row whose
 * classification the device may not hold, and hands every write unchanged to the RecordWriter it
 * was built with. Each read gets the repositories from that writer, so a failure there ends the
 * call with that error. listDeletedEntities and searchAll go through listEntities, so the device's
 * limits reach the query in one place. searchAll merges project hits and record hits, puts the
 * newest first and then cuts the list to the limit.
 */
#include "workspace/WorkspaceService.h"

#include "audit/Audit.h"
#include "logging/Logger.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::workspace {

using database::ModuleEntity;
using database::Project;
using database::Repositories;

namespace {

// The level a project with an empty classification counts as, both for the device check and for a
// search's classification filter.
constexpr std::string_view kStandard = "STANDARD";

} // namespace

WorkspaceService::WorkspaceService(RecordWriter& writer)
    : m_writer(writer)
{
}

// --- entity reads -----------------------------------------------------------------

Result<database::Page<ModuleEntity>> WorkspaceService::listEntities(
    database::EntityFilter filter, const database::PageRequest& page)
{
    auto* repositories = HALVERN_TRY(repos());
    // The device's limits go into the query, so that a page holds `limit`
    // rows this device may show.
    auto allowed = m_writer.storableClassifications();
    // A caller's list is narrowed to the levels the device allows, in the caller's order: asking
    // for STANDARD and a level the device refuses leaves only STANDARD.
    if (filter.classifications) {
        std::vector<std::string> both;
        for (const auto& level : *filter.classifications) {
            if (std::find(allowed.begin(), allowed.end(), level) != allowed.end())
                both.push_back(level);
        }
        allowed = std::move(both);
    }
    // With no list from the caller, the device's whole allowed list becomes the filter.
    filter.classifications = std::move(allowed);
    return repositories->entities.list(filter, page);
}

Result<std::optional<ModuleEntity>> WorkspaceService::getEntity(const std::string& type, const std::string& entityId)
{
    auto* repositories = HALVERN_TRY(repos());
    auto row = HALVERN_TRY(repositories->entities.get(type, database::EntityId(entityId)));
    // A row the device may not hold is answered as an empty optional, just like a row that does
    // not exist.
    if (!row || !mayStoreLocally(row->classification))
        return std::optional<ModuleEntity> {};
    return row;
}

Result<database::Page<ModuleEntity>> WorkspaceService::listDeletedEntities(const database::PageRequest& page)
{
    // Both flags are set, so the page holds deleted rows and no others.
    database::EntityFilter filter;
    filter.includeDeleted = true;
    filter.onlyDeleted = true;
    return listEntities(std::move(filter), page);
}

// --- entity writes ----------------------------------------------------------------

Result<ModuleEntity> WorkspaceService::saveEntity(const SaveEntityInput& input, const std::optional<ModuleEntity>& existing)
{
    return m_writer.edit(input, existing);
}

Result<ModuleEntity> WorkspaceService::lifecycleEntity(const ModuleEntity& entity, LifecycleAction action)
{
    return m_writer.lifecycle(entity, action);
}

Result<ModuleEntity> WorkspaceService::transitionEntity(
    const ModuleEntity& entity, const std::string& action, const std::string& to, const Json& extraData)
{
    return m_writer.transition(entity, action, to, extraData);
}

// --- search and activity ----------------------------------------------------------

Result<std::vector<SearchHit>> WorkspaceService::searchAll(const std::string& q, const SearchOptions& options)
{
    auto* repositories = HALVERN_TRY(repos());
    // A limit of 0 becomes 1, and one above kMaxLimit becomes kMaxLimit.
    const std::int64_t limit = std::clamp<std::int64_t>(options.limit, 1, database::PageRequest::kMaxLimit);
    const std::string project(entityTypeKey(EntityType::Project));
    // An empty type list lets every type through, projects included.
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
            // The level read here serves both the device check and the match against
            // options.classification.
            const auto& level = row.classification.empty() ? std::string(kStandard) : row.classification;
            if (!mayStoreLocally(level) || (options.classification && level != *options.classification))
                continue;
            // For a project hit the row id is used as the id, the project id and the entity id
            // alike, and the client name is the subtitle.
            hits.push_back({project, row.id, row.name, row.clientName, row.id, level, row.updatedAt, row.id});
        }
    }

    database::EntityFilter filter;
    filter.search = q;
    // The project key is taken out of the types, because projects are read from their own table
    // above.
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
    // Going through listEntities intersects this classification with the device's allowed levels.
    auto entities = HALVERN_TRY(listEntities(filter, database::PageRequest::first(limit)));
    for (const auto& row : entities.items) {
        std::optional<std::string> subtitle;
        // The subtitle is the first string among summary, description and category in data; with
        // none of them it is an empty string, not null.
        for (const char* key : {"summary", "description", "category"}) {
            if (row.data.is_object() && row.data.contains(key) && row.data[key].is_string()) {
                subtitle = row.data[key].get<std::string>();
                break;
            }
        }
        hits.push_back({row.entityType, row.id, row.name, subtitle.value_or(std::string()), row.projectId,
            row.classification, row.updatedAt, row.entityId});
    }

    // The sort is stable, so hits with the same updatedAt keep projects ahead of records.
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.updatedAt > b.updatedAt; });
    // Each source may give up to limit hits, so up to twice the limit are trimmed here to the
    // newest limit.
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
    // Only the items are returned; the page's cursor is dropped.
    return std::move(page.items);
}

} // namespace halvern::workspace
