#pragma once

#include "base/Json.h"

#include <optional>
#include <string>

namespace halvern {

// The text under `key` of an object; nothing when the value is not an
// object, the key is missing or its value is not text.
inline std::optional<std::string> optionalText(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace halvern
