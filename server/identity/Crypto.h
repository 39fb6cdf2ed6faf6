#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::server {

// Initialises libsodium once for the process. Every helper below calls it,
// so callers never have to remember; it throws when no random source exists.
void ensureSodium();

// Bytes from the operating system's random source.
std::string randomBytes(std::size_t count);

// Base64url without padding, the alphabet JSON Web Tokens and our opaque
// tokens use so that they travel in URLs and headers unchanged.
std::string base64UrlEncode(std::string_view bytes);
// Strict decoding: padding, blanks and characters outside the alphabet are refused.
std::optional<std::string> base64UrlDecode(std::string_view text);

// A fresh opaque token: 32 random bytes as base64url.
std::string randomToken();
// A random version-4 UUID in its usual lower-case text form.
std::string randomUuid();
// SHA-256 of the text as 64 lower-case hex digits.
std::string sha256Hex(std::string_view text);

// Seals a secret under a key derived from another secret (BLAKE2b keyed with
// a purpose label, so the key is never the SHA-256 a table keeps of that
// secret), with XSalsa20-Poly1305 and a random nonce; base64url text. Only
// someone who holds `keySecret` can open it again: a copy of the database
// alone opens nothing.
std::string sealUnder(std::string_view keySecret, std::string_view secret);
// The secret sealed by sealUnder under the same key secret; nothing when the
// text is not such a seal or the key secret is another one.
std::optional<std::string> openUnder(std::string_view keySecret, std::string_view sealed);

} // namespace halvern::server
