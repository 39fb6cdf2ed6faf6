#pragma once

#include <chrono>
#include <string>

namespace halvern {

// ISO-8601 UTC with milliseconds, e.g. 2026-12-13T14:55:01.123Z: the form
// every stored timestamp takes.
std::string toIsoUtc(std::chrono::system_clock::time_point when);
std::string utcNowIso();
// "Today" is the UTC calendar date: the first ten characters of the timestamp.
std::string utcToday();

} // namespace halvern
