#include "base/Time.h"

#include <cstdio>
#include <ctime>

namespace halvern {

std::string toIsoUtc(std::chrono::system_clock::time_point when)
{
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    int fraction = static_cast<int>(milliseconds % 1000);
    if (fraction < 0) {
        fraction += 1000;
        --seconds;
    }
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
    return buffer;
}

std::string utcNowIso() { return toIsoUtc(std::chrono::system_clock::now()); }

std::string utcToday() { return utcNowIso().substr(0, 10); }

} // namespace halvern
