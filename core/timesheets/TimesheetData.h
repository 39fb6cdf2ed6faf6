/*
 * Holds the fields of a TIMESHEET record that the clock reads and writes. A static table, built
 * once on first call, pairs each stored key name with its member.
 */
#pragma once

#include "records/TypedData.h"

#include <optional>
#include <string>

namespace halvern::timesheets {

// The fields of a TIMESHEET record's data that the clock reads and writes.
struct TimesheetData {
    std::string date;
    std::string employee;
    std::optional<Timestamp> startTime;
    // Empty or absent while the sheet is open.
    std::optional<std::string> finishTime;
    double breakMinutes = 0;
    double totalHours = 0;
    double overtimeHours = 0;
    std::string status;
    bool clockedIn = false;

    // A sheet is open only while clocked in and without a finish time. An empty finishTime string
    // counts as absent, so a sheet with clockedIn true and finishTime "" is still open.
    bool open() const { return clockedIn && (!finishTime || finishTime->empty()); }

    static const records::DataFields<TimesheetData>& fields()
    {
        static const records::DataFields<TimesheetData> table {
            {"date", &TimesheetData::date},
            {"employee", &TimesheetData::employee},
            {"startTime", &TimesheetData::startTime},
            {"finishTime", &TimesheetData::finishTime},
            {"breakMinutes", &TimesheetData::breakMinutes},
            {"totalHours", &TimesheetData::totalHours},
            {"overtimeHours", &TimesheetData::overtimeHours},
            {"status", &TimesheetData::status},
            {"clockedIn", &TimesheetData::clockedIn},
        };
        return table;
    }
};

} // namespace halvern::timesheets
