#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::database {
struct Project;
}

namespace halvern::projects {

// The eight Australian states and territories, as region codes.
inline constexpr std::array<std::string_view, 8> REGION_CODES {"QLD", "NSW", "VIC", "SA", "WA", "TAS", "ACT", "NT"};

// The region code of `text` trimmed and upper-cased, when it is one.
std::optional<std::string> regionCode(std::string_view text);

// The state an Australian address names: a state or territory code or name
// as words of their own (the last one named wins: "8 Victoria Street,
// Brisbane QLD" is QLD; a state name followed by a street word, as in
// "Victoria Street", names a street, not a state), else the state of its
// last four-digit postcode. ACT postcodes are 2600-2618, 2900-2920 and
// 0200-0299; the rest of 2600-2999 is New South Wales (Queanbeyan 2620,
// Wagga Wagga 2650, Orange 2800). None when the address names neither.
std::optional<std::string> deriveState(std::string_view address);

// The region a project is in: its `state` when that is a region code, else
// what its address names (deriveState). None for a project nobody located.
std::optional<std::string> deriveRegion(const database::Project& project);

} // namespace halvern::projects
