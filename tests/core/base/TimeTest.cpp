/*
 * Tests Timestamp and Date parsing, formatting and arithmetic, and the Clock interface through
 * SystemClock and ManualClock. Timestamp::parse takes ISO text with a required zone and converts
 * it to UTC milliseconds. toString writes the stored form, such as 2026-12-13T14:55:01.123Z, and
 * every accepted text must read back unchanged from that form. Date holds only real calendar dates
 * and supports day arithmetic and ISO weekdays. dateOf and instantOf throw on bad text, so a
 * mistyped fixture fails loudly instead of yielding an empty optional.
 */
#include "base/Clock.h"
#include "base/Time.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace std::chrono_literals;

// Named rather than anonymous: every test file shares one unity build.
namespace time_test {

Date dateOf(const char* text)
{
    auto date = Date::parse(text);
    if (!date)
        throw std::runtime_error(std::string("not a date: ") + text);
    return *date;
}

Timestamp instantOf(const char* text)
{
    auto when = Timestamp::parse(text);
    if (!when)
        throw std::runtime_error(std::string("not a timestamp: ") + text);
    return *when;
}

} // namespace time_test

using namespace time_test;

TEST(Timestamp, ReadsIsoTextWithAZoneAndWritesTheStoredForm)
{
    // Missing seconds become zero, and fractions are padded or cut to milliseconds: .1 gives .100
    // and .123456 gives .123. A comma may replace the point, T and Z may be lower case, and a
    // space may replace the T. Offsets are subtracted: 00:55+10:00 on the 14th is 14:55Z on the
    // 13th, and 09:25-05:30 is 14:55Z.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-13T14:55:01.123Z", "2026-12-13T14:55:01.123Z"},
        {"2026-12-13T14:55:01Z", "2026-12-13T14:55:01.000Z"},
        {"2026-12-13T14:55Z", "2026-12-13T14:55:00.000Z"},
        {"2026-12-13T14:55:01.1Z", "2026-12-13T14:55:01.100Z"},
        {"2026-12-13T14:55:01.123456Z", "2026-12-13T14:55:01.123Z"},
        {"2026-12-13T14:55:01,5Z", "2026-12-13T14:55:01.500Z"},
        {"2026-12-13t14:55:01z", "2026-12-13T14:55:01.000Z"},
        {"2026-12-13 14:55:01Z", "2026-12-13T14:55:01.000Z"},
        {"2026-12-14T00:55:01.123+10:00", "2026-12-13T14:55:01.123Z"},
        {"2026-12-13T09:25:01-05:30", "2026-12-13T14:55:01.000Z"},
        {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00.000Z"},
        {"2026-03-01T10:00:00-00:00", "2026-03-01T10:00:00.000Z"},
        {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z"},
        {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},
        {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& [text, stored] : cases) {
        auto when = Timestamp::parse(text);
        ASSERT_TRUE(when.has_value()) << text;
        EXPECT_EQ(when->toString(), stored) << text;
        // Parsing the written form must give the same instant, so a stored value never drifts when
        // it is read and written again.
        EXPECT_EQ(Timestamp::parse(when->toString()), when) << "the stored form reads back: " << text;
    }
}

TEST(Timestamp, RefusesTextThatNamesNoInstant)
{
    // Each text fails for the reason in its comment. The parser allows no surrounding spaces,
    // takes an offset only as hours, a colon and minutes, and accepts only fields that are valid
    // on the calendar and the clock.
    const char* cases[] = {
        "",
        "garbage",
        "2026-12-13",                    // a date, not an instant
        "2026-12-13T14:55:01",           // no zone
        "2026-12-13T14:55:01.Z",         // an empty fraction
        "2026-13-01T00:00:00Z",          // month 13
        "2026-02-30T00:00:00Z",          // no such day
        "2025-02-29T00:00:00Z",          // not a leap year
        "2026-12-13T24:00:00Z",          // hour 24
        "2026-12-13T14:60:00Z",          // minute 60
        "2026-12-13T14:55:60Z",          // a leap second
        "2026-12-13T14:55:01+1000",      // an offset without its colon
        "2026-12-13T14:55:01+10",        // an offset without minutes
        "2026-12-13T14:55:01+24:00",     // an offset beyond a day
        "2026-12-13T14:55:01+10:00:00",  // an offset with seconds
        "2026-12-13T14:55:01Zjunk",      // trailing text
        "2026-12-13T14:55:01.123Z ",     // trailing space
        " 2026-12-13T14:55:01Z",         // leading space
        "2026-1-13T14:55:01Z",           // a one-digit month
        "+2026-12-13T14:55:01Z",         // an expanded year
        "2026-12-13X14:55:01Z",          // no time separator
        "2026-12-13T1:55:01Z",           // a one-digit hour
        "2026-12-13T14:55:01.12a3Z",     // a letter in the fraction
    };
    for (const char* text : cases)
        EXPECT_FALSE(Timestamp::parse(text).has_value()) << '"' << text << '"';
    EXPECT_EQ(Timestamp::fromJson("yesterday").error().code, ErrorCode::InvalidArgument);
    // A number of epoch milliseconds is refused; an instant is accepted only as text.
    EXPECT_EQ(Timestamp::fromJson(1700000000000).error().code, ErrorCode::InvalidArgument) << "numbers are not instants";
    EXPECT_EQ(Timestamp::fromJson("2026-12-13T14:55:01Z").value(), instantOf("2026-12-13T14:55:01.000Z"));
}

TEST(Timestamp, ArithmeticDatesAndTheSystemClock)
{
    auto when = instantOf("2026-12-31T23:59:59.500Z");
    // Half a second after 23:59:59.500 on the last day of the year crosses into the new year.
    EXPECT_EQ(when.plus(500ms).toString(), "2027-01-01T00:00:00.000Z");
    // Going back 365 days from 2026-12-31 lands on 2025-12-31, because no 29 February falls in
    // between.
    EXPECT_EQ(when.plus(-std::chrono::days(365)).toString(), "2025-12-31T23:59:59.500Z");
    EXPECT_EQ(when.plus(1h) - when, 3'600'000ms);
    EXPECT_EQ(when.date(), dateOf("2026-12-31"));
    EXPECT_EQ(instantOf("1969-12-31T23:59:59.999Z").date(), dateOf("1969-12-31"));
    // One millisecond before the epoch is -1 ms and falls on 1969-12-31, so date() rounds down
    // rather than toward zero.
    EXPECT_EQ(instantOf("1969-12-31T23:59:59.999Z").epochMillis(), -1);
    EXPECT_EQ(Timestamp::startOf(dateOf("2026-03-20")).toString(), "2026-03-20T00:00:00.000Z");
    // 10:00 at +10:00 is 00:00Z, an hour before 01:00Z, so instants compare by the moment they
    // name, not by wall-clock time.
    EXPECT_LT(instantOf("2026-03-20T10:00:00+10:00"), instantOf("2026-03-20T01:00:00Z"));

    // The system clock's reading survives the trip through the stored form.
    auto now = SystemClock().now();
    // Equality after each round trip holds only if now() carries no precision finer than the
    // milliseconds of the stored form.
    EXPECT_EQ(Timestamp::parse(now.toString()), now);
    EXPECT_EQ(Timestamp::fromSystem(now.toSystem()), now);
    EXPECT_EQ(toIsoUtc(now.toSystem()), now.toString());
}

TEST(Date, ReadsOnlyRealCalendarDates)
{
    for (const char* text : {"2026-02-28", "2024-02-29", "0000-01-01", "9999-12-31"}) {
        auto date = Date::parse(text);
        ASSERT_TRUE(date.has_value()) << text;
        EXPECT_EQ(date->toString(), text);
        EXPECT_EQ(Date::fromJson(text).value(), *date);
    }
    // Refused: a leap day in a common year, 31 April, a one-digit month, a time suffix, no dashes,
    // a trailing space, slashes, a two-digit year, and month or day zero.
    for (const char* text : {"", "2025-02-29", "2026-04-31", "2026-2-28", "2026-02-28T00:00:00Z", "20260228",
             "2026-02-28 ", "2026/02/28", "26-02-28", "2026-00-10", "2026-02-00"})
        EXPECT_FALSE(Date::parse(text).has_value()) << '"' << text << '"';
    // Years stop at 9999, so the year 10000 has no Date.
    EXPECT_FALSE(Date::fromYmd(10000, 1, 1).has_value());
    EXPECT_FALSE(Date::fromJson(20260228).ok());
    EXPECT_EQ(dateOf("2026-03-20").toJson(), "2026-03-20");
}

TEST(Date, DayArithmeticAndWeekdays)
{
    struct Case {
        const char* from;
        std::int64_t days;
        const char* to;
    };
    const Case steps[] = {
        {"2026-02-28", 1, "2026-03-01"},
        {"2024-02-28", 1, "2024-02-29"},
        {"2026-12-31", 1, "2027-01-01"},
        {"2026-03-01", -1, "2026-02-28"},
        {"2026-01-01", 364, "2026-12-31"},
        {"1970-01-01", -1, "1969-12-31"},
    };
    for (const auto& c : steps) {
        EXPECT_EQ(dateOf(c.from).plusDays(c.days), dateOf(c.to)) << c.from << " + " << c.days;
        EXPECT_EQ(dateOf(c.from).daysUntil(dateOf(c.to)), c.days) << c.from << " to " << c.to;
    }

    // iso_encoding numbers Monday as 1 through Sunday as 7, so 1970-01-01 is a Thursday and
    // 2026-12-13 a Sunday.
    const std::pair<const char*, unsigned> weekdays[] = {
        {"1970-01-01", 4}, {"2000-01-01", 6}, {"2024-02-29", 4}, {"2026-03-20", 5}, {"2026-12-13", 7}};
    for (const auto& [text, iso] : weekdays)
        EXPECT_EQ(dateOf(text).weekday().iso_encoding(), iso) << text;

    auto date = dateOf("2026-03-20");
    EXPECT_EQ(date.year(), 2026);
    EXPECT_EQ(date.month(), 3u);
    EXPECT_EQ(date.day(), 20u);
    EXPECT_LT(dateOf("2025-12-31"), dateOf("2026-01-01"));
}

TEST(Clock, AManualClockStandsStillUntilSetOrAdvanced)
{
    ManualClock clock(instantOf("2026-06-30T23:30:00Z"));
    const Clock& asClock = clock;
    EXPECT_EQ(asClock.now(), instantOf("2026-06-30T23:30:00Z"));
    EXPECT_EQ(asClock.now(), asClock.now());
    EXPECT_EQ(asClock.today(), dateOf("2026-06-30"));
    // 45 minutes after 23:30 on 30 June is 00:15 on 1 July, so today moves to the next date as
    // well.
    clock.advance(45min);
    EXPECT_EQ(asClock.now().toString(), "2026-07-01T00:15:00.000Z");
    EXPECT_EQ(asClock.today(), dateOf("2026-07-01")) << "today is the UTC calendar date";
    clock.set(instantOf("2020-01-01T00:00:00Z"));
    EXPECT_EQ(asClock.now().toString(), "2020-01-01T00:00:00.000Z");
}
