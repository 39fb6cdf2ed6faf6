/*
 * Maps the classification and device-trust enums to stored text and display labels, and answers
 * the storage matrix of which trust may hold which classification. Lookups index constexpr tables
 * directly by enumerator value. A static_assert proves at build time that each table row sits at
 * its enumerator's index and matches the header's display arrays. Parsing scans the tables for an
 * exact text match.
 */
#include "policy/Classification.h"

namespace halvern::policy {

namespace {

// One row per classification: the enumerator, its stored text and its picker label.
struct ClassificationText {
    DataClassification classification;
    std::string_view text;
    std::string_view label;
};

// Must stay in enumerator order, since classificationEntry indexes it by value.
constexpr std::array<ClassificationText, 5> kClassificationTexts {{
    {DataClassification::Public, "PUBLIC", "Public — sync anywhere"},
    {DataClassification::Standard, "STANDARD", "Standard — trusted + restricted devices"},
    {DataClassification::Sensitive, "SENSITIVE", "Sensitive — trusted devices only"},
    {DataClassification::Restricted, "RESTRICTED", "Restricted — cloud preferred"},
    {DataClassification::HighlyRestricted, "HIGHLY_RESTRICTED", "Highly restricted — cloud only, never stored offline"},
}};

struct TrustText {
    DeviceTrust trust;
    std::string_view text;
    std::string_view label;
};

// Must stay in enumerator order, since trustEntry indexes it by value.
constexpr std::array<TrustText, 4> kTrustTexts {{
    {DeviceTrust::Trusted, "trusted", "Trusted"},
    {DeviceTrust::Restricted, "restricted", "Restricted"},
    {DeviceTrust::BrowserOnly, "browser_only", "Browser only"},
    {DeviceTrust::Blocked, "blocked", "Blocked"},
}};

// Rows in the order of DATA_CLASSIFICATIONS, columns in the order of DEVICE_TRUSTS.
constexpr bool kStorageMatrix[5][4] = {
    //                 trusted restricted browser_only blocked
    /* PUBLIC */ {true, true, true, false},
    /* STANDARD */ {true, true, false, false},
    /* SENSITIVE */ {true, false, false, false},
    /* RESTRICTED */ {true, false, false, false},
    /* HIGHLY_RESTRICTED */ {false, false, false, false},
};

// The lookups below index the tables by enumerator, so the tables must list
// the enumerators in declaration order.
constexpr bool tablesFollowTheEnumerators()
{
    // Row i must hold the enumerator whose value is i and equal the display array's entry i; any
    // mismatch fails the static_assert below at build time.
    for (std::size_t i = 0; i < kClassificationTexts.size(); ++i) {
        if (static_cast<std::size_t>(kClassificationTexts[i].classification) != i || DATA_CLASSIFICATIONS[i] != kClassificationTexts[i].classification)
            return false;
    }
    for (std::size_t i = 0; i < kTrustTexts.size(); ++i) {
        if (static_cast<std::size_t>(kTrustTexts[i].trust) != i || DEVICE_TRUSTS[i] != kTrustTexts[i].trust)
            return false;
    }
    return true;
}
static_assert(tablesFollowTheEnumerators());

// Precondition: the value is one of the five enumerators, since it is used as a raw index.
const ClassificationText& classificationEntry(DataClassification classification)
{
    return kClassificationTexts[static_cast<std::size_t>(classification)];
}

const TrustText& trustEntry(DeviceTrust trust) { return kTrustTexts[static_cast<std::size_t>(trust)]; }

} // namespace

std::string_view formatClassification(DataClassification classification)
{
    return classificationEntry(classification).text;
}

std::optional<DataClassification> parseClassification(std::string_view text)
{
    for (const auto& entry : kClassificationTexts) {
        // Comparison is exact and case-sensitive: "public" or " PUBLIC" gives nullopt.
        if (entry.text == text)
            return entry.classification;
    }
    return std::nullopt;
}

std::string_view classificationLabel(DataClassification classification)
{
    return classificationEntry(classification).label;
}

std::string_view formatDeviceTrust(DeviceTrust trust) { return trustEntry(trust).text; }

std::optional<DeviceTrust> parseDeviceTrust(std::string_view text)
{
    for (const auto& entry : kTrustTexts) {
        if (entry.text == text)
            return entry.trust;
    }
    return std::nullopt;
}

std::string_view deviceTrustLabel(DeviceTrust trust) { return trustEntry(trust).label; }

bool classificationAllowsDevice(DataClassification classification, DeviceTrust trust)
{
    // Rows are classifications and columns are trusts: Sensitive (2) on BrowserOnly (2) reads
    // false, while Public (0) on BrowserOnly reads true.
    return kStorageMatrix[static_cast<std::size_t>(classification)][static_cast<std::size_t>(trust)];
}

} // namespace halvern::policy
