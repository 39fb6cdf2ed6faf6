// The record repositories: projects, module entities and assets.

#include "database/Repositories.h"

#include "database/RepositoriesSupport.h"

#include <fmt/format.h>

#include <algorithm>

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

bool isDataFieldName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

namespace records_sql {

// The data fields an index of module_entities holds (migration 18): a
// condition or a grouping on one of them is written with the index's own
// expression, whose text comes from this table and never from the caller,
// so that SQLite reads the value from the index instead of parsing every
// record's JSON. Every other field is read through a bound path.
struct IndexedField {
    std::string_view name;
    std::string_view expression;
};
constexpr IndexedField kIndexedFields[] = {
    {"status",
        "(CASE WHEN json_valid(module_entities.data) THEN json_extract(module_entities.data, '$.status') END)"},
};

// How SQL reads one data field of the row: its value, and its JSON type
// (json_type's names: 'text', 'integer', 'real', 'true', ...).
struct FieldSql {
    std::string value;
    std::string jsonType;
    // An indexed field: its value comes from the index, and asking its JSON
    // type would parse the row, so a text comparison checks the value's SQL
    // type instead (an object or array there compares as its JSON text).
    bool indexed = false;

    // The test that the field holds a value comparable with `value`.
    std::string holdsKindOf(const Json& value) const
    {
        if (value.is_string())
            return indexed ? "typeof(" + this->value + ") = 'text'" : jsonType + " = 'text'";
        // Always by JSON type, so that true is never the number 1.
        return jsonType + " IN ('integer', 'real')";
    }
};

Result<FieldSql> fieldSql(QueryConditions& conditions, const std::string& field)
{
    if (!isDataFieldName(field))
        return Error::invalidArgument(fmt::format(
            "`{}` is not a field name (letters, digits and _, at most 64, not starting with a digit)", field));
    for (const auto& indexed : kIndexedFields) {
        if (indexed.name == field)
            return FieldSql {std::string(indexed.expression),
                "json_type(module_entities.data, '$." + std::string(indexed.name) + "')", true};
    }
    const auto path = conditions.param("$." + field);
    return FieldSql {"json_extract(module_entities.data, " + path + ")",
        "json_type(module_entities.data, " + path + ")", false};
}

Result<void> addFieldCondition(QueryConditions& conditions, const FieldCondition& condition)
{
    auto field = HALVERN_TRY(fieldSql(conditions, condition.field));
    const Json& value = condition.value;
    const bool equals = condition.op == FieldCondition::Op::Equals;
    if (value.is_boolean() && equals) {
        conditions.add(field.jsonType + " = '" + (value.get<bool>() ? "true" : "false") + "'");
        return {};
    }
    if (!value.is_number() && !value.is_string())
        return Error::invalidArgument(fmt::format("field `{}` is compared with {}, not {}", condition.field,
            equals ? "text, a number or a boolean" : "a number or a text", value.type_name()));
    const char* op = equals ? " = " : condition.op == FieldCondition::Op::AtLeast ? " >= " : " < ";
    conditions.add("(" + field.holdsKindOf(value) + " AND " + field.value + op + conditions.param(value) + ")");
    return {};
}

// The conditions of a filter over module_entities, shared by its list and
// its aggregates.
Result<void> addEntityConditions(QueryConditions& conditions, const EntityFilter& filter)
{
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
    // The unary plus keeps these lists from choosing the index: a page is
    // read newest first along the recency index, not sorted from a scan.
    addOneOf(conditions, "+entity_type", filter.entityTypes);
    addOneOf(conditions, "+classification", filter.classifications);
    addEntitySearch(conditions, filter.search);
    if (filter.tag) {
        // Tags live inside the JSON data. They are matched element by
        // element in the list, so that a tag is never found inside another
        // word, and in the query itself, so that a page holds `limit` matches.
        conditions.add("json_type(module_entities.data, '$.tags') = 'array' "
                       "AND EXISTS (SELECT 1 FROM json_each(module_entities.data, '$.tags') "
                       "WHERE type = 'text' AND value = "
            + conditions.param(*filter.tag) + ")");
    }
    for (const auto& condition : filter.fields)
        HALVERN_TRY(addFieldCondition(conditions, condition));
    return {};
}

} // namespace records_sql

Result<std::vector<FieldCondition>> repositories_detail::fieldConditionsFromJson(const Json& json)
{
    std::vector<FieldCondition> conditions;
    auto found = json.find("fields");
    if (found == json.end() || found->is_null())
        return conditions;
    if (!found->is_object())
        return Error::invalidArgument("filter `fields` must be an object {name: value | {\">=\"?, \"<\"?}}");
    for (const auto& [name, value] : found->items()) {
        if (!isDataFieldName(name))
            return Error::invalidArgument(fmt::format("filter `fields`: `{}` is not a field name", name));
        if (value.is_string() || value.is_number() || value.is_boolean()) {
            conditions.push_back(FieldCondition::equals(name, value));
            continue;
        }
        if (!value.is_object() || value.empty())
            return Error::invalidArgument(fmt::format(
                "filter `fields.{}` must be text, a number, a boolean or {{\">=\"?, \"<\"?}}", name));
        for (const auto& [op, bound] : value.items()) {
            if (op != ">=" && op != "<")
                return Error::invalidArgument(fmt::format("filter `fields.{}`: `{}` is not \">=\" or \"<\"", name, op));
            if (!bound.is_number() && !bound.is_string())
                return Error::invalidArgument(
                    fmt::format("filter `fields.{}`: `{}` takes a number or a text", name, op));
            conditions.push_back(op == ">=" ? FieldCondition::atLeast(name, bound) : FieldCondition::below(name, bound));
        }
    }
    return conditions;
}

EntitiesRepository::EntitiesRepository(RepositoryConnection& connection)
    : m_connection(connection)
{
    // The data layer's own projection: its table comes with the schema.
    (void)m_projections.add(timesheetHoursProjection());
}

Result<Page<ModuleEntity>> EntitiesRepository::list(const EntityFilter& filter, const PageRequest& page)
{
    QueryConditions conditions;
    if (filter.search && !filter.search->empty()) {
        // The search walks its index newest first; every other condition
        // is checked on the rows it meets.
        EntityFilter rest = filter;
        rest.search.reset();
        HALVERN_TRY(addEntityConditions(conditions, rest));
        return searchEntityPage(m_connection, filter, std::move(conditions), page);
    }
    HALVERN_TRY(addEntityConditions(conditions, filter));
    return queryPage<ModuleEntity>(m_connection, "module_entities", std::move(conditions), newestChangeFirst(), page);
}

Result<std::int64_t> EntitiesRepository::count(const EntityFilter& filter)
{
    QueryConditions conditions;
    HALVERN_TRY(addEntityConditions(conditions, filter));
    auto loan = HALVERN_TRY(
        m_connection.bound("SELECT count(*) FROM module_entities" + conditions.whereClause(), conditions.params()));
    HALVERN_TRY(loan->step());
    return loan->columnInt(0);
}

Result<std::vector<GroupCount>> EntitiesRepository::countBy(const EntityFilter& filter, const EntityKey& key)
{
    QueryConditions conditions;
    std::string grouped;
    // The unary plus keeps a column's own index (entity_type, project_id)
    // from being chosen for its order: walking it reads every row to check
    // deleted and archived, where the status index covers them and sorting
    // the groups costs far less.
    switch (key.column) {
    case EntityKey::Column::EntityType:
        grouped = "+entity_type";
        break;
    case EntityKey::Column::ProjectId:
        grouped = "+project_id";
        break;
    case EntityKey::Column::Classification:
        grouped = "+classification";
        break;
    case EntityKey::Column::DataField:
        grouped = HALVERN_TRY(fieldSql(conditions, key.field)).value;
        break;
    }
    HALVERN_TRY(addEntityConditions(conditions, filter));
    auto loan = HALVERN_TRY(m_connection.bound("SELECT " + grouped + " AS grouped, count(*) FROM module_entities"
            + conditions.whereClause() + " GROUP BY grouped ORDER BY grouped",
        conditions.params()));
    std::vector<GroupCount> groups;
    while (HALVERN_TRY(loan->step()))
        groups.push_back({loan->columnValue(0), loan->columnInt(1)});
    return groups;
}

Result<std::int64_t> EntitiesRepository::sum(const EntityFilter& filter, const std::string& field)
{
    QueryConditions conditions;
    auto value = HALVERN_TRY(fieldSql(conditions, field));
    HALVERN_TRY(addEntityConditions(conditions, filter));
    // A whole number is an integer, or a real without a fraction that a
    // double holds exactly (page numbers may arrive as 1200.0).
    static const std::string whole
        = "(t = 'integer' OR (t = 'real' AND abs(v) < 9.0e15 AND v = CAST(v AS INTEGER)))";
    auto loan = HALVERN_TRY(m_connection.bound("SELECT coalesce(sum(CASE WHEN " + whole
            + " THEN CAST(v AS INTEGER) END), 0), count(CASE WHEN t IS NOT NULL AND t <> 'null' AND NOT " + whole
            + " THEN 1 END) FROM (SELECT " + value.jsonType + " AS t, " + value.value + " AS v FROM module_entities"
            + conditions.whereClause() + ")",
        conditions.params()));
    auto stepped = loan->step();
    if (!stepped)
        return Error::failed(fmt::format("`{}` could not be added up: {}", field, stepped.error().message));
    if (const auto refused = loan->columnInt(1); refused > 0)
        return Error::invalidArgument(fmt::format(
            "`{}` holds something other than a whole number in {} record{}, so it cannot be added up", field,
            refused, refused == 1 ? "" : "s"));
    return loan->columnInt(0);
}

Result<void> EntitiesRepository::rebuildProjections(const std::optional<std::string>& name)
{
    auto* db = m_connection.database();
    if (!db)
        return Error::failed("the database is closed");
    return m_projections.rebuild(*db, name);
}

Result<std::optional<Database::Transaction>> EntitiesRepository::projectionScope(const std::string& entityType)
{
    if (!m_projections.has(entityType))
        return std::optional<Database::Transaction>();
    return std::optional<Database::Transaction>(HALVERN_TRY(m_connection.transaction()));
}

Result<void> EntitiesRepository::finishProjected(std::optional<Database::Transaction>& scope, const ModuleEntity& entity)
{
    if (!scope)
        return {};
    HALVERN_TRY(m_projections.apply(*m_connection.database(), entity));
    return scope->commit();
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
    auto scope = HALVERN_TRY(projectionScope(entity.entityType));
    auto returned = HALVERN_TRY(runUpsert(m_connection, sql, entity));
    if (returned)
        entity.syncVersion = (*returned)["sync_version"].get<std::int64_t>();
    HALVERN_TRY(finishProjected(scope, entity));
    return entity;
}

Result<ModuleEntity> EntitiesRepository::upsertFromSync(WriteKey, const ModuleEntity& entity)
{
    static const std::string sql = upsertStatement<ModuleEntity>("module_entities", "id", {});
    auto scope = HALVERN_TRY(projectionScope(entity.entityType));
    HALVERN_TRY(runUpsert(m_connection, sql, entity));
    HALVERN_TRY(finishProjected(scope, entity));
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
