// Record search: the conditions that find module entities and projects
// through their trigram index, and the case folding used where the index
// cannot answer (searches shorter than one trigram).

#include "database/Repositories.h"

#include "database/RepositoriesSupport.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace halvern::database {

namespace repositories_detail {

std::string foldCase(std::string_view text)
{
    if (text.empty())
        return {};
    // UTF-8 → UTF-16, fold, → UTF-8: ICU folds every script's case, where
    // SQLite's lower() and LIKE fold only the ASCII letters.
    UErrorCode status = U_ZERO_ERROR;
    int32_t wideLength = 0;
    u_strFromUTF8WithSub(nullptr, 0, &wideLength, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
        &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::string(text);
    std::vector<UChar> wide(static_cast<std::size_t>(wideLength) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wideLength, text.data(),
        static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        return std::string(text);
    // Full case folding can lengthen a string (ß → ss), so leave room.
    std::vector<UChar> folded(static_cast<std::size_t>(wideLength) * 3 + 1);
    status = U_ZERO_ERROR;
    int32_t foldedLength = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), wide.data(),
        wideLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string out(static_cast<std::size_t>(foldedLength) * 3 + 1, '\0');
    int32_t outLength = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, folded.data(), foldedLength, &status);
    if (U_FAILURE(status))
        return std::string(text);
    out.resize(static_cast<std::size_t>(outLength));
    return out;
}

std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

namespace {

void foldFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    auto folded = foldCase(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(values[0]))));
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// The phrase that finds `text` as a substring: the whole text quoted, so that
// no character of it is read as query syntax.
std::string phraseOf(std::string_view text)
{
    std::string phrase = "\"";
    for (char c : text) {
        if (c == '"')
            phrase += '"';
        phrase += c;
    }
    phrase += '"';
    return phrase;
}

} // namespace

void registerSearchFunctions(sqlite3* db)
{
    if (db)
        sqlite3_create_function_v2(db, "halvern_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
            nullptr, foldFunction, nullptr, nullptr, nullptr);
}

void addIndexedSearch(QueryConditions& conditions, const std::optional<std::string>& search, std::string_view table,
    std::string_view index)
{
    if (!search || search->empty())
        return;
    const std::string rowid = std::string(table) + ".rowid";
    if (characterCount(*search) >= kMinIndexedSearch) {
        conditions.add(rowid + " IN (SELECT rowid FROM " + std::string(index) + " WHERE " + std::string(index)
            + " MATCH " + conditions.param(phraseOf(*search)) + ")");
        return;
    }
    // Shorter than one trigram: the index cannot answer, so the indexed text
    // of each row is folded and scanned.
    conditions.add("EXISTS (SELECT 1 FROM " + std::string(index) + " s WHERE s.rowid = " + rowid
        + " AND instr(halvern_fold(s.name || char(10) || coalesce(s.body, '')), " + conditions.param(foldCase(*search))
        + ") > 0)");
}

Result<std::string> searchSource(RepositoryConnection& connection, const std::optional<std::string>& search,
    std::string_view table, std::string_view index, std::int64_t pageLimit)
{
    if (!search || characterCount(*search) < kMinIndexedSearch)
        return std::string(table);
    // Reading m matches by rowid costs about m row reads; walking the
    // newest-first index costs about limit × rows / m. They meet near
    // m = √(limit × rows), so the matches are counted no further than that
    // (the largest rowid stands in for the number of rows).
    auto size = HALVERN_TRY(connection.statement("SELECT coalesce(max(rowid), 0) FROM " + std::string(table)));
    HALVERN_TRY(size->step());
    const auto rows = static_cast<double>(std::max<std::int64_t>(size->columnInt(0), 1));
    const auto many = std::max<std::int64_t>(
        500, static_cast<std::int64_t>(std::sqrt(static_cast<double>(pageLimit + 1) * rows) / 2));
    const std::string sql = "SELECT count(*) FROM (SELECT 1 FROM " + std::string(index) + " WHERE "
        + std::string(index) + " MATCH ?1 LIMIT ?2)";
    auto count = HALVERN_TRY(connection.bound(sql, {phraseOf(*search), many}));
    HALVERN_TRY(count->step());
    const bool dense = count->columnInt(0) >= many;
    const std::string recency = table == "module_entities" ? "idx_entities_updated" : "idx_projects_updated";
    return std::string(table) + (dense ? " INDEXED BY " + recency : std::string(" NOT INDEXED"));
}

} // namespace repositories_detail

} // namespace halvern::database
