#include "database/Repositories.h"

#include "base/Time.h"
#include "database/RepositoriesSupport.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace halvern::database {

namespace repositories_detail {

std::string QueryConditions::param(Json value)
{
    m_params.push_back(std::move(value));
    return "?" + std::to_string(m_params.size());
}

std::string QueryConditions::whereClause() const
{
    std::string sql;
    for (const auto& condition : m_conditions) {
        sql += sql.empty() ? " WHERE " : " AND ";
        sql += condition;
    }
    return sql;
}

std::string containsPattern(std::string_view text)
{
    std::string pattern = "%";
    pattern.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

Result<std::int64_t> runChange(RepositoryConnection& connection, const std::string& sql, const Params& params)
{
    auto loan = connection.bound(sql, params);
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    for (;;) {
        auto stepped = statement.step();
        if (!stepped)
            return stepped.error();
        if (!*stepped)
            break;
    }
    return connection.changes();
}

Result<std::optional<std::string>> filterText(const Json& filter, const char* key)
{
    auto found = filter.find(key);
    if (found == filter.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return Error::invalidArgument(fmt::format("filter `{}` must be text", key));
    return std::optional<std::string>(found->get<std::string>());
}

Result<bool> filterFlag(const Json& filter, const char* key)
{
    auto found = filter.find(key);
    if (found == filter.end() || found->is_null())
        return false;
    if (!found->is_boolean())
        return Error::invalidArgument(fmt::format("filter `{}` must be a boolean", key));
    return found->get<bool>();
}

Result<void> checkFilterObject(const Json& json)
{
    if (!json.is_null() && !json.is_object())
        return Error::invalidArgument("a filter must be an object");
    return {};
}

} // namespace repositories_detail

using namespace repositories_detail;

std::string_view repositoryKindName(RepositoryKind kind)
{
    return kind == RepositoryKind::Memory ? "memory" : "sqlite";
}

// --- connection -------------------------------------------------------------

Result<RepositoryConnection::Loan> RepositoryConnection::statement(const std::string& sql)
{
    if (!m_database)
        return Error::failed("the database is closed");
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        auto prepared = m_database->prepare(sql);
        if (!prepared)
            return prepared.error();
        found = m_statements.emplace(sql, std::move(prepared.value())).first;
    }
    return Loan(&found->second);
}

Result<RepositoryConnection::Loan> RepositoryConnection::bound(const std::string& sql, const Params& params)
{
    auto loan = statement(sql);
    if (!loan)
        return loan.error();
    if (auto bound = (*loan)->bindAll(params); !bound)
        return bound.error();
    return loan;
}

std::int64_t RepositoryConnection::changes() const
{
    return m_database ? static_cast<std::int64_t>(sqlite3_changes64(m_database->handle())) : 0;
}

void RepositoryConnection::detach()
{
    m_statements.clear();
    m_database = nullptr;
}

// --- filters ----------------------------------------------------------------

Result<ColumnMatch> ColumnMatch::fromJson(const Json& filter, const std::string& key)
{
    auto found = filter.find(key);
    if (found == filter.end())
        return ColumnMatch::any();
    if (found->is_null())
        return ColumnMatch::isNull();
    if (!found->is_string())
        return Error::invalidArgument(fmt::format("filter `{}` must be text or null", key));
    return ColumnMatch::equals(found->get<std::string>());
}

Result<ProjectFilter> ProjectFilter::fromJson(const Json& json)
{
    if (auto checked = checkFilterObject(json); !checked)
        return checked.error();
    ProjectFilter filter;
    if (json.is_null())
        return filter;
    if (auto found = json.find("includeDeleted"); found != json.end() && !found->is_null()) {
        if (found->is_boolean())
            filter.includeDeleted = found->get<bool>() ? DeletedRows::Include : DeletedRows::Exclude;
        else if (found->is_string() && found->get<std::string>() == "only")
            filter.includeDeleted = DeletedRows::Only;
        else
            return Error::invalidArgument("filter `includeDeleted` must be true, false or \"only\"");
    }
    auto status = filterText(json, "status");
    if (!status)
        return status.error();
    auto search = filterText(json, "search");
    if (!search)
        return search.error();
    filter.status = std::move(status.value());
    filter.search = std::move(search.value());
    return filter;
}

Result<EntityFilter> EntityFilter::fromJson(const Json& json)
{
    if (auto checked = checkFilterObject(json); !checked)
        return checked.error();
    EntityFilter filter;
    if (json.is_null())
        return filter;
    auto includeDeleted = filterFlag(json, "includeDeleted");
    if (!includeDeleted)
        return includeDeleted.error();
    auto includeArchived = filterFlag(json, "includeArchived");
    if (!includeArchived)
        return includeArchived.error();
    auto projectId = ColumnMatch::fromJson(json, "projectId");
    if (!projectId)
        return projectId.error();
    auto parentId = ColumnMatch::fromJson(json, "parentId");
    if (!parentId)
        return parentId.error();
    filter.includeDeleted = *includeDeleted;
    filter.includeArchived = *includeArchived;
    filter.projectId = std::move(*projectId);
    filter.parentId = std::move(*parentId);
    const std::pair<const char*, std::optional<std::string> EntityFilter::*> texts[] = {
        {"entityType", &EntityFilter::entityType}, {"classification", &EntityFilter::classification},
        {"search", &EntityFilter::search}, {"tag", &EntityFilter::tag}};
    for (const auto& [key, member] : texts) {
        auto value = filterText(json, key);
        if (!value)
            return value.error();
        filter.*member = std::move(*value);
    }
    return filter;
}

Result<AssetFilter> AssetFilter::fromJson(const Json& json)
{
    if (auto checked = checkFilterObject(json); !checked)
        return checked.error();
    AssetFilter filter;
    if (json.is_null())
        return filter;
    auto includeDeleted = filterFlag(json, "includeDeleted");
    if (!includeDeleted)
        return includeDeleted.error();
    filter.includeDeleted = *includeDeleted;
    auto projectId = ColumnMatch::fromJson(json, "projectId");
    if (!projectId)
        return projectId.error();
    filter.projectId = std::move(*projectId);
    const std::pair<const char*, std::optional<std::string> AssetFilter::*> texts[] = {
        {"entityType", &AssetFilter::entityType}, {"entityId", &AssetFilter::entityId},
        {"uploadedBy", &AssetFilter::uploadedBy}, {"extension", &AssetFilter::extension},
        {"classification", &AssetFilter::classification}, {"status", &AssetFilter::status},
        {"search", &AssetFilter::search}};
    for (const auto& [key, member] : texts) {
        auto value = filterText(json, key);
        if (!value)
            return value.error();
        filter.*member = std::move(*value);
    }
    return filter;
}

Json SyncCounts::toJson() const
{
    return Json {{"PENDING", pending}, {"SYNCING", syncing}, {"COMPLETE", complete}, {"FAILED", failed},
        {"CONFLICT", conflict}};
}

// --- settings ---------------------------------------------------------------

namespace {
Result<Json> parseSettingValue(const std::string& key, std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return Error::failed(fmt::format("setting `{}` is not valid JSON: {}", key, error.what()));
    }
}
} // namespace

Result<Json> SettingsRepository::get(const std::string& key)
{
    auto loan = m_connection.statement("SELECT value FROM settings WHERE key = ?1");
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    statement.bindText(1, key);
    auto stepped = statement.step();
    if (!stepped)
        return stepped.error();
    if (!*stepped)
        return Json(nullptr);
    return parseSettingValue(key, statement.columnText(0));
}

Result<void> SettingsRepository::set(const std::string& key, const Json& value)
{
    auto changed = runChange(m_connection,
        "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        {key, dumpJson(value), utcNowIso()});
    if (!changed)
        return changed.error();
    return {};
}

Result<Json> SettingsRepository::all()
{
    auto loan = m_connection.statement("SELECT key, value FROM settings ORDER BY key");
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    Json values = Json::object();
    for (;;) {
        auto stepped = statement.step();
        if (!stepped)
            return stepped.error();
        if (!*stepped)
            break;
        std::string key(statement.columnText(0));
        auto value = parseSettingValue(key, statement.columnText(1));
        if (!value)
            return value.error();
        values[key] = std::move(value.value());
    }
    return values;
}

// --- the data layer -----------------------------------------------------------

Repositories::Repositories(RepositoryKind kind, std::unique_ptr<Database> database)
    : m_owned(std::move(database))
    , m_connection(*m_owned)
    , kind(kind)
    , settings(m_connection)
    , projects(m_connection)
    , sync(m_connection)
    , devices(m_connection)
    , identity(m_connection)
    , audit(m_connection)
    , classifications(m_connection)
    , entities(m_connection)
    , assets(m_connection)
    , transfers(m_connection)
{
}

Repositories::Repositories(RepositoryKind kind, Database& database, std::function<void()> release)
    : m_release(std::move(release))
    , m_connection(database)
    , kind(kind)
    , settings(m_connection)
    , projects(m_connection)
    , sync(m_connection)
    , devices(m_connection)
    , identity(m_connection)
    , audit(m_connection)
    , classifications(m_connection)
    , entities(m_connection)
    , assets(m_connection)
    , transfers(m_connection)
{
}

// Statements are finalised before the database they belong to goes away.
Repositories::~Repositories() { m_connection.detach(); }

Result<void> Repositories::ping()
{
    auto loan = m_connection.statement("SELECT 1 FROM settings LIMIT 1");
    if (!loan)
        return loan.error();
    auto stepped = loan.value()->step();
    if (!stepped)
        return stepped.error();
    return {};
}

void Repositories::close()
{
    if (kind == RepositoryKind::Memory || !m_connection.isOpen())
        return;
    m_connection.detach();
    if (m_owned)
        m_owned.reset();
    else if (m_release)
        m_release();
}

} // namespace halvern::database
