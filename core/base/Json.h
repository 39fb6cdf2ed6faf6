#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace halvern {

// Objects keep their keys in insertion order: command results promise a key
// order to their callers, and the page shows records in the order we build them.
using Json = nlohmann::ordered_json;

// Serialises for the page, the log or a file. Text that is not valid UTF-8
// (a damaged row, a file name from an old system) is replaced rather than
// allowed to end the operation.
inline std::string dumpJson(const Json& value, int indent = -1)
{
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace halvern
