#pragma once

// Helpers shared by the repository implementations (not for other callers).

#include "database/Repositories.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::database::repositories_detail {

// Collects the conditions of a list query with their bound values. Values
// become numbered parameters (?1, ?2, ...) so one value can serve several
// conditions, as a search text does.
class QueryConditions {
public:
    // Adds a value and returns its placeholder.
    std::string param(Json value);
    void add(std::string condition) { m_conditions.push_back(std::move(condition)); }
    // " WHERE a AND b", or nothing without conditions.
    std::string whereClause() const;
    const Params& params() const { return m_params; }

private:
    std::vector<std::string> m_conditions;
    Params m_params;
};

// "%text%" for LIKE ... ESCAPE '\', with \, % and _ in the text escaped so
// that they match themselves.
std::string containsPattern(std::string_view text);
inline constexpr std::string_view kLikeEscape = " ESCAPE '\\'";

// The order of a paged list: its columns, the last of them unique (the row's
// id), all ascending or all descending.
struct KeysetOrder {
    std::vector<std::string> columns;
    bool descending = true;
    // "updated_at DESC, id DESC"
    std::string orderBy() const;
};

// Checks the page's limit and, given a cursor, adds the condition that starts
// the page after the row it names: "(updated_at, id) < (?n, ?m)" for a
// descending order. A cursor that is not one this layer wrote is refused.
Result<void> addPageConditions(QueryConditions& conditions, const KeysetOrder& order, const PageRequest& page);
// The cursor of a row from the values of its order columns.
std::string cursorOf(const Json& keys);

// Reads one page of records: "SELECT <R's columns>, <order columns> FROM
// <from> WHERE <conditions and the cursor's> ORDER BY <order> LIMIT limit + 1".
// The extra row only tells whether another page follows; the cursor is
// taken from the order columns of the last row returned.
template <typename R>
Result<Page<R>> queryPage(RepositoryConnection& connection, std::string_view from, QueryConditions conditions,
    const KeysetOrder& order, const PageRequest& page)
{
    HALVERN_TRY(addPageConditions(conditions, order, page));
    std::string sql = "SELECT " + recordColumnList<R>();
    for (const auto& column : order.columns)
        sql += ", " + column;
    sql += " FROM ";
    sql += from;
    sql += conditions.whereClause() + " ORDER BY " + order.orderBy() + " LIMIT " + conditions.param(page.limit + 1);
    auto loan = HALVERN_TRY(connection.bound(sql, conditions.params()));
    Statement& statement = *loan;
    const int firstKey = static_cast<int>(recordColumns<R>().size());
    Page<R> result;
    Json lastKeys;
    for (;;) {
        bool row = HALVERN_TRY(statement.step());
        if (!row)
            break;
        if (static_cast<std::int64_t>(result.items.size()) == page.limit) {
            result.nextCursor = cursorOf(lastKeys);
            break;
        }
        result.items.push_back(HALVERN_TRY(readRecord<R>(statement)));
        lastKeys = Json::array();
        for (std::size_t i = 0; i < order.columns.size(); ++i)
            lastKeys.push_back(statement.columnValue(firstKey + static_cast<int>(i)));
    }
    return result;
}

// Runs a statement that changes data and returns how many rows it changed.
Result<std::int64_t> runChange(RepositoryConnection& connection, const std::string& sql, const Params& params);

template <typename R>
Result<std::vector<R>> queryRecords(RepositoryConnection& connection, const std::string& sql, const Params& params)
{
    auto loan = HALVERN_TRY(connection.bound(sql, params));
    Statement& statement = *loan;
    std::vector<R> records;
    while (HALVERN_TRY(statement.step()))
        records.push_back(HALVERN_TRY(readRecord<R>(statement)));
    return records;
}

template <typename R>
Result<std::optional<R>> queryRecord(RepositoryConnection& connection, const std::string& sql, const Params& params)
{
    auto loan = HALVERN_TRY(connection.bound(sql, params));
    Statement& statement = *loan;
    if (!HALVERN_TRY(statement.step()))
        return std::optional<R>();
    return std::optional<R>(HALVERN_TRY(readRecord<R>(statement)));
}

// "INSERT INTO table (every column) VALUES (?1..?n) ON CONFLICT(target) DO
// UPDATE SET column = excluded.column ..." for every column but the id;
// overrides replace the value of some columns (an expression over the stored
// row, or a further parameter). Returning is appended when given.
template <typename R>
std::string upsertStatement(std::string_view table, std::string_view conflictTarget,
    const std::map<std::string, std::string>& overrides, std::string_view returning = {})
{
    const auto& columns = recordColumns<R>();
    std::string sql = "INSERT INTO ";
    sql += table;
    sql += " (" + recordColumnList<R>() + ") VALUES (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i)
            sql += ", ";
        sql += "?" + std::to_string(i + 1);
    }
    sql += ") ON CONFLICT(";
    sql += conflictTarget;
    sql += ") DO UPDATE SET ";
    bool first = true;
    for (const auto& column : columns) {
        if (column == "id")
            continue;
        if (!first)
            sql += ", ";
        first = false;
        auto replacement = overrides.find(column);
        sql += column + " = " + (replacement != overrides.end() ? replacement->second : "excluded." + column);
    }
    if (!returning.empty()) {
        sql += " RETURNING ";
        sql += returning;
    }
    return sql;
}

// Runs an upsert built by upsertStatement with the record bound to ?1..?n
// and extra values after it; returns the row of its RETURNING clause, if any.
template <typename R>
Result<std::optional<Json>> runUpsert(
    RepositoryConnection& connection, const std::string& sql, const R& record, const Params& extra = {})
{
    auto loan = HALVERN_TRY(connection.statement(sql));
    Statement& statement = *loan;
    HALVERN_TRY(bindRecord(statement, record));
    int next = static_cast<int>(recordColumns<R>().size()) + 1;
    for (const auto& value : extra)
        HALVERN_TRY(statement.bind(next++, value));
    std::optional<Json> returned;
    if (HALVERN_TRY(statement.step())) {
        returned = statement.row();
        // Runs the statement to its end so that its change is complete.
        while (HALVERN_TRY(statement.step())) {
        }
    }
    return returned;
}

// A text field of a filter: absent or null is no condition.
Result<std::optional<std::string>> filterText(const Json& filter, const char* key);
// A boolean field of a filter: absent or null is false.
Result<bool> filterFlag(const Json& filter, const char* key);
// The `fields` of an entity filter ({name: value | {">="?: value, "<"?: value}}):
// none when absent or null.
Result<std::vector<FieldCondition>> fieldConditionsFromJson(const Json& filter);

} // namespace halvern::database::repositories_detail

struct sqlite3;

namespace halvern::database::repositories_detail {

// Search through the trigram indexes (entity_search, project_search).
// A search of at least this many characters is answered by the index.
inline constexpr std::size_t kMinIndexedSearch = 3;
// Unicode case folding ("École" → "école"); text that is not valid UTF-8 is
// folded with its bad bytes replaced.
std::string foldCase(std::string_view text);
// The number of UTF-8 characters in `text`.
std::size_t characterCount(std::string_view text);
// Registers halvern_fold(text) (the projects' short-search scan) and
// halvern_contains(name, data, folded) (whether a record's name or a text
// value of its data holds the folded text) on the connection.
void registerSearchFunctions(sqlite3* db);
// Appends the condition that `table`'s row contains `search` (case folded)
// in the text its `index` holds: through the index for three characters or
// more, by a scan of the indexed text below that. An empty search adds
// nothing. (Projects; the records' search is addEntitySearch.)
void addIndexedSearch(QueryConditions& conditions, const std::optional<std::string>& search, std::string_view table,
    std::string_view index);
// The FROM clause of a project list that searches: when the search matches
// many rows, the list walks the newest-first index and stops once its page
// is full; when it matches few, the matches are read by rowid and sorted.
// Without an indexed search, the table as it is.
Result<std::string> searchSource(RepositoryConnection& connection, const std::optional<std::string>& search,
    std::string_view table, std::string_view index, std::int64_t pageLimit);

// Appends the condition that a module entity's name or a text value of its
// data contains `search` (for the aggregates; lists use searchEntityPage).
void addEntitySearch(QueryConditions& conditions, const std::optional<std::string>& search);

// How many index entries one search reads at most before it answers what
// it found as a partial page (Page::partial): a search never holds the
// core thread for a walk through the whole index.
inline constexpr std::int64_t kSearchWalkBudget = 10000;
// A search of one or two characters first reads this many of the newest
// entries, checking each record's text; most such searches fill their page
// there. Otherwise the index's terms tell which trigrams start with the
// text, and the index answers them.
inline constexpr std::int64_t kShortSearchWalk = 1500;
// At most this many trigrams stand in for a short search.
inline constexpr std::int64_t kShortSearchTerms = 64;

// One page of the records that `filter` (with its search) selects, newest
// change first. `conditions` holds every condition of the filter but the
// search, and the page's limit and cursor are still to be applied.
Result<Page<ModuleEntity>> searchEntityPage(RepositoryConnection& connection, const EntityFilter& filter,
    QueryConditions conditions, const PageRequest& page);

} // namespace halvern::database::repositories_detail
