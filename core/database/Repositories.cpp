/*
 * Implements the data layer's shared helpers and its smaller parts: SQL condition building, keyset
 * paging, filter parsing from JSON, the prepared-statement cache, the settings store and the
 * Repositories owner. Filters and page requests are parsed from JSON into structs. QueryConditions
 * collects condition text while keeping values as numbered parameters, and addPageConditions adds
 * a row-value comparison taken from a cursor. RepositoryConnection lends cached statements that
 * reset when the loan ends. Repositories builds one connection over an owned or borrowed database,
 * gives it to every repository, and detaches the cached statements before that database goes away.
 */
#include "database/Repositories.h"

#include "base/KeyTable.h"
#include "database/RepositoriesSupport.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cmath>

namespace halvern::database {

namespace repositories_detail {

std::string QueryConditions::param(Json value)
{
    // Placeholders are numbered by position in m_params: the first call returns "?1", the third
    // "?3". The condition text and its values must therefore come from the same object, so the
    // numbers match the bind order.
    m_params.push_back(std::move(value));
    return "?" + std::to_string(m_params.size());
}

// Joins the conditions with AND behind a single WHERE. With no conditions it returns an empty
// string, and the statement runs unfiltered.
std::string QueryConditions::whereClause() const
{
    std::string sql;
    for (const auto& condition : m_conditions) {
        sql += sql.empty() ? " WHERE " : " AND ";
        sql += condition;
    }
    return sql;
}

// Wraps the text in % for LIKE and puts a backslash before each backslash, % and _, so "50%_a"
// becomes "%50\%\_a%". The escapes take effect only where the LIKE names backslash as its ESCAPE
// character.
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
    auto loan = HALVERN_TRY(connection.bound(sql, params));
    // Steps until no row is left, so a statement that also returns rows still runs to the end.
    // changes() is read while the loan is still held, before the loan resets the statement.
    while (HALVERN_TRY(loan->step())) {
    }
    return connection.changes();
}

// Every column gets the same direction. This is what lets one row-value comparison in
// addPageConditions stand for the whole sort order.
std::string KeysetOrder::orderBy() const
{
    std::string sql;
    for (const auto& column : columns) {
        if (!sql.empty())
            sql += ", ";
        sql += column + (descending ? " DESC" : " ASC");
    }
    return sql;
}

Error invalidCursor()
{
    return Error::invalidArgument("The list position is not valid; start again from the first page")
        .withReason(reasons::kPageInvalidCursor);
}

Result<void> addPageConditions(QueryConditions& conditions, const KeysetOrder& order, const PageRequest& page)
{
    // The limit is checked here too, because a PageRequest built in code, such as through first(),
    // never passes through fromJson's check.
    if (page.limit < 1 || page.limit > PageRequest::kMaxLimit)
        return Error::invalidArgument(
            fmt::format("A page holds 1 to {} items, not {}", PageRequest::kMaxLimit, page.limit));
    if (!page.cursor)
        return {};
    // A cursor is the JSON list of the last row's order values, as
    // cursorOf wrote it. Its values are bound, never spliced into the SQL.
    Json keys = Json::parse(*page.cursor, nullptr, false);
    // The array must hold one value per ordering column. With columns (updated_at, id),
    // descending, and a cursor ["t", "p7"], the condition becomes "(updated_at, id) < (?1, ?2)".
    // If parameters were added earlier, the numbering continues from them, for example ?3 and ?4.
    if (keys.is_discarded() || !keys.is_array() || keys.size() != order.columns.size())
        return invalidCursor();
    std::string columns;
    std::string values;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Only text and whole numbers are accepted. A fraction, boolean, null, object or nested
        // array rejects the whole cursor.
        if (!keys[i].is_string() && !keys[i].is_number_integer())
            return invalidCursor();
        columns += (i ? ", " : "") + order.columns[i];
        values += (i ? ", " : "") + conditions.param(keys[i]);
    }
    conditions.add("(" + columns + ") " + (order.descending ? "<" : ">") + " (" + values + ")");
    return {};
}

// The inverse of the parse in addPageConditions: the last row's ordering values, written as JSON
// text.
std::string cursorOf(const Json& keys) { return dumpJson(keys); }

Error databaseClosed() { return Error::failed("the database is closed").withReason(reasons::kDatabaseClosed); }

// An absent key and null both mean no filter. A number or boolean is refused rather than
// converted.
Result<std::optional<std::string>> filterText(const Json& filter, const char* key)
{
    auto found = filter.find(key);
    if (found == filter.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return Error::invalidArgument(fmt::format("filter `{}` must be text", key));
    return std::optional<std::string>(found->get<std::string>());
}

// Absent or null reads as false. Only a real boolean may set the flag.
Result<bool> filterFlag(const Json& filter, const char* key)
{
    auto found = filter.find(key);
    if (found == filter.end() || found->is_null())
        return false;
    if (!found->is_boolean())
        return Error::invalidArgument(fmt::format("filter `{}` must be a boolean", key));
    return found->get<bool>();
}

// Null passes, and each fromJson then returns the default filter, which matches everything its
// defaults allow.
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

namespace repositories_detail {

inline constexpr auto kSyncStatusKeys = keyTable<SyncStatus>({
    {SyncStatus::Pending, "PENDING"},
    {SyncStatus::Syncing, "SYNCING"},
    {SyncStatus::Complete, "COMPLETE"},
    {SyncStatus::Failed, "FAILED"},
    {SyncStatus::Conflict, "CONFLICT"},
});
// Checked at compile time, so parseSyncStatus of a key gives back the status that syncStatusKey
// produced it from.
static_assert(kSyncStatusKeys.isOneToOne());

} // namespace repositories_detail

std::string_view syncStatusKey(SyncStatus status) { return kSyncStatusKeys.key(status); }
std::optional<SyncStatus> parseSyncStatus(std::string_view key) { return kSyncStatusKeys.find(key); }

// --- paging -------------------------------------------------------------------

Result<PageRequest> PageRequest::fromJson(const Json& json)
{
    PageRequest page;
    if (json.is_null())
        return page;
    if (!json.is_object())
        return Error::invalidArgument("a page must be an object {limit?, cursor?}");
    if (auto limit = json.find("limit"); limit != json.end() && !limit->is_null()) {
        // The page sends numbers as doubles: 50.0 is 50.
        double value = limit->is_number() ? limit->get<double>() : 0;
        // For example, 50.0 gives 50. 50.5 fails the trunc test, 0 and 1001 fail the range, and
        // "50" as text fails is_number. value stays 0 for a non-number, so get<double> never runs
        // on the wrong type.
        if (!limit->is_number() || std::trunc(value) != value || value < 1 || value > static_cast<double>(kMaxLimit))
            return Error::invalidArgument(fmt::format("page `limit` must be a whole number from 1 to {}", kMaxLimit));
        page.limit = static_cast<std::int64_t>(value);
    }
    // A missing or null cursor means the first page.
    page.cursor = HALVERN_TRY(filterText(json, "cursor"));
    return page;
}

// --- connection -------------------------------------------------------------

Result<RepositoryConnection::Loan> RepositoryConnection::statement(const std::string& sql)
{
    if (!m_database)
        return databaseClosed();
    // The cache is keyed by the exact SQL text, so two spellings of one query are prepared twice.
    // A failed prepare returns before emplace, so no broken entry is cached. The loan's pointer
    // stays valid as the map grows, because unordered_map does not move its elements on rehash.
    auto found = m_statements.find(sql);
    if (found == m_statements.end())
        found = m_statements.emplace(sql, HALVERN_TRY(m_database->prepare(sql))).first;
    return Loan(&found->second);
}

Result<RepositoryConnection::Loan> RepositoryConnection::bound(const std::string& sql, const Params& params)
{
    auto loan = HALVERN_TRY(statement(sql));
    // If binding fails, the error returns and the loan's destructor still resets the statement.
    HALVERN_TRY(loan->bindAll(params));
    return loan;
}

Result<Database::Transaction> RepositoryConnection::transaction()
{
    if (!m_database)
        return databaseClosed();
    return m_database->begin();
}

std::int64_t RepositoryConnection::changes() const
{
    // Counts rows changed by the most recent INSERT, UPDATE or DELETE on the handle. A detached
    // connection reports 0.
    return m_database ? static_cast<std::int64_t>(sqlite3_changes64(m_database->handle())) : 0;
}

void RepositoryConnection::detach()
{
    // Clearing the map finalises every cached statement while the database still exists. The null
    // pointer then makes every later call fail with databaseClosed.
    m_statements.clear();
    m_database = nullptr;
}

// --- filters ----------------------------------------------------------------

Result<ColumnMatch> ColumnMatch::fromJson(const Json& filter, const std::string& key)
{
    auto found = filter.find(key);
    // Absent and null mean different things: absent imposes no condition, while null asks for rows
    // where the column IS NULL.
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
    HALVERN_TRY(checkFilterObject(json));
    ProjectFilter filter;
    if (json.is_null())
        return filter;
    if (auto found = json.find("includeDeleted"); found != json.end() && !found->is_null()) {
        // true means Include, false means Exclude, and the text "only" means Only. Any other text
        // or type is refused.
        if (found->is_boolean())
            filter.includeDeleted = found->get<bool>() ? DeletedRows::Include : DeletedRows::Exclude;
        else if (found->is_string() && found->get<std::string>() == "only")
            filter.includeDeleted = DeletedRows::Only;
        else
            return Error::invalidArgument("filter `includeDeleted` must be true, false or \"only\"");
    }
    filter.status = HALVERN_TRY(filterText(json, "status"));
    filter.search = HALVERN_TRY(filterText(json, "search"));
    return filter;
}

Result<EntityFilter> EntityFilter::fromJson(const Json& json)
{
    HALVERN_TRY(checkFilterObject(json));
    EntityFilter filter;
    if (json.is_null())
        return filter;
    filter.includeDeleted = HALVERN_TRY(filterFlag(json, "includeDeleted"));
    filter.includeArchived = HALVERN_TRY(filterFlag(json, "includeArchived"));
    filter.projectId = HALVERN_TRY(ColumnMatch::fromJson(json, "projectId"));
    filter.parentId = HALVERN_TRY(ColumnMatch::fromJson(json, "parentId"));
    // A table of member pointers, so each text key is read into its field under the same
    // filterText rules.
    const std::pair<const char*, std::optional<std::string> EntityFilter::*> texts[] = {
        {"entityType", &EntityFilter::entityType}, {"classification", &EntityFilter::classification},
        {"search", &EntityFilter::search}, {"tag", &EntityFilter::tag}};
    for (const auto& [key, member] : texts)
        filter.*member = HALVERN_TRY(filterText(json, key));
    filter.fields = HALVERN_TRY(fieldConditionsFromJson(json));
    return filter;
}

Result<AssetFilter> AssetFilter::fromJson(const Json& json)
{
    HALVERN_TRY(checkFilterObject(json));
    AssetFilter filter;
    if (json.is_null())
        return filter;
    filter.includeDeleted = HALVERN_TRY(filterFlag(json, "includeDeleted"));
    filter.projectId = HALVERN_TRY(ColumnMatch::fromJson(json, "projectId"));
    const std::pair<const char*, std::optional<std::string> AssetFilter::*> texts[] = {
        {"entityType", &AssetFilter::entityType}, {"entityId", &AssetFilter::entityId},
        {"uploadedBy", &AssetFilter::uploadedBy}, {"extension", &AssetFilter::extension},
        {"classification", &AssetFilter::classification}, {"status", &AssetFilter::status},
        {"search", &AssetFilter::search}};
    for (const auto& [key, member] : texts)
        filter.*member = HALVERN_TRY(filterText(json, key));
    return filter;
}

Json SyncCounts::toJson() const
{
    // Keys are the stored status texts, for example {"PENDING": 3, "FAILED": 1, ...}.
    return Json {{syncStatusKey(SyncStatus::Pending), pending}, {syncStatusKey(SyncStatus::Syncing), syncing},
        {syncStatusKey(SyncStatus::Complete), complete}, {syncStatusKey(SyncStatus::Failed), failed},
        {syncStatusKey(SyncStatus::Conflict), conflict}};
}

// --- settings ---------------------------------------------------------------

namespace repositories_detail {
Result<Json> parseSettingValue(const std::string& key, std::string_view text)
{
    try {
        // Json::parse throws on malformed text. The catch turns that into an error naming the
        // setting.
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return Error::failed(fmt::format("setting `{}` is not valid JSON: {}", key, error.what()));
    }
}
} // namespace repositories_detail

Result<Json> SettingsRepository::get(const std::string& key)
{
    auto loan = HALVERN_TRY(m_connection.statement("SELECT value FROM settings WHERE key = ?1"));
    loan->bindText(1, key);
    // A missing key returns JSON null, so callers cannot tell it apart from a stored null.
    if (!HALVERN_TRY(loan->step()))
        return Json(nullptr);
    return parseSettingValue(key, loan->columnText(0));
}

Result<void> SettingsRepository::set(const std::string& key, const Json& value)
{
    // Inserts, or replaces the value and stamp of an existing key. The value is stored as JSON
    // text, which get() and all() parse back.
    HALVERN_TRY(runChange(m_connection,
        "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        {key, dumpJson(value), m_connection.nowText()}));
    return {};
}

Result<Json> SettingsRepository::all()
{
    auto loan = HALVERN_TRY(m_connection.statement("SELECT key, value FROM settings ORDER BY key"));
    Json values = Json::object();
    while (HALVERN_TRY(loan->step())) {
        std::string key(loan->columnText(0));
        // One stored value that does not parse fails the whole read.
        values[key] = HALVERN_TRY(parseSettingValue(key, loan->columnText(1)));
    }
    return values;
}

// --- the data layer -----------------------------------------------------------

Repositories::Repositories(RepositoryKind kind, std::unique_ptr<Database> database, const Clock& clock)
    : m_owned(std::move(database))
    , m_connection(*m_owned, clock)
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
    // m_owned is declared before m_connection, so it already holds the database when m_connection
    // is built from *m_owned. The search functions are registered on the handle that the
    // statements run on.
    repositories_detail::registerSearchFunctions(m_owned->handle());
}

// The borrowed-database form leaves m_owned empty. close() then releases the database through the
// given callback instead of a reset.
Repositories::Repositories(
    RepositoryKind kind, Database& database, const Clock& clock, std::function<void()> release)
    : m_release(std::move(release))
    , m_connection(database, clock)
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
    repositories_detail::registerSearchFunctions(database.handle());
}

// Statements are finalised before the database they belong to goes away.
Repositories::~Repositories() { m_connection.detach(); }

Result<void> Repositories::ping()
{
    // Fails if the connection is closed or the settings table cannot be read. A successful step
    // with no row still counts as healthy.
    auto loan = HALVERN_TRY(m_connection.statement("SELECT 1 FROM settings LIMIT 1"));
    HALVERN_TRY(loan->step());
    return {};
}

void Repositories::close()
{
    // The in-memory kind is never closed. An already detached connection returns early, so release
    // runs at most once.
    if (kind == RepositoryKind::Memory || !m_connection.isOpen())
        return;
    // Statements are finalised first, while the database they were prepared on still exists. Only
    // then is it dropped or released.
    m_connection.detach();
    if (m_owned)
        m_owned.reset();
    else if (m_release)
        m_release();
}

} // namespace halvern::database
