#pragma once

#include "base/Error.h"

#include <string>
#include <string_view>

namespace halvern::pin {

// A PIN is 4 to 8 decimal digits.
bool isValidPin(std::string_view pin);

// The PIN's Argon2id hash as libsodium's password-hash string, which carries
// its own random salt and the cost parameters. Deliberately slow (tens of
// milliseconds and 64 MiB): call it on the worker pool, never on the core
// thread. A PIN has few possible values, so a fast hash of it would fall to
// anyone who can read the store in under a second.
Result<std::string> hashPin(const std::string& pin);
// Whether the PIN matches the stored hash string; false for a string that is
// not a hash. As slow as hashPin.
bool pinMatchesHash(const std::string& hash, const std::string& pin);
// The salt segment of the hash string ("$argon2id$v=19$m=…,t=…,p=…$SALT$HASH"),
// empty when the string has none.
std::string saltOfHash(std::string_view hash);

} // namespace halvern::pin
