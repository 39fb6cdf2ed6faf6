/*
 * Keeps derived tables in step with stored module records. A ProjectionRegistry holds projections,
 * each tied to one record type and one table. apply runs the projections of a written record's
 * type. rebuild refills tables from module_entities inside one transaction scope. The
 * timesheet-hours projection reduces a timesheet record to one row of ids, a day, minutes and a
 * clocked-in flag. TimesheetHours then answers queries from that table, reading the full record
 * back from module_entities only where it is needed.
 */
#include "database/Projections.h"

#include "database/Repositories.h"
#include "database/RepositoriesSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace halvern::database {

using namespace repositories_detail;

namespace {

// A table name the registry will put into SQL: it comes from code, and is
// still held to a plain identifier.
bool isPlainName(std::string_view name) { return isDataFieldName(name); }

// A projection with its own rebuild step does all the work itself. Otherwise the table is emptied
// and every module_entities record of the projection's type is passed to apply again, as if each
// had just been written.
Result<void> rebuildOne(Database& db, const Projection& projection)
{
    if (projection.rebuild)
        return projection.rebuild(db);
    // The table name goes into the SQL text; add only accepts a projection whose table is a plain
    // name.
    HALVERN_TRY(db.execute("DELETE FROM " + projection.table));
    // Built once, on the first rebuild; the record type is bound as ?1 rather than joined into the
    // text.
    static const std::string sql
        = "SELECT " + recordColumnList<ModuleEntity>() + " FROM module_entities WHERE entity_type = ?1";
    auto statement = HALVERN_TRY(db.prepare(sql));
    HALVERN_TRY(statement.bindAll({projection.entityType}));
    while (HALVERN_TRY(statement.step())) {
        // A record the data layer cannot read (damaged data) gets no row:
        // every list that meets it fails and shows the damage.
        auto entity = readRecord<ModuleEntity>(statement);
        if (entity)
            HALVERN_TRY(projection.apply(db, *entity));
    }
    return {};
}

} // namespace

// Refuses a projection with no name, record type or apply step, one whose table is not a plain
// name, and a second one with an already registered name. Two projections may still follow the
// same record type.
Result<void> ProjectionRegistry::add(Projection projection)
{
    if (projection.name.empty() || projection.entityType.empty() || !projection.apply)
        return Error::invalidArgument("a projection needs a name, a record type and an apply step");
    if (!isPlainName(projection.table))
        return Error::invalidArgument(fmt::format("projection `{}`: `{}` is not a plain table name", projection.name,
            projection.table));
    for (const auto& known : m_projections) {
        if (known.name == projection.name)
            return Error::invalidArgument(fmt::format("projection `{}` is already registered", projection.name));
    }
    m_projections.push_back(std::move(projection));
    return {};
}

bool ProjectionRegistry::has(std::string_view entityType) const
{
    return std::any_of(m_projections.begin(), m_projections.end(),
        [&](const Projection& projection) { return projection.entityType == entityType; });
}

std::vector<std::string> ProjectionRegistry::names() const
{
    std::vector<std::string> names;
    for (const auto& projection : m_projections)
        names.push_back(projection.name);
    return names;
}

// Runs every projection of the record's type in registration order and stops at the first that
// fails, so later projections of that type do not see this record. The error names the projection
// and the record id.
Result<void> ProjectionRegistry::apply(Database& db, const ModuleEntity& entity) const
{
    for (const auto& projection : m_projections) {
        if (projection.entityType != entity.entityType)
            continue;
        if (auto applied = projection.apply(db, entity); !applied)
            return Error::failed(fmt::format("projection `{}` could not follow record {}: {}", projection.name,
                entity.entityId, applied.error().message));
    }
    return {};
}

// With a name, only that projection is rebuilt, and an unknown name is refused before any scope
// opens. Without one, all are rebuilt. A failure returns before commit, so the scope rolls back
// when it ends, undoing the tables already refilled.
Result<void> ProjectionRegistry::rebuild(Database& db, const std::optional<std::string>& name) const
{
    if (name && std::none_of(m_projections.begin(), m_projections.end(),
                    [&](const Projection& projection) { return projection.name == *name; }))
        return Error::invalidArgument(fmt::format("there is no projection `{}`", *name));
    auto scope = HALVERN_TRY(db.begin());
    for (const auto& projection : m_projections) {
        if (name && projection.name != *name)
            continue;
        if (auto rebuilt = rebuildOne(db, projection); !rebuilt)
            return Error::failed(
                fmt::format("projection `{}` could not be rebuilt: {}", projection.name, rebuilt.error().message));
    }
    return scope.commit();
}

// --- timesheet hours ------------------------------------------------------------

namespace {

// Checks only the shape of the first ten characters: digits, with dashes at positions 4 and 7.
// Month and day values are not checked, and anything after them is allowed.
bool isIsoDate(std::string_view text)
{
    if (text.size() < 10)
        return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Keeps only the first ten characters, so a time stamp yields its day alone. A missing key, a
// non-string value or a malformed start gives none.
std::optional<std::string> isoDateIn(const Json& data, const char* key)
{
    auto found = data.find(key);
    if (found == data.end() || !found->is_string())
        return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    if (!isIsoDate(text))
        return std::nullopt;
    return text.substr(0, 10);
}

std::optional<double> numberIn(const Json& data, const char* key)
{
    auto found = data.find(key);
    if (found == data.end() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

// Halves away from zero; a number beyond any working life counts as none.
std::int64_t roundedMinutes(double minutes)
{
    // NaN and infinities also become 0. Within the bound, llround always fits a 64-bit integer.
    // For example, 7.5 becomes 8 and -7.5 becomes -8.
    if (!std::isfinite(minutes) || std::fabs(minutes) > 1e15)
        return 0;
    return std::llround(minutes);
}

} // namespace

// A deleted record gives no row, which the projection turns into a delete. Data that is not an
// object is read as an empty object, so such a record still gets a row carrying only its ids.
std::optional<TimesheetHoursRow> TimesheetHoursRow::of(const ModuleEntity& timesheet)
{
    if (timesheet.deleted)
        return std::nullopt;
    static const Json empty = Json::object();
    const Json& data = timesheet.data.is_object() ? timesheet.data : empty;
    TimesheetHoursRow row;
    row.entityId = timesheet.entityId;
    row.projectId = timesheet.projectId;
    row.workerUserId = timesheet.createdBy;
    // date takes precedence; startTime is read only when date is missing or malformed.
    row.workDate = isoDateIn(data, "date");
    if (!row.workDate)
        row.workDate = isoDateIn(data, "startTime");
    // minutes takes precedence over totalHours. For example, totalHours 1.25 gives 1.25 × 60 = 75,
    // and totalHours 0.0125 gives 0.75, rounded to 1.
    if (auto minutes = numberIn(data, "minutes"))
        row.minutes = roundedMinutes(*minutes);
    else if (auto hours = numberIn(data, "totalHours"))
        row.minutes = roundedMinutes(*hours * 60.0);
    auto clocked = data.find("clockedIn");
    // Only a JSON boolean true counts; a string "true" or the number 1 gives false.
    row.clockedIn = clocked != data.end() && clocked->is_boolean() && clocked->get<bool>();
    return row;
}

Projection timesheetHoursProjection()
{
    Projection projection;
    projection.name = "timesheet_hours";
    projection.entityType = std::string(kTimesheetEntityType);
    projection.table = "timesheet_hours";
    // An upsert keyed by entity_id, so applying the same record again leaves one row, updated to
    // its latest values.
    projection.apply = [](Database& db, const ModuleEntity& entity) -> Result<void> {
        auto row = TimesheetHoursRow::of(entity);
        if (!row) {
            HALVERN_TRY(db.execute("DELETE FROM timesheet_hours WHERE entity_id = ?1", {entity.entityId}));
            return {};
        }
        // An absent value is bound as SQL NULL.
        auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
        HALVERN_TRY(db.execute("INSERT INTO timesheet_hours (entity_id, project_id, worker_user_id, work_date, "
                               "minutes, clocked_in) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(entity_id) DO UPDATE "
                               "SET project_id = excluded.project_id, worker_user_id = excluded.worker_user_id, "
                               "work_date = excluded.work_date, minutes = excluded.minutes, "
                               "clocked_in = excluded.clocked_in",
            {row->entityId, text(row->projectId), text(row->workerUserId), text(row->workDate), row->minutes,
                row->clockedIn ? 1 : 0}));
        return {};
    };
    return projection;
}

// The subquery picks the user's clocked-in row with the latest work date, breaking ties by the
// highest entity id; rows with a NULL work_date sort last. With no such row the subquery is NULL
// and matches no record.
Result<std::optional<ModuleEntity>> TimesheetHours::openTimesheetOf(const std::string& userId)
{
    static const std::string sql = "SELECT " + recordColumnList<ModuleEntity>()
        + " FROM module_entities WHERE entity_type = ?1 AND entity_id = (SELECT entity_id FROM timesheet_hours "
          "WHERE worker_user_id = ?2 AND clocked_in = 1 ORDER BY work_date DESC, entity_id DESC LIMIT 1)";
    return queryRecord<ModuleEntity>(m_connection, sql, {std::string(kTimesheetEntityType), userId});
}

// Both bounds are inclusive and compared as text, which orders the stored ten-character dates
// correctly. Rows with no project or date never match. coalesce turns an empty sum into 0, and the
// aggregate always yields one row to step to.
Result<std::int64_t> TimesheetHours::minutesBy(
    const std::string& projectId, const std::string& fromDate, const std::string& toDate)
{
    auto loan = HALVERN_TRY(m_connection.bound("SELECT coalesce(sum(minutes), 0) FROM timesheet_hours "
                                               "WHERE project_id = ?1 AND work_date >= ?2 AND work_date <= ?3",
        {projectId, fromDate, toDate}));
    HALVERN_TRY(loan->step());
    return loan->columnInt(0);
}

// Columns are read in the order selected. A NULL text column becomes an empty optional, and any
// non-zero clocked_in reads as true.
Result<std::optional<TimesheetHoursRow>> TimesheetHours::row(const std::string& entityId)
{
    auto loan = HALVERN_TRY(m_connection.bound("SELECT entity_id, project_id, worker_user_id, work_date, minutes, "
                                               "clocked_in FROM timesheet_hours WHERE entity_id = ?1",
        {entityId}));
    if (!HALVERN_TRY(loan->step()))
        return std::optional<TimesheetHoursRow>();
    auto text = [&](int column) {
        return loan->isNull(column) ? std::optional<std::string>() : std::string(loan->columnText(column));
    };
    TimesheetHoursRow row {std::string(loan->columnText(0)), text(1), text(2), text(3), loan->columnInt(4),
        loan->columnInt(5) != 0};
    return std::optional<TimesheetHoursRow>(std::move(row));
}

} // namespace halvern::database
