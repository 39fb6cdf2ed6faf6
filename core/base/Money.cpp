#include "base/Money.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace halvern {

namespace money_detail {

using Wide = __int128;

constexpr std::int64_t kMaxRateBasisPoints = 10'000; // 100 %

Error outOfRange(std::string_view what)
{
    return Error::invalidArgument(fmt::format("The amount is too large: {} is beyond the range of money", what))
        .withReason(reasons::kAmountOutOfRange);
}

Result<Cents> fromWide(Wide value, std::string_view what)
{
    if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min())
        return outOfRange(what);
    return Cents(static_cast<std::int64_t>(value));
}

// numerator ÷ divisor (divisor > 0) to the nearest integer, halves away from zero.
Wide divideRounded(Wide numerator, Wide divisor)
{
    Wide magnitude = numerator < 0 ? -numerator : numerator;
    Wide rounded = (magnitude * 2 + divisor) / (divisor * 2);
    return numerator < 0 ? -rounded : rounded;
}

Result<void> checkRate(std::int64_t rateBasisPoints)
{
    if (rateBasisPoints < 0 || rateBasisPoints > kMaxRateBasisPoints)
        return Error::invalidArgument(fmt::format(
            "The GST rate must be between 0 and 100 %, not {} basis points", rateBasisPoints));
    return {};
}

} // namespace money_detail

using namespace money_detail;

Result<Cents> Cents::plus(Cents other) const { return fromWide(Wide(m_value) + other.m_value, "the sum"); }
Result<Cents> Cents::minus(Cents other) const { return fromWide(Wide(m_value) - other.m_value, "the difference"); }
Result<Cents> Cents::times(std::int64_t factor) const { return fromWide(Wide(m_value) * factor, "the product"); }
Result<Cents> Cents::negated() const { return fromWide(-Wide(m_value), "the negated amount"); }

Result<Cents> Cents::fromJson(const Json& json)
{
    // Non-negative numbers are read as unsigned; the check for them comes
    // first, as a signed read would wrap the largest of them to negatives.
    if (json.is_number_unsigned()) {
        auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return outOfRange(std::to_string(value));
        return Cents(static_cast<std::int64_t>(value));
    }
    if (json.is_number_integer())
        return Cents(json.get<std::int64_t>());
    if (json.is_number_float()) {
        double value = json.get<double>();
        // 2^53: beyond it a double no longer holds every whole number.
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0)
            return Cents(static_cast<std::int64_t>(value));
        return Error::invalidArgument("An amount must be a whole number of cents");
    }
    return Error::invalidArgument("An amount must be a whole number of cents");
}

std::string formatAud(Cents amount)
{
    Wide dollars = divideRounded(amount.value(), 100);
    bool negative = dollars < 0;
    // The magnitude of the smallest amount does not fit 64 signed bits, but
    // does fit 64 unsigned ones.
    auto magnitude = static_cast<unsigned long long>(negative ? -dollars : dollars);
    std::string digits = std::to_string(magnitude);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3 + 2);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return (negative ? "-$" : "$") + grouped;
}

std::string formatAud(const std::optional<Cents>& amount) { return amount ? formatAud(*amount) : "—"; }

Result<Cents> gstOnExclusive(Cents exclusive, std::int64_t rateBasisPoints)
{
    HALVERN_TRY(checkRate(rateBasisPoints));
    return fromWide(divideRounded(Wide(exclusive.value()) * rateBasisPoints, kMaxRateBasisPoints), "the GST");
}

Result<GstSplit> addGst(Cents exclusive, std::int64_t rateBasisPoints)
{
    Cents gst = HALVERN_TRY(gstOnExclusive(exclusive, rateBasisPoints));
    Cents inclusive = HALVERN_TRY(exclusive.plus(gst));
    return GstSplit {exclusive, gst, inclusive};
}

Result<GstSplit> splitInclusive(Cents inclusive, std::int64_t rateBasisPoints)
{
    HALVERN_TRY(checkRate(rateBasisPoints));
    // inc ÷ (1 + rate) = inc × 10000 ÷ (10000 + rate). Its magnitude is at
    // most that of inc, so it fits, and so does inc − exclusive.
    Wide exclusive = divideRounded(Wide(inclusive.value()) * kMaxRateBasisPoints, kMaxRateBasisPoints + rateBasisPoints);
    Cents ex(static_cast<std::int64_t>(exclusive));
    return GstSplit {ex, Cents(inclusive.value() - ex.value()), inclusive};
}

} // namespace halvern
