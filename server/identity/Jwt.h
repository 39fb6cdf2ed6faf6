#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::server {

// Access tokens are compact JSON Web Tokens signed with HMAC-SHA-256 (HS256)
// under the server's own key: header and claims base64url-encoded, joined by
// dots, followed by the signature of those two parts.
std::string signJwt(const Json& claims, std::string_view key);

// Checks the form, the algorithm (only HS256 is accepted, so a token cannot
// choose "none"), the signature under the key and the exp claim against now
// (seconds since the epoch). Answers the claims, or a permission error with
// the text the caller sends back.
Result<Json> verifyJwt(std::string_view token, std::string_view key, std::int64_t nowSeconds);

// The claims of a token without checking anything (tests and diagnostics).
Json decodeJwtClaims(std::string_view token);

} // namespace halvern::server
