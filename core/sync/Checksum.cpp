#include "sync/Checksum.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace halvern::sync {

namespace {

// The UTF-16 code units of UTF-8 text. JavaScript sorts strings by code
// unit, which differs from byte order for characters above U+FFFF (they
// sort before U+E000..U+FFFF there). A byte that does not start a valid
// sequence stands for itself; the payload's text has been validated when it
// was parsed, so that case only keeps this total.
std::u16string utf16Units(std::string_view text)
{
    std::u16string units;
    units.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            units.push_back(lead);
            ++i;
            continue;
        }
        char32_t codePoint = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k)
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(codePoint));
        }
        i += length;
    }
    return units;
}

void appendString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
            } else {
                // Everything else, non-ASCII included, is written as it is.
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void appendValue(std::string& out, const Json& value, const std::vector<std::string>& keys)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& key : keys) {
            auto found = value.find(key);
            if (found == value.end())
                continue;
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, key);
            out.push_back(':');
            appendValue(out, *found, keys);
        }
        out.push_back('}');
        break;
    }
    case Json::value_t::array: {
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0)
                out.push_back(',');
            appendValue(out, value[i], keys);
        }
        out.push_back(']');
        break;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    // Every number is a double to JavaScript: an integer beyond 2^53 is
    // rounded exactly as the platform rounds it when it reads the text.
    case Json::value_t::number_integer:
        out += formatJsNumber(static_cast<double>(value.get<std::int64_t>()));
        break;
    case Json::value_t::number_unsigned:
        out += formatJsNumber(static_cast<double>(value.get<std::uint64_t>()));
        break;
    case Json::value_t::number_float:
        out += formatJsNumber(value.get<double>());
        break;
    default: // null, and the binary and discarded values no JSON text produces
        out += "null";
        break;
    }
}

// The property list: an object's names; an array's indices, as
// Object.keys gives them; nothing for anything else.
std::vector<std::string> sortedTopLevelKeys(const Json& payload)
{
    std::vector<std::string> keys;
    if (payload.is_object()) {
        for (const auto& [key, value] : payload.items())
            keys.push_back(key);
    } else if (payload.is_array()) {
        for (std::size_t i = 0; i < payload.size(); ++i)
            keys.push_back(std::to_string(i));
    }
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return utf16Units(a) < utf16Units(b); });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

} // namespace

std::string formatJsNumber(double value)
{
    if (!std::isfinite(value))
        return "null";
    if (value == 0)
        return "0";
    std::string sign = value < 0 ? "-" : "";
    // The shortest digits that read back as the same double, in scientific
    // form: "d[.ddd]e±XX".
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    if (ec != std::errc())
        throw std::logic_error("formatting a double cannot overflow 64 characters");
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.')
            digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    // value = 0.digits × 10^n, with k digits.
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    if (k <= n && n <= 21)
        return sign + digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21)
        return sign + digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    if (-6 < n && n <= 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    const std::string power = (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
    if (k == 1)
        return sign + digits + power;
    return sign + digits.substr(0, 1) + "." + digits.substr(1) + power;
}

std::string checksumText(const Json& payload)
{
    std::string text;
    appendValue(text, payload, sortedTopLevelKeys(payload));
    return text;
}

std::string checksumPayload(const Json& payload)
{
    const std::string text = checksumText(payload);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0xF]);
    }
    return hex;
}

} // namespace halvern::sync
