#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern {

// A calendar date without a time or zone, stored and sent as "YYYY-MM-DD"
// (years 0000 to 9999). "Today" is the UTC calendar date (Clock::today()).
class Date {
public:
    // 1970-01-01.
    constexpr Date() = default;

    // The date of a year, month (1-12) and day, or nothing when it does not
    // exist (2026-02-30) or its year has not four digits.
    static std::optional<Date> fromYmd(int year, unsigned month, unsigned day);
    static constexpr Date fromDaysSinceEpoch(std::int64_t days) { return Date(days); }
    // Exactly "YYYY-MM-DD"; any other length or form, or a day that does not
    // exist, is refused.
    static std::optional<Date> parse(std::string_view text);

    std::string toString() const;
    std::int64_t daysSinceEpoch() const { return m_days; }
    int year() const;
    unsigned month() const;
    unsigned day() const;
    // std::chrono::Monday ... Sunday; iso_encoding() numbers them 1 to 7.
    std::chrono::weekday weekday() const;

    constexpr Date plusDays(std::int64_t days) const { return Date(m_days + days); }
    // Whole days from this date to `later` (negative when `later` is earlier).
    constexpr std::int64_t daysUntil(Date later) const { return later.m_days - m_days; }

    auto operator<=>(const Date&) const = default;

    // The text form; reading refuses anything but a valid "YYYY-MM-DD" text.
    Json toJson() const { return toString(); }
    static Result<Date> fromJson(const Json& json);

private:
    constexpr explicit Date(std::int64_t days) : m_days(days) {}
    std::int64_t m_days = 0; // since 1970-01-01
};

// An instant in UTC with millisecond precision, stored and sent as
// "2026-12-13T14:55:01.123Z".
class Timestamp {
public:
    // 1970-01-01T00:00:00.000Z.
    constexpr Timestamp() = default;

    static constexpr Timestamp fromEpochMillis(std::int64_t milliseconds) { return Timestamp(milliseconds); }
    // Truncated to the millisecond (towards the past).
    static Timestamp fromSystem(std::chrono::system_clock::time_point when);
    // Midnight UTC at the start of the date.
    static constexpr Timestamp startOf(Date date) { return Timestamp(date.daysSinceEpoch() * kMillisPerDay); }

    // The one ISO-8601 reader of the core:
    //   YYYY-MM-DD "T" hh:mm[:ss[.fraction]] zone
    // where the zone is "Z" or an offset "+hh:mm" / "-hh:mm", "t" and "z"
    // may be lower case, a space may stand for the "T", and a fraction may
    // use "." or "," with any number of digits (read to the millisecond,
    // the rest dropped). A time without a zone says nothing about the
    // instant it means and is refused, as is anything else that is not of
    // this form or names a date or time that does not exist.
    static std::optional<Timestamp> parse(std::string_view text);

    // Always "YYYY-MM-DDThh:mm:ss.mmmZ".
    std::string toString() const;
    std::int64_t epochMillis() const { return m_millis; }
    std::chrono::system_clock::time_point toSystem() const;
    // The UTC calendar date of the instant.
    Date date() const;

    constexpr Timestamp plus(std::chrono::milliseconds duration) const
    {
        return Timestamp(m_millis + duration.count());
    }
    constexpr std::chrono::milliseconds operator-(Timestamp earlier) const
    {
        return std::chrono::milliseconds(m_millis - earlier.m_millis);
    }

    auto operator<=>(const Timestamp&) const = default;

    Json toJson() const { return toString(); }
    static Result<Timestamp> fromJson(const Json& json);

private:
    static constexpr std::int64_t kMillisPerDay = 86'400'000;
    constexpr explicit Timestamp(std::int64_t milliseconds) : m_millis(milliseconds) {}
    std::int64_t m_millis = 0; // since 1970-01-01T00:00:00Z
};

// Thin wrappers over Timestamp for code outside the core (the reference
// platform server), which stamps with the system clock. Services and
// repositories of the core read the time from their injected Clock instead.
inline std::string toIsoUtc(std::chrono::system_clock::time_point when)
{
    return Timestamp::fromSystem(when).toString();
}
inline std::string utcNowIso() { return toIsoUtc(std::chrono::system_clock::now()); }

} // namespace halvern
