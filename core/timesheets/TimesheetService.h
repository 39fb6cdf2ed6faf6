#pragma once

#include "base/Error.h"
#include "database/Records.h"

#include <optional>
#include <string>

namespace halvern::workspace {
class RecordWriter;
}

namespace halvern::timesheets {

// The worker's clock: clocking in opens a timesheet for today, clocking out
// closes the worker's own open one with its hours. Written through the
// record writer.
class TimesheetService {
public:
    explicit TimesheetService(workspace::RecordWriter& writer);

    Result<database::ModuleEntity> clockIn(std::optional<std::string> projectId = std::nullopt);
    // Null when the user has no open clocked-in timesheet. Reads the
    // signed-in worker's own timesheets only.
    Result<std::optional<database::ModuleEntity>> clockOut();

private:
    Result<std::optional<database::ModuleEntity>> openTimesheet();

    workspace::RecordWriter& m_writer;
};

} // namespace halvern::timesheets
