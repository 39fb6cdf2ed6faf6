#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

namespace halvern {

// How much JSON text from outside the process is read. Parsing, copying and
// destroying a JSON value recurse once per level, so a few hundred kilobytes
// of "[[[[…" would otherwise exhaust the stack and end the process; the depth
// bound keeps every value that enters well inside it.
struct JsonLimits {
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    std::size_t maxDepth = 64;
};

// The depth every door of the application accepts: far beyond any document
// we exchange, far below what the stack can take.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The refusal of a text that breaks the limits, or nothing when it keeps to
// them. Measures without parsing: brackets inside strings do not count. A
// text that is not JSON at all is not refused here (parsing it will).
std::optional<Error> checkJsonLimits(std::string_view text, const JsonLimits& limits);

// Parses JSON text from outside the process. Refuses, as invalid_argument,
// a text above the size limit, nested deeper than the depth limit, or that
// is not JSON; the limits are checked before anything is built.
Result<Json> parseJsonBounded(std::string_view text, const JsonLimits& limits);

} // namespace halvern
