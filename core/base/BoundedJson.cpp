#include "base/BoundedJson.h"

#include <fmt/format.h>

namespace halvern {

namespace {

std::string byteCount(std::size_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return fmt::format("{} MiB", bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

} // namespace

std::optional<Error> checkJsonLimits(std::string_view text, const JsonLimits& limits)
{
    if (text.size() > limits.maxBytes)
        return Error::invalidArgument(fmt::format("The JSON text is larger than {}", byteCount(limits.maxBytes)));

    // Every bracket outside a string counts, wherever the text starts: the
    // parser skips more than blanks before the value (a byte-order mark),
    // and a text that is not JSON is refused by the parser in its own words
    // whatever its depth.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character, a quote included, is part of the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limits.maxDepth)
                return Error::invalidArgument(
                    fmt::format("The JSON text is nested deeper than {} levels", limits.maxDepth));
            break;
        case ']':
        case '}':
            // A stray closing bracket is a syntax error the parser reports;
            // it must not lower the count below zero here.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

Result<Json> parseJsonBounded(std::string_view text, const JsonLimits& limits)
{
    if (auto refused = checkJsonLimits(text, limits))
        return std::move(*refused);
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return Error::invalidArgument("The text is not valid JSON");
    return value;
}

} // namespace halvern
