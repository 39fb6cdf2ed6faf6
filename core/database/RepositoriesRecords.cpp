// The record repositories: projects, module entities and assets.

#include "database/Repositories.h"

#include "database/RepositoriesSupport.h"

namespace halvern::database {

using namespace repositories_detail;

namespace records_sql {

// Appends a condition on a nullable column.
void addColumnMatch(QueryConditions& conditions, const char* column, const ColumnMatch& match)
{
    if (match.mode == ColumnMatch::Mode::IsNull)
        conditions.add(std::string(column) + " IS NULL");
    else if (match.mode == ColumnMatch::Mode::Equals)
        conditions.add(std::string(column) + " = " + conditions.param(match.value));
}

// Appends "(a LIKE ?n ESCAPE '\' OR b LIKE ?n ESCAPE '\' ...)" for a search
// text; an empty text matches every row and adds nothing.
void addSearch(QueryConditions& conditions, const std::optional<std::string>& search,
    std::initializer_list<const char*> columns)
{
    if (!search || search->empty())
        return;
    auto placeholder = conditions.param(containsPattern(*search));
    std::string condition = "(";
    for (const char* column : columns) {
        if (condition.size() > 1)
            condition += " OR ";
        condition += std::string(column) + " LIKE " + placeholder + std::string(kLikeEscape);
    }
    condition += ")";
    conditions.add(std::move(condition));
}

// Appends "column IN (?a, ?b, ...)" when the list is given; an empty list
// matches nothing.
void addOneOf(QueryConditions& conditions, const char* column, const std::optional<std::vector<std::string>>& values)
{
    if (!values)
        return;
    if (values->empty()) {
        conditions.add("0");
        return;
    }
    std::string condition = std::string(column) + " IN (";
    for (std::size_t i = 0; i < values->size(); ++i)
        condition += (i ? ", " : "") + conditions.param((*values)[i]);
    conditions.add(condition + ")");
}

void addEquals(QueryConditions& conditions, const char* column, const std::optional<std::string>& value)
{
    if (value)
        conditions.add(std::string(column) + " = " + conditions.param(*value));
}

// The order of the lists of changeable records: newest change first, the
// row id breaking ties so that paging never skips or repeats a row.
const KeysetOrder& newestChangeFirst()
{
    static const KeysetOrder order {{"updated_at", "id"}, true};
    return order;
}

} // namespace records_sql

using namespace records_sql;

// --- projects -----------------------------------------------------------------

Result<Page<Project>> ProjectsRepository::list(const ProjectFilter& filter, const PageRequest& page)
{
    QueryConditions conditions;
    if (filter.includeDeleted == DeletedRows::Exclude)
        conditions.add("deleted_at IS NULL");
    else if (filter.includeDeleted == DeletedRows::Only)
        conditions.add("deleted_at IS NOT NULL");
    addEquals(conditions, "status", filter.status);
    addIndexedSearch(conditions, filter.search, "projects", "project_search");
    auto from = HALVERN_TRY(searchSource(m_connection, filter.search, "projects", "project_search", page.limit));
    return queryPage<Project>(m_connection, from, std::move(conditions), newestChangeFirst(), page);
}

Result<std::optional<Project>> ProjectsRepository::get(const std::string& id)
{
    static const std::string sql = "SELECT " + recordColumnList<Project>() + " FROM projects WHERE id = ?1";
    return queryRecord<Project>(m_connection, sql, {id});
}

Result<Project> ProjectsRepository::upsertLocal(WriteKey, Project project)
{
    // The increment is part of the statement, so two writers cannot both
    // read version 7 and both store 8.
    static const std::string sql
        = upsertStatement<Project>("projects", "id", {{"version", "projects.version + 1"}}, "version");
    project.updatedAt = m_connection.nowText();
    auto returned = HALVERN_TRY(runUpsert(m_connection, sql, project));
    if (returned)
        project.version = (*returned)["version"].get<std::int64_t>();
    return project;
}

Result<Project> ProjectsRepository::upsertFromSync(WriteKey, const Project& project)
{
    static const std::string sql = upsertStatement<Project>("projects", "id", {});
    HALVERN_TRY(runUpsert(m_connection, sql, project));
    return project;
}

// --- module entities ------------------------------------------------------------

Result<Page<ModuleEntity>> EntitiesRepository::list(const EntityFilter& filter, const PageRequest& page)
{
    QueryConditions conditions;
    if (filter.onlyDeleted)
        conditions.add("deleted = 1");
    else if (!filter.includeDeleted)
        conditions.add("deleted = 0");
    if (!filter.includeArchived)
        conditions.add("archived = 0");
    addEquals(conditions, "entity_type", filter.entityType);
    addColumnMatch(conditions, "project_id", filter.projectId);
    addColumnMatch(conditions, "parent_id", filter.parentId);
    addEquals(conditions, "classification", filter.classification);
    addEquals(conditions, "created_by", filter.createdBy);
    // The unary plus keeps these lists from choosing the index: a page is
    // read newest first along the recency index, not sorted from a scan.
    addOneOf(conditions, "+entity_type", filter.entityTypes);
    addOneOf(conditions, "+classification", filter.classifications);
    addIndexedSearch(conditions, filter.search, "module_entities", "entity_search");
    if (filter.tag) {
        // Tags live inside the JSON data. They are matched element by
        // element in the list, so that a tag is never found inside another
        // word, and in the query itself, so that a page holds `limit` matches.
        conditions.add("json_type(module_entities.data, '$.tags') = 'array' "
                       "AND EXISTS (SELECT 1 FROM json_each(module_entities.data, '$.tags') "
                       "WHERE type = 'text' AND value = "
            + conditions.param(*filter.tag) + ")");
    }
    auto from = HALVERN_TRY(searchSource(m_connection, filter.search, "module_entities", "entity_search", page.limit));
    return queryPage<ModuleEntity>(m_connection, from, std::move(conditions), newestChangeFirst(), page);
}

Result<std::optional<ModuleEntity>> EntitiesRepository::get(const std::string& entityType, const EntityId& entityId)
{
    static const std::string sql = "SELECT " + recordColumnList<ModuleEntity>()
        + " FROM module_entities WHERE entity_type = ?1 AND entity_id = ?2";
    return queryRecord<ModuleEntity>(m_connection, sql, {entityType, entityId.text()});
}

Result<ModuleEntity> EntitiesRepository::upsertLocal(WriteKey, ModuleEntity entity)
{
    static const std::string sql = upsertStatement<ModuleEntity>(
        "module_entities", "id", {{"sync_version", "module_entities.sync_version + 1"}}, "sync_version");
    entity.updatedAt = m_connection.nowText();
    auto returned = HALVERN_TRY(runUpsert(m_connection, sql, entity));
    if (returned)
        entity.syncVersion = (*returned)["sync_version"].get<std::int64_t>();
    return entity;
}

Result<ModuleEntity> EntitiesRepository::upsertFromSync(WriteKey, const ModuleEntity& entity)
{
    static const std::string sql = upsertStatement<ModuleEntity>("module_entities", "id", {});
    HALVERN_TRY(runUpsert(m_connection, sql, entity));
    return entity;
}

// --- assets -----------------------------------------------------------------------

Result<Page<Asset>> AssetsRepository::list(const AssetFilter& filter, const PageRequest& page)
{
    QueryConditions conditions;
    if (!filter.includeDeleted)
        conditions.add("status <> " + conditions.param("deleted"));
    addColumnMatch(conditions, "project_id", filter.projectId);
    addEquals(conditions, "entity_type", filter.entityType);
    addEquals(conditions, "entity_id", filter.entityId);
    addEquals(conditions, "uploaded_by", filter.uploadedBy);
    addEquals(conditions, "extension", filter.extension);
    addEquals(conditions, "classification", filter.classification);
    addEquals(conditions, "status", filter.status);
    addSearch(conditions, filter.search, {"filename", "original_filename"});
    return queryPage<Asset>(m_connection, "assets", std::move(conditions), newestChangeFirst(), page);
}

Result<std::optional<Asset>> AssetsRepository::get(const AssetId& assetId)
{
    static const std::string sql
        = "SELECT " + recordColumnList<Asset>() + " FROM assets WHERE asset_id = ?1 ORDER BY updated_at DESC LIMIT 1";
    return queryRecord<Asset>(m_connection, sql, {assetId.text()});
}

Result<std::optional<Asset>> AssetsRepository::byChecksum(const std::string& checksum)
{
    static const std::string sql = "SELECT " + recordColumnList<Asset>()
        + " FROM assets WHERE checksum = ?1 AND status = ?2 ORDER BY updated_at DESC LIMIT 1";
    return queryRecord<Asset>(m_connection, sql, {checksum, "available"});
}

Result<Asset> AssetsRepository::upsertLocal(WriteKey, Asset asset)
{
    static const std::string sql = upsertStatement<Asset>("assets", "id", {});
    asset.updatedAt = m_connection.nowText();
    HALVERN_TRY(runUpsert(m_connection, sql, asset));
    return asset;
}

} // namespace halvern::database
