// Record search: module entities and projects through their trigram
// indexes, and the case folding used where an index cannot answer alone
// (searches shorter than one trigram).
//
// A records' search walks entity_search from its newest key down (the keys
// follow the order records changed in, migration 19) with the filter's
// type, project and state inside the index query, so a page is found after
// reading about as many entries as it holds, whatever share of the records
// match. The walk keeps the newest matches it has met and stops once they
// are all newer than anything the rest of the index can hold
// (entity_search_blocks), so the page is the one the list's order gives.

#include "database/Repositories.h"

#include "database/RepositoriesSupport.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text`, case folded, contains `folded` (already folded).
bool foldedContains(std::string_view text, std::string_view folded)
{
    if (folded.empty())
        return true;
    if (!isAscii(text))
        return foldCase(text).find(folded) != std::string::npos;
    // ASCII folds to ASCII: a folded needle beyond it cannot be found.
    if (!isAscii(folded) || folded.size() > text.size())
        return false;
    for (std::size_t i = 0; i + folded.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < folded.size() && asciiLower(text[i + j]) == folded[j])
            ++j;
        if (j == folded.size())
            return true;
    }
    return false;
}

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Calls `found` with every text value of a JSON document (not its keys),
// decoded, until it answers true. The text comes from the database, where
// only valid JSON is written; anything unexpected ends the scan.
template <typename F>
bool anyTextValue(std::string_view json, F&& found)
{
    std::string decoded;
    std::size_t i = 0;
    const std::size_t n = json.size();
    while (i < n) {
        if (json[i] != '"') {
            ++i;
            continue;
        }
        const std::size_t start = ++i;
        bool escaped = false;
        while (i < n && json[i] != '"') {
            if (json[i] == '\\') {
                escaped = true;
                ++i;
            }
            ++i;
        }
        if (i >= n)
            return false;
        std::string_view raw = json.substr(start, i - start);
        ++i;
        std::size_t next = i;
        while (next < n && (json[next] == ' ' || json[next] == '\n' || json[next] == '\t' || json[next] == '\r'))
            ++next;
        if (next < n && json[next] == ':')
            continue; // a key
        if (!escaped) {
            if (found(raw))
                return true;
            continue;
        }
        decoded.clear();
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '\\' || k + 1 >= raw.size()) {
                decoded += raw[k];
                continue;
            }
            const char e = raw[++k];
            switch (e) {
            case 'n': decoded += '\n'; break;
            case 't': decoded += '\t'; break;
            case 'r': decoded += '\r'; break;
            case 'b': decoded += '\b'; break;
            case 'f': decoded += '\f'; break;
            case 'u': {
                auto hex = [&](std::size_t at) -> std::int64_t {
                    if (at + 4 > raw.size())
                        return -1;
                    std::int64_t v = 0;
                    for (std::size_t h = at; h < at + 4; ++h) {
                        const char d = raw[h];
                        v = v * 16 + (d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1000000);
                    }
                    return v < 0 ? -1 : v;
                };
                auto unit = hex(k + 1);
                if (unit < 0)
                    return false;
                k += 4;
                std::uint32_t code = static_cast<std::uint32_t>(unit);
                if (code >= 0xD800 && code < 0xDC00 && k + 2 < raw.size() && raw[k + 1] == '\\' && raw[k + 2] == 'u') {
                    auto low = hex(k + 3);
                    if (low >= 0xDC00 && low < 0xE000) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                        k += 6;
                    }
                }
                appendUtf8(decoded, code);
                break;
            }
            default: decoded += e; break;
            }
        }
        if (found(decoded))
            return true;
    }
    return false;
}

// halvern_contains(name, data, folded): whether the name or a text value of
// the data contains the folded text, letter case folded.
void containsFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    auto text = [&](int i) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        return bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(values[i])))
                     : std::string_view();
    };
    const std::string_view folded = text(2);
    const bool found = foldedContains(text(0), folded)
        || anyTextValue(text(1), [&](std::string_view value) { return foldedContains(value, folded); });
    sqlite3_result_int(context, found ? 1 : 0);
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
    if (db)
        sqlite3_create_function_v2(db, "halvern_contains", 3,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, containsFunction, nullptr, nullptr, nullptr);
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

namespace {

// --- the records' search index (migration 19) ----------------------------------

// The index token of a type or a project id: the migration's expression,
// which must stay the same as the triggers' (a test finds records through
// every token).
std::string scopeTokenSql(const std::string& x)
{
    auto at = [&](int position) {
        return "coalesce(unicode(substr(" + x + ", " + std::to_string(position) + ", 1)), 0)";
    };
    return "CASE WHEN " + x + " IS NULL THEN char(63743, 63743, 63743) ELSE char(57344 + (" + at(1) + " * 31 + "
        + at(-1) + " * 7 + length(" + x + ")) % 6000, 57344 + (" + at(2) + " * 31 + " + at(-2) + " * 7 + length(" + x
        + ") * 3) % 6000, 57344 + (" + at(3) + " * 31 + " + at(-3) + " * 7 + " + at(-4) + ") % 6000) END";
}

std::string repeated(std::uint32_t code)
{
    std::string out;
    appendUtf8(out, code);
    return out + out + out;
}

// The token of a record's deleted and archived flags.
std::string stateToken(bool deleted, bool archived)
{
    std::string out;
    appendUtf8(out, 63488 + (deleted ? 2u : 0u) + (archived ? 1u : 0u));
    appendUtf8(out, 63488);
    appendUtf8(out, 63488);
    return out;
}

Result<std::vector<std::string>> scopeTokens(RepositoryConnection& connection, const std::vector<std::string>& values)
{
    static const std::string sql = "SELECT " + scopeTokenSql("value") + " FROM json_each(?1)";
    Json list = Json::array();
    for (const auto& value : values)
        list.push_back(value);
    auto loan = HALVERN_TRY(connection.bound(sql, {dumpJson(list)}));
    std::vector<std::string> tokens;
    while (HALVERN_TRY(loan->step()))
        tokens.emplace_back(loan->columnText(0));
    return tokens;
}

// "column : ("a" OR "b")"
std::string anyOf(std::string_view column, const std::vector<std::string>& phrases)
{
    std::string out = std::string(column) + " : (";
    for (std::size_t i = 0; i < phrases.size(); ++i)
        out += (i ? " OR " : "") + phraseOf(phrases[i]);
    return out + ")";
}

// The index query for the filter's type, project and state; none when the
// filter's types leave nothing to find.
Result<std::optional<std::string>> scopeQuery(RepositoryConnection& connection, const EntityFilter& filter)
{
    std::vector<std::string> states;
    for (bool deleted : {false, true}) {
        if (filter.onlyDeleted ? !deleted : (deleted && !filter.includeDeleted))
            continue;
        for (bool archived : {false, true}) {
            if (archived && !filter.includeArchived)
                continue;
            states.push_back(stateToken(deleted, archived));
        }
    }
    std::string query = anyOf("scope_state", states);

    std::optional<std::vector<std::string>> types = filter.entityTypes;
    if (filter.entityType) {
        if (types && std::find(types->begin(), types->end(), *filter.entityType) == types->end())
            return std::optional<std::string>();
        types = std::vector<std::string> {*filter.entityType};
    }
    if (types) {
        if (types->empty())
            return std::optional<std::string>();
        auto tokens = HALVERN_TRY(scopeTokens(connection, *types));
        std::sort(tokens.begin(), tokens.end());
        tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
        query += " AND " + anyOf("scope_kind", tokens);
    }
    if (filter.projectId.mode == ColumnMatch::Mode::IsNull)
        query += " AND " + anyOf("scope_project", {repeated(63743)});
    else if (filter.projectId.mode == ColumnMatch::Mode::Equals)
        query += " AND " + anyOf("scope_project", HALVERN_TRY(scopeTokens(connection, {filter.projectId.value})));
    return std::optional<std::string>(std::move(query));
}

// Case folding as the index applies it (one code point at a time), for
// reading its terms.
std::string simpleFold(std::string_view text)
{
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
        if (c < 0)
            c = 0xFFFD;
        appendUtf8(out, static_cast<std::uint32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
    return out;
}

// A match met on the walk, ordered as the list is (updatedAt, then id).
struct Candidate {
    std::string updatedAt;
    std::string id;
    std::int64_t rowid = 0;
};

bool newer(const Candidate& a, const Candidate& b)
{
    return a.updatedAt != b.updatedAt ? a.updatedAt > b.updatedAt : a.id > b.id;
}

struct Walk {
    // The newest matches met (at most the page's limit + 1).
    std::vector<Candidate> kept;
    // Every entry that could hold a match was read, or the rest cannot
    // hold one newer than those kept.
    bool complete = false;
};

// Walks the index entries `match` selects from the newest key down, keeping
// the `need` newest rows older than `before` (a page's cursor) that meet
// `conditions` (and, given `folded`, whose text holds it), for at most
// `budget` entries. Entries at or above the cursor are passed over without
// counting: a later page costs a little more, never a partial answer.
Result<Walk> walkIndex(RepositoryConnection& connection, QueryConditions conditions, const std::string& match,
    const std::optional<std::string>& folded, const std::optional<Candidate>& before, std::size_t need,
    std::int64_t budget)
{
    std::string accepted = conditions.whereClause();
    accepted = accepted.empty() ? "1" : "(" + accepted.substr(7) + ")";
    if (folded)
        accepted += " AND halvern_contains(module_entities.name, module_entities.data, " + conditions.param(*folded) + ")";
    const std::string sql = "SELECT entity_search.rowid, module_entities.rowid, module_entities.updated_at, "
                            "module_entities.id, "
        + accepted
        + " FROM entity_search JOIN entity_search_keys k ON k.key = entity_search.rowid "
          "JOIN module_entities ON module_entities.rowid = k.entity_rowid WHERE entity_search MATCH "
        + conditions.param(match) + " ORDER BY entity_search.rowid DESC";
    auto loan = HALVERN_TRY(connection.bound(sql, conditions.params()));
    Statement& statement = *loan;
    auto upto = HALVERN_TRY(connection.statement(
        "SELECT upto FROM entity_search_blocks WHERE block <= ?1 ORDER BY block DESC LIMIT 1"));

    Walk walk;
    std::int64_t block = std::numeric_limits<std::int64_t>::max();
    std::int64_t read = 0;
    for (;;) {
        if (!HALVERN_TRY(statement.step())) {
            walk.complete = true;
            break;
        }
        const std::int64_t entryBlock = statement.columnInt(0) >> 10;
        if (entryBlock != block) {
            block = entryBlock;
            // Everything below holds nothing newer than its block's mark:
            // once every match kept is newer, the page is settled.
            if (walk.kept.size() == need) {
                upto->reset();
                upto->bindInt(1, block);
                const bool marked = HALVERN_TRY(upto->step());
                if (!marked || walk.kept.front().updatedAt > upto->columnText(0)) {
                    walk.complete = true;
                    break;
                }
            }
        }
        Candidate candidate {std::string(statement.columnText(2)), std::string(statement.columnText(3)),
            statement.columnInt(1)};
        if (before && !newer(*before, candidate))
            continue;
        if (++read > budget)
            break;
        if (statement.columnInt(4) == 0)
            continue;
        if (walk.kept.size() < need) {
            walk.kept.push_back(std::move(candidate));
            std::push_heap(walk.kept.begin(), walk.kept.end(), newer);
        } else if (newer(candidate, walk.kept.front())) {
            std::pop_heap(walk.kept.begin(), walk.kept.end(), newer);
            walk.kept.back() = std::move(candidate);
            std::push_heap(walk.kept.begin(), walk.kept.end(), newer);
        }
    }
    return walk;
}

// The trigrams of the index that start with `text` (one or two characters):
// at most `most` + 1, so that the caller sees when there are more.
Result<std::vector<std::string>> termsStartingWith(RepositoryConnection& connection, const std::string& text, std::int64_t most)
{
    const std::string prefix = simpleFold(text);
    auto loan = HALVERN_TRY(connection.bound(
        "SELECT term FROM entity_search_terms WHERE term >= ?1 AND term <= ?2 LIMIT ?3",
        {prefix, prefix + "\xF4\x8F\xBF\xBF", most + 1}));
    std::vector<std::string> terms;
    while (HALVERN_TRY(loan->step())) {
        std::string term(loan->columnText(0));
        if (term.compare(0, prefix.size(), prefix) == 0)
            terms.push_back(std::move(term));
    }
    return terms;
}

} // namespace

void addEntitySearch(QueryConditions& conditions, const std::optional<std::string>& search)
{
    if (!search || search->empty())
        return;
    if (characterCount(*search) >= kMinIndexedSearch) {
        conditions.add("module_entities.rowid IN (SELECT k.entity_rowid FROM entity_search JOIN entity_search_keys k "
                       "ON k.key = entity_search.rowid WHERE entity_search MATCH "
            + conditions.param("body : " + phraseOf(*search)) + ")");
        return;
    }
    conditions.add("halvern_contains(module_entities.name, module_entities.data, " + conditions.param(foldCase(*search)) + ")");
}

Result<Page<ModuleEntity>> searchEntityPage(RepositoryConnection& connection, const EntityFilter& filter,
    QueryConditions conditions, const PageRequest& page)
{
    // The cursor is checked as every list checks it, and applied on the walk.
    static const KeysetOrder order {{"updated_at", "id"}, true};
    QueryConditions checked;
    HALVERN_TRY(addPageConditions(checked, order, page));
    std::optional<Candidate> before;
    if (page.cursor) {
        Json keys = Json::parse(*page.cursor, nullptr, false);
        if (!keys[0].is_string() || !keys[1].is_string())
            return Error::invalidArgument("The list position is not valid; start again from the first page")
                .withReason(reasons::kPageInvalidCursor);
        before = Candidate {keys[0].get<std::string>(), keys[1].get<std::string>(), 0};
    }
    Page<ModuleEntity> result;
    auto scope = HALVERN_TRY(scopeQuery(connection, filter));
    if (!scope)
        return result;
    const auto need = static_cast<std::size_t>(page.limit) + 1;
    const std::string& search = *filter.search;

    Walk walk;
    if (characterCount(search) >= kMinIndexedSearch) {
        walk = HALVERN_TRY(walkIndex(connection, conditions, *scope + " AND body : " + phraseOf(search),
            std::nullopt, before, need, kSearchWalkBudget));
    } else {
        // Too short for a trigram: the newest records are read and their
        // text checked, which fills a page for the common letters at once.
        const std::string folded = foldCase(search);
        walk = HALVERN_TRY(walkIndex(connection, conditions, *scope, folded, before, need, kShortSearchWalk));
        if (!walk.complete) {
            // A rarer text: the trigrams that start with it find it.
            auto terms = HALVERN_TRY(termsStartingWith(connection, search, kShortSearchTerms));
            if (terms.empty())
                walk = Walk {{}, true};
            else if (static_cast<std::int64_t>(terms.size()) <= kShortSearchTerms)
                walk = HALVERN_TRY(walkIndex(connection, conditions, *scope + " AND " + anyOf("body", terms), folded,
                    before, need, kSearchWalkBudget));
            else
                walk = HALVERN_TRY(walkIndex(connection, conditions, *scope, folded, before, need, kSearchWalkBudget));
        }
    }
    result.partial = !walk.complete;

    std::sort(walk.kept.begin(), walk.kept.end(), newer);
    if (walk.kept.size() == need) {
        walk.kept.pop_back();
        result.nextCursor = cursorOf(Json::array({walk.kept.back().updatedAt, walk.kept.back().id}));
    }
    static const std::string read = "SELECT " + recordColumnList<ModuleEntity>() + " FROM module_entities WHERE rowid = ?1";
    for (const auto& candidate : walk.kept) {
        auto loan = HALVERN_TRY(connection.bound(read, {candidate.rowid}));
        if (HALVERN_TRY(loan->step()))
            result.items.push_back(HALVERN_TRY(readRecord<ModuleEntity>(*loan)));
    }
    return result;
}

} // namespace repositories_detail

} // namespace halvern::database
