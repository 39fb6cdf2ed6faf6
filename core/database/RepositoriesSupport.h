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

// Runs a statement that changes data and returns how many rows it changed.
Result<std::int64_t> runChange(RepositoryConnection& connection, const std::string& sql, const Params& params);

template <typename R>
Result<std::vector<R>> queryRecords(RepositoryConnection& connection, const std::string& sql, const Params& params)
{
    auto loan = connection.bound(sql, params);
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    std::vector<R> records;
    for (;;) {
        auto stepped = statement.step();
        if (!stepped)
            return stepped.error();
        if (!*stepped)
            break;
        auto record = readRecord<R>(statement);
        if (!record)
            return record.error();
        records.push_back(std::move(record.value()));
    }
    return records;
}

template <typename R>
Result<std::optional<R>> queryRecord(RepositoryConnection& connection, const std::string& sql, const Params& params)
{
    auto loan = connection.bound(sql, params);
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    auto stepped = statement.step();
    if (!stepped)
        return stepped.error();
    if (!*stepped)
        return std::optional<R>();
    auto record = readRecord<R>(statement);
    if (!record)
        return record.error();
    return std::optional<R>(std::move(record.value()));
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
    auto loan = connection.statement(sql);
    if (!loan)
        return loan.error();
    Statement& statement = *loan.value();
    if (auto bound = bindRecord(statement, record); !bound)
        return bound.error();
    int next = static_cast<int>(recordColumns<R>().size()) + 1;
    for (const auto& value : extra) {
        if (auto bound = statement.bind(next++, value); !bound)
            return bound.error();
    }
    auto stepped = statement.step();
    if (!stepped)
        return stepped.error();
    std::optional<Json> returned;
    if (*stepped) {
        returned = statement.row();
        // Runs the statement to its end so that its change is complete.
        for (;;) {
            auto more = statement.step();
            if (!more)
                return more.error();
            if (!*more)
                break;
        }
    }
    return returned;
}

// A text field of a filter: absent or null is no condition.
Result<std::optional<std::string>> filterText(const Json& filter, const char* key);
// A boolean field of a filter: absent or null is false.
Result<bool> filterFlag(const Json& filter, const char* key);

} // namespace halvern::database::repositories_detail
