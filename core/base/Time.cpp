/*
 * Converts between dates and instants, held as counts since the Unix epoch (days for Date,
 * milliseconds for Timestamp), and their text and JSON forms. Calendar fields come from
 * std::chrono's civil conversion of a day count, and floor division maps milliseconds onto days so
 * that instants before 1970 land on the previous day. Parsing reads fixed positions: a shared
 * reader checks the first ten characters, which Date::parse requires to be the whole text and
 * Timestamp::parse extends with a time, optional seconds and fraction, and a required zone. The
 * JSON readers accept only strings these parsers accept and turn any refusal into an
 * invalid-argument error.
 */
#include "base/Time.h"

#include <fmt/format.h>

namespace halvern {

namespace time_detail {

using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kMillisPerMinute = 60'000;
constexpr std::int64_t kMillisPerDay = 86'400'000;

// Division that rounds towards minus infinity, so that instants before 1970
// fall on the right day and millisecond.
constexpr std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    std::int64_t quotient = value / divisor;
    // C++ division truncates towards zero, so a nonzero remainder with mixed signs needs one
    // subtracted: floorDiv(-1, 86'400'000) gives 0 - 1 = -1, the day 1969-12-31, while an exact
    // multiple keeps its quotient.
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

year_month_day civil(std::int64_t days)
{
    return year_month_day(sys_days(std::chrono::days(days)));
}

// The decimal number in text[position, position + length), or nothing when
// the text is shorter or holds anything but digits there.
std::optional<int> digitsAt(std::string_view text, std::size_t position, std::size_t length)
{
    // Bounds come first, so a short text is refused rather than read past its end.
    if (position + length > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = position; i < position + length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Reads "YYYY-MM-DD" at the start of the text.
std::optional<Date> dateAt(std::string_view text)
{
    auto year = digitsAt(text, 0, 4);
    auto month = digitsAt(text, 5, 2);
    auto day = digitsAt(text, 8, 2);
    // The separators are tested last: by then the digit reads have proved the text holds at least
    // ten characters, so text[4] and text[7] are in range.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    // Digits alone allow 2026-02-30 or month 13; fromYmd refuses those.
    return Date::fromYmd(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

} // namespace time_detail

using namespace time_detail;

// --- Date ---------------------------------------------------------------------

std::optional<Date> Date::fromYmd(int year, unsigned month, unsigned day)
{
    if (year < 0 || year > 9999)
        return std::nullopt;
    year_month_day date {std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok())
        return std::nullopt;
    // sys_days counts from 1970-01-01, so 1970-01-02 stores 1 and earlier dates store negative
    // counts.
    return Date(sys_days(date).time_since_epoch().count());
}

std::optional<Date> Date::parse(std::string_view text)
{
    // Exactly ten characters; Timestamp::parse calls dateAt directly because its text goes on
    // after the date.
    if (text.size() != 10)
        return std::nullopt;
    return dateAt(text);
}

std::string Date::toString() const
{
    auto date = civil(m_days);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()));
}

int Date::year() const { return static_cast<int>(civil(m_days).year()); }
unsigned Date::month() const { return static_cast<unsigned>(civil(m_days).month()); }
unsigned Date::day() const { return static_cast<unsigned>(civil(m_days).day()); }

std::chrono::weekday Date::weekday() const { return std::chrono::weekday(sys_days(std::chrono::days(m_days))); }

Result<Date> Date::fromJson(const Json& json)
{
    if (json.is_string()) {
        if (auto date = parse(json.get_ref<const std::string&>()))
            return *date;
    }
    return Error::invalidArgument("a date must be text of the form YYYY-MM-DD");
}

// --- Timestamp ----------------------------------------------------------------

Timestamp Timestamp::fromSystem(std::chrono::system_clock::time_point when)
{
    // floor rather than duration_cast: truncation towards zero would turn an instant half a
    // millisecond before the epoch into 0 instead of -1.
    return Timestamp(std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count());
}

std::chrono::system_clock::time_point Timestamp::toSystem() const
{
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(m_millis)));
}

Date Timestamp::date() const { return Date::fromDaysSinceEpoch(floorDiv(m_millis, kMillisPerDay)); }

std::string Timestamp::toString() const
{
    std::int64_t days = floorDiv(m_millis, kMillisPerDay);
    // Floor division keeps inDay within 0 to 86'399'999, so no field prints negative: -1 ms gives
    // day -1 and inDay 86'399'999, "1969-12-31T23:59:59.999Z".
    std::int64_t inDay = m_millis - days * kMillisPerDay;
    auto date = civil(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), inDay / 3'600'000,
        inDay / 60'000 % 60, inDay / 1000 % 60, inDay % 1000);
}

std::optional<Timestamp> Timestamp::parse(std::string_view text)
{
    auto date = dateAt(text);
    // Sixteen characters is the shortest "YYYY-MM-DDThh:mm", which makes text[10] and text[13]
    // readable.
    if (!date || text.size() < 16)
        return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        return std::nullopt;
    auto hour = digitsAt(text, 11, 2);
    auto minute = digitsAt(text, 14, 2);
    if (!hour || !minute || text[13] != ':' || *hour > 23 || *minute > 59)
        return std::nullopt;
    std::int64_t millis = date->daysSinceEpoch() * kMillisPerDay + *hour * 3'600'000LL + *minute * kMillisPerMinute;

    std::size_t position = 16;
    if (position < text.size() && text[position] == ':') {
        auto second = digitsAt(text, position + 1, 2);
        if (!second || *second > 59)
            return std::nullopt;
        millis += *second * 1000LL;
        position += 3;
        if (position < text.size() && (text[position] == '.' || text[position] == ',')) {
            std::size_t start = ++position;
            std::int64_t fraction = 0;
            while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
                // Only the first three digits count; later ones are consumed and dropped, so
                // ".1239" reads 123 ms, truncated rather than rounded.
                if (position - start < 3)
                    fraction = fraction * 10 + (text[position] - '0');
                ++position;
            }
            // A separator with no digit after it is refused.
            if (position == start)
                return std::nullopt;
            // Scales a short fraction to milliseconds: ".5" reads 5 and becomes 500, ".05" becomes
            // 50.
            for (std::size_t digits = position - start; digits < 3; ++digits)
                fraction *= 10;
            millis += fraction;
        }
    }

    if (position >= text.size())
        return std::nullopt; // no zone
    char zone = text[position];
    if (zone == 'Z' || zone == 'z')
        return position + 1 == text.size() ? std::optional(Timestamp(millis)) : std::nullopt;
    if (zone != '+' && zone != '-')
        return std::nullopt;
    auto offsetHours = digitsAt(text, position + 1, 2);
    auto offsetMinutes = digitsAt(text, position + 4, 2);
    // The offset must be exactly "±hh:mm" ending the text; the digit checks run first and prove
    // the text is long enough for text[position + 3].
    if (!offsetHours || !offsetMinutes || text[position + 3] != ':' || position + 6 != text.size()
        || *offsetHours > 23 || *offsetMinutes > 59)
        return std::nullopt;
    // Subtracting or adding the offset can move the instant onto another UTC date.
    std::int64_t offset = (*offsetHours * 60LL + *offsetMinutes) * kMillisPerMinute;
    // 19:30+10:00 is 09:30 UTC.
    return Timestamp(zone == '+' ? millis - offset : millis + offset);
}

Result<Timestamp> Timestamp::fromJson(const Json& json)
{
    if (json.is_string()) {
        if (auto when = parse(json.get_ref<const std::string&>()))
            return *when;
    }
    return Error::invalidArgument("a timestamp must be ISO-8601 text with a zone, e.g. 2026-12-13T14:55:01.123Z");
}

} // namespace halvern
