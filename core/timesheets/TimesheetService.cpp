/*
 * Runs the worker's clock on TIMESHEET records through the record writer. clockIn builds a new
 * draft sheet stamped with the current time and saves it. clockOut finds the signed-in user's open
 * sheet through openTimesheet, works out its hours and hands the closing fields to a "clock_out"
 * transition. Both take the session and the clock from the same writer, so start and finish times
 * come from one clock.
 */
#include "timesheets/TimesheetService.h"

#include "timesheets/TimesheetData.h"
#include "workspace/RecordWriter.h"

#include <algorithm>
#include <cmath>

namespace halvern::timesheets {

using database::ModuleEntity;

namespace {

constexpr std::string_view kTimesheet = "TIMESHEET";

double round2(double value) { return std::round(value * 100.0) / 100.0; }

} // namespace

TimesheetService::TimesheetService(workspace::RecordWriter& writer)
    : m_writer(writer)
{
}

Result<ModuleEntity> TimesheetService::clockIn(std::optional<std::string> projectId)
{
    auto current = m_writer.session();
    const auto date = m_writer.clock().today().toString();
    const bool named = current.userName && !current.userName->empty();
    // The employee falls back from a non-empty user name to the user id, and then to "unknown".
    std::string employee = named ? *current.userName : current.userId ? *current.userId : std::string("unknown");

    workspace::SaveEntityInput input;
    input.entityType = std::string(kTimesheet);
    input.classification = "STANDARD";
    input.projectId = std::move(projectId);
    input.name = (named ? *current.userName : std::string("Worker")) + " \xE2\x80\x94 " + date;
    TimesheetData sheet;
    sheet.date = date;
    sheet.employee = employee;
    sheet.startTime = m_writer.clock().now();
    sheet.status = "draft";
    sheet.clockedIn = true;
    input.data = records::writeData(sheet);
    return m_writer.edit(input);
}

Result<std::optional<ModuleEntity>> TimesheetService::openTimesheet()
{
    auto current = m_writer.session();
    if (!current.userId)
        return std::optional<ModuleEntity> {};
    auto* repositories = HALVERN_TRY(m_writer.repositories());
    // The hours projection knows each worker's clocked-in sheet without
    // reading anyone's records; the record itself has the last word.
    auto found = HALVERN_TRY(repositories->entities.timesheetHours().openTimesheetOf(*current.userId));
    // A projection hit still counts as nothing when the record is deleted or may not be stored
    // locally. The same holds when its data fails to read or is not open.
    if (!found || found->deleted || !m_writer.mayStoreLocally(found->classification))
        return std::optional<ModuleEntity> {};
    auto fields = records::readData<TimesheetData>(found->data, "timesheet");
    if (fields && fields->open())
        return found;
    return std::optional<ModuleEntity> {};
}

Result<std::optional<ModuleEntity>> TimesheetService::clockOut()
{
    auto open = HALVERN_TRY(openTimesheet());
    if (!open)
        return std::optional<ModuleEntity> {};

    auto sheet = HALVERN_TRY(records::readData<TimesheetData>(open->data, "timesheet"));
    const auto now = m_writer.clock().now();
    // Hours are the elapsed time less the break, floored at zero. For example, start 08:00, now
    // 17:30 and breakMinutes 30 give 9.5 − 0.5 = 9.0 total hours and 1.0 overtime.
    double elapsed = sheet.startTime ? static_cast<double>(now.epochMillis() - sheet.startTime->epochMillis()) / 3'600'000.0 : 0.0;
    double hours = std::max(0.0, elapsed - sheet.breakMinutes / 60.0);
    sheet.finishTime = now.toString();
    sheet.clockedIn = false;
    sheet.totalHours = round2(hours);
    // Overtime is whatever exceeds 8 hours, taken from the unrounded total and then rounded to two
    // places; 8.456 hours gives 0.46.
    sheet.overtimeHours = std::max(0.0, round2(hours - 8.0));
    Json extra = records::writeData(sheet);
    // The transition sets the status; the rest is the clock's.
    extra.erase("status");
    return std::optional<ModuleEntity> {HALVERN_TRY(m_writer.transition(*open, "clock_out", "draft", extra))};
}

} // namespace halvern::timesheets
