/*
 * Wraps libsodium password hashing for app PINs: it checks the 4–8 digit form, builds an Argon2id
 * hash string, verifies a PIN against such a string, and extracts the salt segment from it.
 * Hashing and verifying each make sure libsodium is initialised first.
 */
#include "pin/PinHash.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace halvern::pin {

namespace pin_hash_detail {

// Called at the top of every hashing entry point, so no caller has to initialise libsodium
// beforehand; a failure throws instead of returning a Result.
void requireSodium()
{
    // sodium_init is safe to call from several threads and more than once.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace pin_hash_detail

bool isValidPin(std::string_view pin)
{
    // Length counts bytes and only '0' to '9' pass: "1234" is valid, while "123" and "12a4" are
    // not.
    return pin.size() >= 4 && pin.size() <= 8 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::string> hashPin(const std::string& pin)
{
    pin_hash_detail::requireSodium();
    // libsodium writes a NUL-terminated string into this fixed-size buffer; the resize below cuts
    // it at the first NUL so no trailing zeros are kept.
    std::string hash(crypto_pwhash_STRBYTES, '\0');
    if (crypto_pwhash_str_alg(hash.data(), pin.data(), pin.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return Error::failed("The PIN could not be hashed (out of memory).");
    hash.resize(hash.find('\0'));
    return hash;
}

bool pinMatchesHash(const std::string& hash, const std::string& pin)
{
    pin_hash_detail::requireSodium();
    // The library reads a NUL-terminated string of bounded length.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || hash.find('\0') != std::string::npos)
        return false;
    // A nonzero result covers both a wrong PIN and a hash string the library cannot use, so both
    // give false.
    return crypto_pwhash_str_verify(hash.c_str(), pin.data(), pin.size()) == 0;
}

std::string saltOfHash(std::string_view hash)
{
    // Segments: "", "argon2id", "v=19", "m=…,t=…,p=…", salt, hash.
    std::size_t start = 0;
    // Steps past four '$' separators so start lands on the salt; in
    // "$argon2id$v=19$m=…,t=…,p=…$SALT$HASH" the fourth '$' comes just before SALT, and the fifth
    // ends it. Fewer separators give an empty string.
    for (int segment = 0; segment < 4; ++segment) {
        start = hash.find('$', start);
        if (start == std::string_view::npos)
            return {};
        ++start;
    }
    auto end = hash.find('$', start);
    if (end == std::string_view::npos)
        return {};
    return std::string(hash.substr(start, end - start));
}

} // namespace halvern::pin
