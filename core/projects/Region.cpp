/*
 * Works out which Australian state or territory a project is in, as one of the eight region codes.
 * regionCode accepts text that already is a code, and deriveState reads a free address, first for
 * state names or codes and then for a four-digit postcode mapped through fixed ranges.
 * deriveRegion tries the project's `state` field through regionCode and otherwise reads its
 * address.
 */
#include "projects/Region.h"

#include "database/Records.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace halvern::projects {

namespace {

// The unsigned char cast keeps toupper defined for bytes above 127; the result is a new
// upper-cased copy.
std::string upperCase(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

struct StateName {
    std::string_view name;
    std::string_view code;
};
// Longer names first, so that "SOUTH AUSTRALIA" is not read as "AUSTRALIA".
constexpr std::array<StateName, 8> kStateNames {{
    {"AUSTRALIAN CAPITAL TERRITORY", "ACT"},
    {"NORTHERN TERRITORY", "NT"},
    {"WESTERN AUSTRALIA", "WA"},
    {"NEW SOUTH WALES", "NSW"},
    {"SOUTH AUSTRALIA", "SA"},
    {"QUEENSLAND", "QLD"},
    {"TASMANIA", "TAS"},
    {"VICTORIA", "VIC"},
}};

// The ACT ranges are tested first because they sit inside the NSW range 1000-2999. For example,
// 2611 is ACT, while 2620 falls through to NSW. Numbers outside every range, such as 0100 read as
// 100, give none.
std::optional<std::string> stateOfPostcode(int n)
{
    if ((n >= 200 && n <= 299) || (n >= 2600 && n <= 2618) || (n >= 2900 && n <= 2920))
        return "ACT";
    if (n >= 1000 && n <= 2999)
        return "NSW";
    if ((n >= 3000 && n <= 3999) || (n >= 8000 && n <= 8999))
        return "VIC";
    if ((n >= 4000 && n <= 4999) || (n >= 9000 && n <= 9999))
        return "QLD";
    if (n >= 5000 && n <= 5999)
        return "SA";
    if (n >= 6000 && n <= 6999)
        return "WA";
    if (n >= 7000 && n <= 7999)
        return "TAS";
    if (n >= 800 && n <= 999)
        return "NT";
    return std::nullopt;
}

} // namespace

std::optional<std::string> regionCode(std::string_view text)
{
    // Text that is empty or all blanks gives none. For example, "  nsw\n" trims to "nsw",
    // upper-cases to "NSW" and is returned, while "Queensland" is not a code and gives none.
    constexpr std::string_view blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    auto last = text.find_last_not_of(blanks);
    auto upper = upperCase(text.substr(first, last - first + 1));
    if (std::find(REGION_CODES.begin(), REGION_CODES.end(), upper) == REGION_CODES.end())
        return std::nullopt;
    return upper;
}

std::optional<std::string> deriveState(std::string_view address)
{
    const std::string upper = upperCase(address);
    // Codes and names as whole words; a name straight before a street word
    // is the street's ("Victoria Street", "Queensland Rd").
    static const std::regex word(R"(\b(QLD|NSW|VIC|SA|WA|TAS|ACT|NT|AUSTRALIAN CAPITAL TERRITORY|NORTHERN TERRITORY|)"
                                 R"(WESTERN AUSTRALIA|NEW SOUTH WALES|SOUTH AUSTRALIA|QUEENSLAND|TASMANIA|VICTORIA)\b)"
                                 R"((?!\s+(?:STREET|ST|ROAD|RD|AVENUE|AVE|DRIVE|DR|PARADE|PDE|TERRACE|TCE|PLACE|PL|)"
                                 R"(LANE|LN|HIGHWAY|HWY|WAY|CRESCENT|CRES|COURT|CT|CLOSE|CL|BOULEVARD|BLVD|SQUARE|SQ)\b))");
    std::optional<std::string> named;
    // Every match is visited and `named` is overwritten each time, so the last state in the
    // address wins. A full name is mapped to its code through kStateNames, and a match that is no
    // name is already a code.
    for (auto it = std::sregex_iterator(upper.begin(), upper.end(), word); it != std::sregex_iterator(); ++it) {
        auto found = (*it)[1].str();
        auto byName = std::find_if(kStateNames.begin(), kStateNames.end(), [&](const StateName& s) { return s.name == found; });
        named = byName != kStateNames.end() ? std::string(byName->code) : found;
    }
    if (named)
        return named;

    // Exactly four digits with no digit on either side, so a five-digit number gives no match. The
    // last such group is used: for "Unit 1234, Darwin 0810" it is 0810, stoi gives 810, and that
    // maps to NT.
    static const std::regex postcode(R"((?:^|\D)(\d{4})(?=\D|$))");
    std::optional<int> code;
    for (auto it = std::sregex_iterator(upper.begin(), upper.end(), postcode); it != std::sregex_iterator(); ++it)
        code = std::stoi((*it)[1].str());
    if (!code)
        return std::nullopt;
    return stateOfPostcode(*code);
}

std::optional<std::string> deriveRegion(const database::Project& project)
{
    // A `state` that is not a code (say "Queensland") is not read as a name here. The address
    // decides instead, and a project with neither field gives none.
    if (project.state) {
        if (auto code = regionCode(*project.state))
            return code;
    }
    if (project.address)
        return deriveState(*project.address);
    return std::nullopt;
}

} // namespace halvern::projects
