#pragma once

#include "base/Json.h"

#include <string>

namespace halvern::sync {

// The text the payload checksum is taken over, as the platform (a
// JavaScript runtime) writes it: JSON.stringify(payload, keys), where keys
// are the payload's top-level property names sorted by UTF-16 code unit.
// That list filters every object at every depth, array elements included,
// and orders their properties; numbers are written as JavaScript writes
// them (every number is a double there); a null payload is "null".
std::string checksumText(const Json& payload);

// The SHA-256 of checksumText(payload) as 64 lower-case hexadecimal digits:
// the envelope's `checksum`, which the platform verifies byte for byte.
std::string checksumPayload(const Json& payload);

// A number as JavaScript's Number.prototype.toString writes it: shortest
// round-trip digits, plain notation from 1e-6 up to below 1e21 and exponent
// notation ("1.5e-7", "1e+21") outside, "0" for negative zero. JSON has no
// NaN or infinity: those are written "null", as JSON.stringify does.
std::string formatJsNumber(double value);

} // namespace halvern::sync
