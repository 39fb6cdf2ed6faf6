/*
 * Decodes percent-escaped text and splits a request target's query string into a map from name to
 * value, with queryParameters running each name and each value through percentDecode in query
 * mode.
 */
#include "server/HttpSupport.h"

#include <cctype>

namespace halvern::server {

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace)
{
    // Called only after isxdigit has passed both characters, so a letter is a–f or A–F: 'B' lowers
    // to 'b' and gives 11.
    auto hexValue = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    };
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsSpace) {
            decoded += ' ';
            continue;
        }
        if (c != '%') {
            decoded += c;
            continue;
        }
        // An escape needs two characters after '%': for "a%4", i is 1 and the size is 3, and 1 + 2
        // >= 3 refuses it.
        if (i + 2 >= text.size())
            return std::nullopt;
        if (!std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        // "%41" decodes to 4 * 16 + 1 = 65; i then skips the two hex digits.
        decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

std::map<std::string, std::string> queryParameters(std::string_view target)
{
    std::map<std::string, std::string> parameters;
    auto question = target.find('?');
    if (question == std::string_view::npos)
        return parameters;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        // Splitting on '&' leaves empty pairs, as in "a=1&&b=2", which are skipped; a pair without
        // '=' gets an empty value.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        auto equals = pair.find('=');
        auto name = percentDecode(pair.substr(0, equals), true);
        auto value = percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
        // emplace keeps the first value of a repeated name; a pair with a broken escape or an
        // empty name is dropped.
        if (name && value && !name->empty())
            parameters.emplace(std::move(*name), std::move(*value));
    }
    return parameters;
}

} // namespace halvern::server
