#pragma once

#include <nlohmann/json.hpp>

namespace halvern {

// Objects keep their keys in insertion order: command results promise a key
// order to their callers, and the page shows records in the order we build them.
using Json = nlohmann::ordered_json;

} // namespace halvern
