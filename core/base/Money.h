#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace halvern {

// An amount of Australian money in whole cents: the one form money takes in
// the core, in the database and on the bridge (a JSON integer). Negative
// amounts are credits (a credit note, a reversal).
//
// Arithmetic is checked: a result beyond the 64-bit range is an
// `amount.out_of_range` error, never a wrapped or undefined value.
class Cents {
public:
    constexpr Cents() = default;
    constexpr explicit Cents(std::int64_t value) : m_value(value) {}

    constexpr std::int64_t value() const { return m_value; }

    Result<Cents> plus(Cents other) const;
    Result<Cents> minus(Cents other) const;
    Result<Cents> times(std::int64_t factor) const;
    Result<Cents> negated() const;

    auto operator<=>(const Cents&) const = default;

    // A JSON integer. Reading also takes a number with nothing after the
    // point (the page sends 5.0 for 5) within the range a double holds
    // exactly; text, fractions of a cent and larger numbers are refused.
    Json toJson() const { return m_value; }
    static Result<Cents> fromJson(const Json& json);

private:
    std::int64_t m_value = 0;
};

// The display form: Australian dollars with en-AU grouping and no decimals,
// "$1,284,000" for 128400000 cents and "-$12" for -1200. Cents round to the
// nearest dollar, halves away from zero ($0.50 shows as "$1", -$0.50 as "-$1").
std::string formatAud(Cents amount);
// "—" when there is no amount.
std::string formatAud(const std::optional<Cents>& amount);

// --- GST ------------------------------------------------------------------------
//
// The one GST routine of the core. Every commercial area (claims, variations,
// invoices, journals) computes tax through these two functions.
//
// Rounding: to the nearest cent, halves away from zero. For amounts of zero
// and above this is "halves upward" (5 cents ex GST carries 1 cent of GST);
// for a negative amount it is the mirror image, so a credit note for -5 cents
// carries -1 cent and exactly reverses the invoice it credits.
//
// The rate is in basis points (hundredths of a per cent): 1000 is 10 %.

inline constexpr std::int64_t kGstRateBasisPoints = 1000; // 10 %

// The GST on a GST-exclusive amount: ex × rate, rounded.
Result<Cents> gstOnExclusive(Cents exclusive, std::int64_t rateBasisPoints = kGstRateBasisPoints);

struct GstSplit {
    Cents exclusive; // the amount without GST
    Cents gst;       // the tax
    Cents inclusive; // exclusive + gst
    bool operator==(const GstSplit&) const = default;
};

// An ex-GST amount with its GST added: {ex, gst, ex + gst}.
Result<GstSplit> addGst(Cents exclusive, std::int64_t rateBasisPoints = kGstRateBasisPoints);

// A GST-inclusive amount split into its parts: exclusive = inc ÷ (1 + rate),
// rounded; gst = inc − exclusive, so the parts always add up to the amount
// (999 cents at 10 % is 908 + 91).
Result<GstSplit> splitInclusive(Cents inclusive, std::int64_t rateBasisPoints = kGstRateBasisPoints);

} // namespace halvern
