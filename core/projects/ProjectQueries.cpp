/*
 * Reads the project register and single-project overviews from the local database, limited to the
 * classification levels this device may store. list builds a WHERE clause in Conditions from three
 * parts: visibility, the filter and a keyset cursor. It pages newest first by (updated_at, id),
 * fetches one extra row to tell whether another page follows, and on the first page adds counts
 * from statisticsOf. get loads one project and counts its live entities per type.
 * RegisterFilter::fromJson validates the page's filter, and the toJson methods shape the answers.
 */
#include "projects/ProjectQueries.h"

#include "database/Database.h"
#include "database/Records.h"
#include "projects/Region.h"
#include "workspace/RecordWriter.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvern::projects {

using database::Project;

namespace {

// An archived project carries the flag, or (older records) the status.
constexpr std::string_view kArchivedCondition = "(archived <> 0 OR status = 'archived')";
// A cursor longer than this is refused before any parsing.
constexpr std::size_t kMaxCursor = 512;

// A missing or null key gives an empty optional; any other non-text value is an error.
Result<std::optional<std::string>> textField(const Json& json, const char* key)
{
    auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::optional<std::string> {};
    if (!found->is_string())
        return Error::invalidArgument(fmt::format("`{}` must be a text", key));
    return std::optional<std::string>(found->get<std::string>());
}

// The conditions of a register list with their bound values (?1, ?2, ...).
struct Conditions {
    std::vector<std::string> parts;
    database::Params params;

    // The placeholder number equals the value's position after the push, so the third bound value
    // is "?3".
    std::string param(Json value)
    {
        params.push_back(std::move(value));
        return "?" + std::to_string(params.size());
    }
    std::string where() const
    {
        std::string text;
        for (const auto& part : parts)
            text += (text.empty() ? " WHERE " : " AND ") + part;
        return text;
    }
};

// Live projects of the levels this device may hold.
Conditions visible(const std::vector<std::string>& levels)
{
    Conditions conditions;
    conditions.parts.emplace_back("deleted_at IS NULL");
    // When no level may be stored, the always-false condition "0" makes the list empty.
    if (levels.empty()) {
        conditions.parts.emplace_back("0");
        return conditions;
    }
    std::string in = "classification IN (";
    for (std::size_t i = 0; i < levels.size(); ++i)
        in += (i ? ", " : "") + conditions.param(levels[i]);
    conditions.parts.push_back(in + ")");
    return conditions;
}

void addFilter(Conditions& conditions, const RegisterFilter& filter)
{
    // Archived projects are hidden unless asked for.
    if (!filter.showArchived)
        conditions.parts.push_back(fmt::format("NOT {}", kArchivedCondition));
    if (filter.status)
        conditions.parts.push_back("status = " + conditions.param(*filter.status));
    // An empty search adds no condition. The fields are joined by newlines, and coalesce keeps one
    // NULL field from making the whole text NULL.
    if (filter.search && !filter.search->empty()) {
        // halvern_fold is the connection's Unicode case folding (the
        // repositories register it), so "école" finds "École".
        conditions.parts.push_back("instr(halvern_fold(name || char(10) || coalesce(code, '') || char(10) || "
                                   "coalesce(client_name, '') || char(10) || coalesce(address, '')), halvern_fold("
            + conditions.param(*filter.search) + ")) > 0");
    }
}

// A cursor names the last row of a page by its order keys.
std::string cursorOf(const Project& project) { return Json::array({project.updatedAt, project.id}).dump(); }

Result<std::pair<std::string, std::string>> parseCursor(const std::string& cursor)
{
    auto refused = [] { return Error::invalidArgument("The page cursor is not one this list gave out."); };
    if (cursor.size() > kMaxCursor)
        return refused();
    // Parsing with exceptions turned off yields a discarded value for bad text, which fails the
    // is_array check.
    Json keys = Json::parse(cursor, nullptr, false);
    if (!keys.is_array() || keys.size() != 2 || !keys[0].is_string() || !keys[1].is_string())
        return refused();
    return std::pair {keys[0].get<std::string>(), keys[1].get<std::string>()};
}

Result<std::int64_t> countOf(database::Database& db, const std::string& sql, const database::Params& params)
{
    // The single row's first column is the count; no row or a non-integer value counts as 0.
    auto row = HALVERN_TRY(db.selectOne(sql, params));
    if (!row || row->empty())
        return std::int64_t {0};
    const Json& value = row->begin().value();
    return value.is_number_integer() ? value.get<std::int64_t>() : std::int64_t {0};
}

Result<RegisterStatistics> statisticsOf(database::Database& db, const std::vector<std::string>& levels, const RegisterFilter& filter)
{
    RegisterStatistics statistics;
    auto matching = visible(levels);
    addFilter(matching, filter);
    // matching applies the filter, while the live, archived and per-status figures below apply
    // visibility only.
    statistics.matching = HALVERN_TRY(countOf(db, "SELECT count(*) FROM projects" + matching.where(), matching.params));

    auto all = visible(levels);
    // gone is 1 when either the archived flag is set or the status is 'archived', so an 'archived'
    // status is counted under archived and never in byStatus.
    auto rows = HALVERN_TRY(db.select(fmt::format("SELECT status, {} AS gone, count(*) AS n FROM projects{} "
                                                  "GROUP BY status, gone ORDER BY status",
                                          kArchivedCondition, all.where()),
        all.params));
    for (const auto& row : rows) {
        auto n = row["n"].get<std::int64_t>();
        if (row["gone"].get<std::int64_t>() != 0) {
            statistics.archived += n;
            continue;
        }
        statistics.live += n;
        // A NULL status is listed as an empty text.
        statistics.byStatus.emplace_back(row["status"].is_string() ? row["status"].get<std::string>() : std::string(), n);
    }
    return statistics;
}

} // namespace

Result<RegisterFilter> RegisterFilter::fromJson(const Json& json)
{
    RegisterFilter filter;
    // Null means no filter: default values, with archived projects hidden.
    if (json.is_null())
        return filter;
    if (!json.is_object())
        return Error::invalidArgument("A project filter must be an object {search?, status?, showArchived?}.");
    filter.search = HALVERN_TRY(textField(json, "search"));
    // The limit is on bytes, not characters.
    if (filter.search && filter.search->size() > kMaxSearch)
        return Error::invalidArgument(fmt::format("A search is at most {} characters.", kMaxSearch));
    filter.status = HALVERN_TRY(textField(json, "status"));
    // An empty status means any status; an empty search is kept here but ignored by addFilter.
    if (filter.status && filter.status->empty())
        filter.status.reset();
    if (auto shown = json.find("showArchived"); shown != json.end() && !shown->is_null()) {
        if (!shown->is_boolean())
            return Error::invalidArgument("`showArchived` must be true or false");
        filter.showArchived = shown->get<bool>();
    }
    return filter;
}

Json RegisterStatistics::toJson() const
{
    Json statuses = Json::array();
    for (const auto& [status, count] : byStatus)
        statuses.push_back(Json {{"status", status}, {"count", count}});
    return Json {{"matching", matching}, {"live", live}, {"archived", archived}, {"byStatus", std::move(statuses)}};
}

Json RegisterRow::toJson() const { return Json {{"project", project.toJson()}, {"region", region ? Json(*region) : Json(nullptr)}}; }

Json RegisterPage::toJson() const
{
    Json rows = Json::array();
    for (const auto& item : items)
        rows.push_back(item.toJson());
    return Json {{"items", std::move(rows)}, {"nextCursor", nextCursor ? Json(*nextCursor) : Json(nullptr)},
        {"statistics", statistics ? statistics->toJson() : Json(nullptr)}};
}

Json ProjectOverview::toJson() const
{
    Json counts = Json::array();
    for (const auto& count : records)
        counts.push_back(Json {{"type", count.type}, {"count", count.count}});
    return Json {{"project", project.toJson()}, {"region", region ? Json(*region) : Json(nullptr)},
        {"records", std::move(counts)}, {"recordTotal", recordTotal}};
}

Result<RegisterPage> ProjectQueries::list(const RegisterFilter& filter, const database::PageRequest& page)
{
    if (page.limit < 1 || page.limit > database::PageRequest::kMaxLimit)
        return Error::invalidArgument(fmt::format("page `limit` must be a whole number from 1 to {}", database::PageRequest::kMaxLimit));
    auto* repositories = HALVERN_TRY(m_writer.repositories());
    auto* db = repositories->database();
    if (!db)
        return Error::failed("The local database is not available.");
    // The levels are read once, so the page and its statistics use the same set.
    const auto levels = m_writer.storableClassifications();

    auto conditions = visible(levels);
    addFilter(conditions, filter);
    if (page.cursor) {
        auto [updatedAt, id] = HALVERN_TRY(parseCursor(*page.cursor));
        // Newest change first, the id breaking ties: the next page starts
        // strictly after the last row of this one.
        conditions.parts.push_back(fmt::format("(updated_at, id) < ({}, {})", conditions.param(updatedAt), conditions.param(id)));
    }
    const std::string sql = "SELECT " + database::recordColumnList<Project>() + " FROM projects" + conditions.where()
        + " ORDER BY updated_at DESC, id DESC LIMIT " + conditions.param(page.limit + 1);
    auto statement = HALVERN_TRY(db->prepare(sql));
    HALVERN_TRY(statement.bindAll(conditions.params));

    RegisterPage result;
    while (HALVERN_TRY(statement.step())) {
        if (static_cast<std::int64_t>(result.items.size()) == page.limit) {
            // The cursor comes from the last kept row, not from the extra one.
            result.nextCursor = cursorOf(result.items.back().project);
            break;
        }
        auto project = HALVERN_TRY(database::readRecord<Project>(statement));
        auto region = deriveRegion(project);
        result.items.push_back({std::move(project), std::move(region)});
    }
    // Statistics are computed only when there is no cursor, that is, on the first page.
    if (!page.cursor)
        result.statistics = HALVERN_TRY(statisticsOf(*db, levels, filter));
    return result;
}

Result<std::optional<ProjectOverview>> ProjectQueries::get(const std::string& projectId)
{
    auto* repositories = HALVERN_TRY(m_writer.repositories());
    auto found = HALVERN_TRY(repositories->projects.get(projectId));
    // A missing project, a deleted one and one this device may not store all give the same empty
    // answer.
    if (!found || found->deletedAt || !m_writer.mayStoreLocally(found->classification))
        return std::optional<ProjectOverview> {};

    ProjectOverview overview;
    // The region is derived before the project is moved into the overview.
    overview.region = deriveRegion(*found);
    overview.project = std::move(*found);
    database::EntityFilter filter;
    filter.projectId = database::ColumnMatch::equals(projectId);
    // Entity counts are limited to storable classifications as well, so hidden records do not add
    // to the figures.
    filter.classifications = m_writer.storableClassifications();
    auto groups = HALVERN_TRY(
        repositories->entities.countBy(filter, database::EntityKey::of(database::EntityKey::Column::EntityType)));
    for (const auto& group : groups) {
        // Groups whose key is not a text or whose count is zero are skipped.
        if (!group.value.is_string() || group.count == 0)
            continue;
        overview.records.push_back({group.value.get<std::string>(), group.count});
        overview.recordTotal += group.count;
    }
    std::sort(overview.records.begin(), overview.records.end(), [](const workspace::TypeCount& a, const workspace::TypeCount& b) {
        // Larger counts come first, and equal counts are ordered by type name.
        return a.count != b.count ? a.count > b.count : a.type < b.type;
    });
    return std::optional<ProjectOverview>(std::move(overview));
}

} // namespace halvern::projects
