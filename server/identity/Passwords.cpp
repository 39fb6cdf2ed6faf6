/*
 * Hashes and checks passwords in libsodium's Argon2id string form, and counts finished checks in a
 * process-wide atomic counter. Both functions take the password by value so they can zero their
 * own copy on success and failure alike.
 */
#include "server/identity/Passwords.h"

#include "server/identity/Crypto.h"

#include <sodium.h>

#include <atomic>

namespace halvern::server {

namespace {
std::atomic<std::uint64_t> completedVerifications = 0;
} // namespace

Result<std::string> hashPassword(std::string password)
{
    ensureSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0) {
        sodium_memzero(password.data(), password.size());
        return Error::failed("the password could not be hashed (out of memory)");
    }
    sodium_memzero(password.data(), password.size());
    return std::string(hash);
}

bool verifyPassword(std::string storedHash, std::string password)
{
    ensureSodium();
    bool matches = !storedHash.empty()
        && crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
    sodium_memzero(password.data(), password.size());
    // An empty stored hash answers false without running Argon2id, so it is not counted.
    if (!storedHash.empty())
        ++completedVerifications;
    return matches;
}

std::uint64_t passwordVerificationCount() { return completedVerifications; }

} // namespace halvern::server
