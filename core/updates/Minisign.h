#pragma once

#include "base/Error.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvern::updates {

// The key and signature files of the minisign tool, read and written as the
// tool does, so that a release signed by either can be checked by either.
// Signatures are Ed25519 (libsodium): over the file itself (algorithm "Ed",
// the tool's legacy form) or over its BLAKE2b-512 digest ("ED", the tool's
// default). A second, global signature covers the first signature and the
// trusted comment, so the comment cannot be edited after signing.

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId {};
    std::array<std::uint8_t, 32> key {};
};

struct MinisignSecretKey {
    MinisignKeyId keyId {};
    std::array<std::uint8_t, 64> key {}; // seed followed by the public key, as libsodium keeps it
};

struct MinisignSignature {
    bool prehashed = false;
    MinisignKeyId keyId {};
    std::array<std::uint8_t, 64> signature {};
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature {};
};

struct MinisignKeyPair {
    MinisignPublicKey publicKey;
    MinisignSecretKey secretKey;
};

// The public key from a key file (comment line and key line), from the key
// line alone, or from the base64 text of a whole key file.
Result<MinisignPublicKey> parsePublicKey(std::string_view text);
Result<MinisignSignature> parseSignature(std::string_view text);
// A secret key file without a password (`minisign -G -W`, or ours). Keys
// protected by a password are refused with a message that says so.
Result<MinisignSecretKey> parseSecretKey(std::string_view text);

// Checks both signatures; the error says which check failed.
Result<void> verifySignature(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message);

MinisignKeyPair generateKeyPair();
std::string formatPublicKey(const MinisignPublicKey& key);
std::string formatSecretKey(const MinisignSecretKey& key);
// A signature file over the BLAKE2b-512 digest of the message, as the tool
// writes by default. The trusted comment must be one line.
Result<std::string> signMessage(const MinisignSecretKey& key, std::string_view message, std::string trustedComment);

// The key id as the tool prints it (upper-case hexadecimal of the
// little-endian number).
std::string keyIdText(const MinisignKeyId& id);

} // namespace halvern::updates
