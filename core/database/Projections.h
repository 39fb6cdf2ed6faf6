#pragma once

// Typed projections of module entities: tables an area owns that hold, for
// one record type, the fields it filters and adds up in columns of their
// own (a timesheet's date and minutes), kept in step with the records.
//
// The records stay the truth. EntitiesRepository::upsertLocal and
// upsertFromSync run the projections of the record's type inside the
// record's own transaction, so a projection row never outlives or
// predates the write it follows; a rebuild recomputes a projection from the
// records alone and replaces whatever its table held.

#include "base/Error.h"
#include "base/Json.h"
#include "database/Database.h"
#include "database/Records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::database {

class RepositoryConnection;

struct Projection {
    // Unique among the registered projections ("timesheet_hours").
    std::string name;
    // The record type it follows ("TIMESHEET").
    std::string entityType;
    // The table it owns (created by a migration); a plain SQL name.
    std::string table;
    // Brings the projection rows of one record up to date with it: upserts
    // them, or removes them when the record no longer belongs (deleted).
    std::function<Result<void>(Database&, const ModuleEntity&)> apply;
    // Recomputes the whole table from the records. When empty, the table is
    // emptied and apply runs for every stored record of the type that the
    // data layer can read (one with damaged data gets no row).
    std::function<Result<void>(Database&)> rebuild;
};

// The projections of one data layer (one Repositories): no global state, so
// every database a process opens has its own.
class ProjectionRegistry {
public:
    // Refuses a projection without a name, type or apply, a table name that
    // is not a plain SQL name, and a name already registered.
    Result<void> add(Projection projection);
    bool has(std::string_view entityType) const;
    // The registered names, in registration order.
    std::vector<std::string> names() const;
    // Runs every projection of the record's type. The caller holds the
    // transaction the record was written in.
    Result<void> apply(Database& db, const ModuleEntity& entity) const;
    // Recomputes one projection, or every one without a name, in one
    // transaction. An unknown name is an error.
    Result<void> rebuild(Database& db, const std::optional<std::string>& name = std::nullopt) const;

private:
    std::vector<Projection> m_projections;
};

// --- timesheet hours ------------------------------------------------------------

// One timesheet's row in timesheet_hours: who worked, on which project and
// day, for how many minutes, and whether the sheet is still clocked in.
struct TimesheetHoursRow {
    std::string entityId;
    std::optional<std::string> projectId;
    // The record's createdBy: the user who clocked in or entered it.
    std::optional<std::string> workerUserId;
    // data.date, else the date part of data.startTime (YYYY-MM-DD); none
    // when neither holds an ISO date.
    std::optional<std::string> workDate;
    // data.minutes when it is a number, else data.totalHours × 60, rounded
    // to the nearest minute (halves away from zero); 0 without either.
    std::int64_t minutes = 0;
    // data.clockedIn is true.
    bool clockedIn = false;

    // The row of a timesheet record; none for one that is deleted.
    static std::optional<TimesheetHoursRow> of(const ModuleEntity& timesheet);
    bool operator==(const TimesheetHoursRow&) const = default;
};

inline constexpr std::string_view kTimesheetEntityType = "TIMESHEET";
// The projection behind TimesheetHours (table timesheet_hours).
Projection timesheetHoursProjection();

// The questions timesheet_hours answers without reading the records' JSON.
class TimesheetHours {
public:
    explicit TimesheetHours(RepositoryConnection& connection) : m_connection(connection) {}
    // The user's clocked-in timesheet, the latest work date first; none
    // when the user has none open.
    Result<std::optional<ModuleEntity>> openTimesheetOf(const std::string& userId);
    // Minutes worked on the project from fromDate to toDate, both days
    // included (YYYY-MM-DD).
    Result<std::int64_t> minutesBy(const std::string& projectId, const std::string& fromDate, const std::string& toDate);
    // The stored row of one timesheet, if it has one.
    Result<std::optional<TimesheetHoursRow>> row(const std::string& entityId);

private:
    RepositoryConnection& m_connection;
};

} // namespace halvern::database
