#pragma once

#include "base/Error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvern::server {

// The shortest password accepted for a new account or a reset.
inline constexpr std::size_t kMinimumPasswordLength = 8;

// Passwords are stored as Argon2id hashes in libsodium's self-describing
// string form (algorithm, limits, salt and hash in one text), with the
// interactive limits: slow enough to make guessing expensive, quick enough
// for a sign-in. Both calls block for a noticeable time; services run them
// on the worker pool.
Result<std::string> hashPassword(std::string password);
bool verifyPassword(std::string storedHash, std::string password);

// How many verifications this process has run to the end, the hashing work
// included. Lets a test see that a sign-in paid the full price of one.
std::uint64_t passwordVerificationCount();

} // namespace halvern::server
