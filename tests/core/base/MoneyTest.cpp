/*
 * Tests Cents, a signed 64-bit count of cents, and the GST helpers built on it. plus, minus, times
 * and negated return a Result that fails with reason amount.out_of_range rather than wrapping
 * around. formatAud rounds to whole dollars with comma grouping, and fromJson accepts only
 * integral numbers that fit. gstOnExclusive, addGst and splitInclusive work at a rate in basis
 * points, round halves away from zero, and must agree when an addGst total is split again.
 */
#include "base/Money.h"

#include <gtest/gtest.h>

#include <limits>

using namespace halvern;

// Named rather than anonymous: every test file shares one unity build.
namespace money_test {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The value of a result, or nothing for an error.
std::optional<std::int64_t> centsOf(const Result<Cents>& result)
{
    if (!result)
        return std::nullopt;
    // Turns a Result<Cents> into an optional integer, so one EXPECT_EQ compares both successes and
    // failures against the table.
    return result->value();
}

} // namespace money_test

using namespace money_test;

TEST(Cents, ArithmeticIsCheckedAtBothEndsOfTheRange)
{
    struct Case {
        const char* what;
        Result<Cents> result;
        std::optional<std::int64_t> expected; // nothing: out of range
    };
    // The boundary rows test both ends of the range. kMax plus kMin is -1 and fits, while zero
    // minus kMin, kMin times -1 and kMin negated would each need kMax plus one, so all three fail.
    const Case cases[] = {
        {"sum", Cents(1284).plus(Cents(16)), 1300},
        {"sum of a credit", Cents(1000).plus(Cents(-1500)), -500},
        {"largest plus opposite", Cents(kMax).plus(Cents(kMin)), -1},
        {"largest plus one", Cents(kMax).plus(Cents(1)), std::nullopt},
        {"smallest minus one", Cents(kMin).minus(Cents(1)), std::nullopt},
        {"zero minus smallest", Cents(0).minus(Cents(kMin)), std::nullopt},
        {"difference", Cents(500).minus(Cents(1200)), -700},
        {"product", Cents(12345).times(3), 37035},
        {"product of a credit", Cents(-250).times(4), -1000},
        {"largest doubled", Cents(kMax).times(2), std::nullopt},
        {"smallest times minus one", Cents(kMin).times(-1), std::nullopt},
        {"negated", Cents(5).negated(), -5},
        {"smallest negated", Cents(kMin).negated(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(centsOf(c.result), c.expected) << c.what;
        if (!c.expected) {
            EXPECT_EQ(c.result.error().code, ErrorCode::InvalidArgument) << c.what;
            EXPECT_EQ(c.result.error().reason, "amount.out_of_range") << c.what;
        }
    }
    EXPECT_LT(Cents(-1), Cents(0));
    EXPECT_EQ(Cents(7), Cents(7));
}

TEST(Cents, ShowAsWholeAustralianDollarsWithGrouping)
{
    // Cents round to the nearest dollar, halves away from zero: 49 gives $0, 50 gives $1 and 99999
    // gives $1,000. A negative amount that rounds to zero shows no sign, so -49 gives $0 while -50
    // gives -$1. kMin, whose size is one more than kMax, still prints.
    const std::pair<std::int64_t, const char*> cases[] = {
        {128400000, "$1,284,000"},
        {0, "$0"},
        {49, "$0"},
        {50, "$1"},
        {99, "$1"},
        {100000, "$1,000"},
        {99999, "$1,000"},
        {12345678901, "$123,456,789"},
        {-1200, "-$12"},
        {-49, "$0"},
        {-50, "-$1"},
        {kMax, "$92,233,720,368,547,758"},
        {kMin, "-$92,233,720,368,547,758"},
    };
    for (const auto& [cents, text] : cases)
        EXPECT_EQ(formatAud(Cents(cents)), text) << cents;
    // An absent amount shows as a dash instead of a figure.
    EXPECT_EQ(formatAud(std::optional<Cents>()), "—");
    EXPECT_EQ(formatAud(std::optional<Cents>(Cents(250000))), "$2,500");
}

TEST(Cents, TravelAsJsonIntegers)
{
    EXPECT_EQ(Cents(-4200).toJson().dump(), "-4200");
    struct Case {
        Json json;
        std::optional<std::int64_t> expected; // nothing: refused
    };
    // A whole-valued double is accepted, but the larger 9007199254740994.0 is refused. Also
    // refused are fractions, an unsigned value beyond kMax, a numeric string, null, a boolean and
    // an object.
    const Case cases[] = {
        {5, 5},
        {-7, -7},
        {5.0, 5},
        {Json(kMax), kMax},
        {Json(kMin), kMin},
        {9007199254740992.0, 9007199254740992},
        {5.5, std::nullopt},
        {9007199254740994.0, std::nullopt},
        {Json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
        {"500", std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = Cents::fromJson(c.json);
        EXPECT_EQ(centsOf(read), c.expected) << c.json.dump();
        if (!read)
            EXPECT_EQ(read.error().code, ErrorCode::InvalidArgument) << c.json.dump();
    }
}

TEST(Gst, OnAnExclusiveAmountRoundsHalvesAwayFromZero)
{
    struct Case {
        std::int64_t exclusive;
        std::int64_t rate;
        std::optional<std::int64_t> gst;
        std::optional<std::int64_t> inclusive; // nothing: out of range
    };
    // The rows imply a 10 % standard rate, since 900 gets 90. Halves round away from zero: 5 gives
    // 0.5 and rounds to 1, 15 gives 1.5 and rounds to 2, 14 gives 1.4 and rounds to 1, and -5
    // mirrors 5 with -1. At 1250 bp, 333 gives 41.625, which rounds to 42. 8384883669867978006
    // plus its GST is exactly kMax. One more cent keeps the same GST but overflows the total, so
    // addGst fails while gstOnExclusive still succeeds.
    const Case cases[] = {
        {900, kGstRateBasisPoints, 90, 990},
        {5, kGstRateBasisPoints, 1, 6}, // 0.5 rounds up
        {4, kGstRateBasisPoints, 0, 4},
        {15, kGstRateBasisPoints, 2, 17},
        {14, kGstRateBasisPoints, 1, 15},
        {1, kGstRateBasisPoints, 0, 1},
        {0, kGstRateBasisPoints, 0, 0},
        {123456789, kGstRateBasisPoints, 12345679, 135802468},
        // A credit note mirrors the invoice it reverses.
        {-5, kGstRateBasisPoints, -1, -6},
        {-15, kGstRateBasisPoints, -2, -17},
        {-900, kGstRateBasisPoints, -90, -990},
        // GST-free and other rates.
        {900, 0, 0, 900},
        {7, 10000, 7, 14},
        {333, 1250, 42, 375}, // 41.625
        // The largest amount whose total still fits, and the next one.
        {8384883669867978006, kGstRateBasisPoints, 838488366986797801, kMax},
        {8384883669867978007, kGstRateBasisPoints, 838488366986797801, std::nullopt},
        {kMax, kGstRateBasisPoints, 922337203685477581, std::nullopt},
        {kMin, kGstRateBasisPoints, -922337203685477581, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exclusive) + " at " + std::to_string(c.rate) + " bp");
        EXPECT_EQ(centsOf(gstOnExclusive(Cents(c.exclusive), c.rate)), c.gst);
        auto added = addGst(Cents(c.exclusive), c.rate);
        ASSERT_EQ(added.ok(), c.inclusive.has_value());
        if (added) {
            EXPECT_EQ(added->exclusive, Cents(c.exclusive));
            EXPECT_EQ(added->gst, Cents(*c.gst));
            EXPECT_EQ(added->inclusive, Cents(*c.inclusive));
        } else {
            EXPECT_EQ(added.error().reason, "amount.out_of_range");
        }
    }
    // A rate below 0 or above 10000 basis points is refused in both directions; 10000 itself is
    // accepted in the table above.
    for (std::int64_t rate : {-1, 10001}) {
        EXPECT_EQ(gstOnExclusive(Cents(100), rate).error().code, ErrorCode::InvalidArgument) << rate;
        EXPECT_FALSE(splitInclusive(Cents(100), rate).ok()) << rate;
    }
}

TEST(Gst, SplitsAnInclusiveAmountIntoPartsThatAddUp)
{
    struct Case {
        std::int64_t inclusive;
        std::int64_t rate;
        std::int64_t exclusive;
        std::int64_t gst;
    };
    // The split keeps exclusive plus GST equal to the inclusive amount. At 10 %, 999 splits into
    // 908 and 91 and 6 into 5 and 1. 5 stays whole, because its GST would round to nothing.
    const Case cases[] = {
        {999, kGstRateBasisPoints, 908, 91},
        {770, kGstRateBasisPoints, 700, 70},
        {990, kGstRateBasisPoints, 900, 90},
        {11, kGstRateBasisPoints, 10, 1},
        {6, kGstRateBasisPoints, 5, 1},
        {5, kGstRateBasisPoints, 5, 0},
        {1, kGstRateBasisPoints, 1, 0},
        {0, kGstRateBasisPoints, 0, 0},
        {-999, kGstRateBasisPoints, -908, -91},
        {500, 0, 500, 0},
        {kMax, kGstRateBasisPoints, 8384883669867978006, 838488366986797801},
        {kMin, kGstRateBasisPoints, -8384883669867978007, -838488366986797801},
    };
    for (const auto& c : cases) {
        auto split = splitInclusive(Cents(c.inclusive), c.rate);
        ASSERT_TRUE(split.ok()) << c.inclusive;
        EXPECT_EQ(*split, (GstSplit {Cents(c.exclusive), Cents(c.gst), Cents(c.inclusive)})) << c.inclusive;
    }

    // At 10 % the two directions agree: adding GST and splitting the total
    // gives back the amount it started from, credits included.
    for (std::int64_t exclusive = -3000; exclusive <= 3000; ++exclusive) {
        // Called without a rate, which the comment above takes as 10 %. Every exclusive amount
        // from -30 to 30 dollars must come back unchanged, including the cents whose GST lands on
        // a half.
        auto added = addGst(Cents(exclusive));
        ASSERT_TRUE(added.ok());
        EXPECT_EQ(splitInclusive(added->inclusive).value(), added.value()) << exclusive;
    }
}
