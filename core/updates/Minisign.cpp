/*
 * Reads, checks, writes and verifies minisign Ed25519 keys and signatures with libsodium. Key and
 * signature text is size-bounded, split into lines, base64-decoded and sliced at fixed offsets
 * into the Minisign structs. verifySignature checks the key id, then the signature over the
 * message or over its BLAKE2b-512 digest when prehashed. It then checks the global signature that
 * binds the trusted comment. generateKeyPair, formatPublicKey, formatSecretKey and signMessage
 * write the same formats the parsers accept, and signing is always prehashed. Parsing, verifying,
 * generating and signing each initialise libsodium first.
 */
#include "updates/Minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace halvern::updates {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The tool's own bounds on its comment lines.
constexpr std::size_t kMaxCommentBytes = 1024;
constexpr std::size_t kMaxTrustedCommentBytes = 8192;
// Nothing a key or signature file holds comes near this.
constexpr std::size_t kMaxFileBytes = 16 * 1024;

// libsodium must be initialised before use; a failure is thrown rather than returned as a Result.
void ensureSodium()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text)
{
    // Four characters decode to at most three bytes, and the buffer adds slack. The end check
    // refuses text with anything left undecoded after the base64.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string encodeBase64(const std::uint8_t* data, std::size_t size)
{
    // The encoded length counts a terminating NUL, which strlen trims off.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Lines without their end (LF or CRLF); a last line without an end counts.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives "a" and "b": a final line end adds no empty line, but "a\n\nb" keeps its
    // empty middle line.
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

Result<MinisignPublicKey> publicKeyFromLine(std::string_view line)
{
    auto bytes = decodeBase64(line);
    // The 42 bytes are "Ed", an 8-byte key id and a 32-byte Ed25519 public key.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return Error::invalidArgument("The update public key is not a minisign Ed25519 public key");
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.keyId.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<MinisignPublicKey> publicKeyFromFile(std::string_view text)
{
    auto lines = splitLines(text);
    // The comment line, prefix included, may be at most the prefix plus 1024 bytes long.
    if (lines.size() < 2 || !startsWith(lines[0], kUntrustedPrefix) || lines[0].size() > kUntrustedPrefix.size() + kMaxCommentBytes)
        return Error::invalidArgument("The update public key file must be a comment line followed by the key line");
    // Any lines after the key line may only be empty.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!lines[i].empty())
            return Error::invalidArgument("The update public key file has more than two lines");
    }
    return publicKeyFromLine(lines[1]);
}

std::string hexUpper(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text += fmt::format("{:02X}", data[i]);
    return text;
}

std::array<std::uint8_t, 64> blake2b512(std::string_view message)
{
    std::array<std::uint8_t, 64> digest {};
    // This is unkeyed BLAKE2b-512, the digest a prehashed ("ED") signature covers.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
        message.size(), nullptr, 0);
    return digest;
}

std::array<std::uint8_t, 32> secretKeyChecksum(const MinisignSecretKey& key)
{
    std::array<std::uint8_t, 32> checksum {};
    crypto_generichash_state state;
    // The checksum is a 32-byte BLAKE2b over "Ed", the key id and the 64-byte secret key, the same
    // fields formatSecretKey writes ahead of it.
    crypto_generichash_init(&state, nullptr, 0, checksum.size());
    const std::uint8_t algorithm[2] = {'E', 'd'};
    crypto_generichash_update(&state, algorithm, 2);
    crypto_generichash_update(&state, key.keyId.data(), key.keyId.size());
    crypto_generichash_update(&state, key.key.data(), key.key.size());
    crypto_generichash_final(&state, checksum.data(), checksum.size());
    return checksum;
}

} // namespace

std::string keyIdText(const MinisignKeyId& id)
{
    std::array<std::uint8_t, 8> reversed {};
    // The key id is printed from its last byte to its first, as uppercase hex.
    std::reverse_copy(id.begin(), id.end(), reversed.begin());
    return hexUpper(reversed.data(), reversed.size());
}

Result<MinisignPublicKey> parsePublicKey(std::string_view text)
{
    ensureSodium();
    if (text.size() > kMaxFileBytes)
        return Error::invalidArgument("The update public key is too long");
    // Trailing line ends and spaces are dropped first, so a file's final newline does not count as
    // a line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    // Three forms are accepted: a key file starting with its comment line, the bare 56-character
    // key line (42 bytes in base64), or the whole key file base64-encoded once more.
    if (startsWith(text, kUntrustedPrefix))
        return publicKeyFromFile(text);
    if (text.find('\n') != std::string_view::npos)
        return Error::invalidArgument("The update public key file must start with an untrusted comment line");
    if (text.size() == 56)
        return publicKeyFromLine(text);
    // The whole key file, base64-encoded so that it fits one build setting.
    auto file = decodeBase64(text);
    if (!file)
        return Error::invalidArgument("The update public key is neither a minisign key nor its base64 text");
    std::string decoded(file->begin(), file->end());
    if (!startsWith(decoded, kUntrustedPrefix))
        return Error::invalidArgument("The update public key does not hold a minisign key file");
    return publicKeyFromFile(decoded);
}

Result<MinisignSignature> parseSignature(std::string_view text)
{
    ensureSodium();
    if (text.size() > kMaxFileBytes)
        return Error::invalidArgument("The signature file is too long");
    auto lines = splitLines(text);
    // Trailing empty lines are dropped, so a final newline is allowed.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4)
        return Error::invalidArgument("The signature file must have four lines");
    if (!startsWith(lines[0], kUntrustedPrefix) || lines[0].size() > kUntrustedPrefix.size() + kMaxCommentBytes)
        return Error::invalidArgument("The signature file does not start with an untrusted comment");
    auto signature = decodeBase64(lines[1]);
    // The 74 bytes are a 2-byte algorithm, an 8-byte key id and a 64-byte signature.
    if (!signature || signature->size() != 74)
        return Error::invalidArgument("The signature line is not a minisign signature");
    MinisignSignature parsed;
    std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
    // "ED" marks a signature over the message's BLAKE2b-512 digest; "Ed" marks one over the
    // message itself.
    if (algorithm == "ED")
        parsed.prehashed = true;
    else if (algorithm != "Ed")
        return Error::invalidArgument("The signature uses an algorithm other than Ed25519");
    std::copy_n(signature->begin() + 2, 8, parsed.keyId.begin());
    std::copy_n(signature->begin() + 10, 64, parsed.signature.begin());
    if (!startsWith(lines[2], kTrustedPrefix) || lines[2].size() > kTrustedPrefix.size() + kMaxTrustedCommentBytes)
        return Error::invalidArgument("The signature file has no trusted comment");
    // The comment is kept without its prefix, because verifySignature signs over its exact bytes.
    parsed.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decodeBase64(lines[3]);
    if (!global || global->size() != 64)
        return Error::invalidArgument("The global signature line is not a signature");
    std::copy_n(global->begin(), 64, parsed.globalSignature.begin());
    return parsed;
}

Result<MinisignSecretKey> parseSecretKey(std::string_view text)
{
    ensureSodium();
    if (text.size() > kMaxFileBytes)
        return Error::invalidArgument("The secret key file is too long");
    auto lines = splitLines(text);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 2 || !startsWith(lines[0], kUntrustedPrefix))
        return Error::invalidArgument("The secret key file must be a comment line followed by the key line");
    auto bytes = decodeBase64(lines[1]);
    // The 158 bytes are three 2-byte algorithm fields, salt, limits, key id, a 64-byte key and a
    // 32-byte checksum.
    if (!bytes || bytes->size() != 158)
        return Error::invalidArgument("The secret key line is not a minisign secret key");
    const auto* raw = bytes->data();
    if (std::memcmp(raw, "Ed", 2) != 0 || std::memcmp(raw + 4, "B2", 2) != 0)
        return Error::invalidArgument("The secret key is not an Ed25519 key with a BLAKE2b checksum");
    // Non-zero bytes 2 and 3 name a key-derivation algorithm, which means the key is encrypted
    // with a password, and such keys are refused.
    if (raw[2] != 0 || raw[3] != 0)
        return Error::invalidArgument(
            "The secret key is protected by a password; create one without (minisign -G -W, or release-keygen)");
    // Algorithms (6), salt (32), limits (16), then the key id, key and checksum.
    const auto* keynum = raw + 54;
    MinisignSecretKey key;
    std::copy_n(keynum, 8, key.keyId.begin());
    std::copy_n(keynum + 8, 64, key.key.begin());
    // The tool leaves the checksum zero in a key without password; the key
    // itself must still hold together: its public half follows from its seed.
    static const std::array<std::uint8_t, 32> kNoChecksum {};
    auto checksum = secretKeyChecksum(key);
    // An all-zero checksum skips the comparison; any other checksum must match, compared in
    // constant time by sodium_memcmp.
    if (std::memcmp(keynum + 72, kNoChecksum.data(), kNoChecksum.size()) != 0
        && sodium_memcmp(checksum.data(), keynum + 72, checksum.size()) != 0)
        return Error::invalidArgument("The secret key's checksum does not match: the file is damaged");
    std::array<std::uint8_t, 32> derivedPublic {};
    std::array<std::uint8_t, 64> derivedSecret {};
    // The first 32 bytes are the seed, and the public key derived from it must equal the last 32
    // bytes.
    crypto_sign_seed_keypair(derivedPublic.data(), derivedSecret.data(), key.key.data());
    bool consistent = sodium_memcmp(derivedPublic.data(), key.key.data() + 32, 32) == 0;
    // The derived secret is wiped in both outcomes before returning.
    sodium_memzero(derivedSecret.data(), derivedSecret.size());
    if (!consistent)
        return Error::invalidArgument("The secret key is damaged: its two halves do not belong together");
    return key;
}

Result<void> verifySignature(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message)
{
    ensureSodium();
    // The key id is compared first, so a package signed with another key gets a message naming
    // both ids rather than a bare verification failure.
    if (signature.keyId != key.keyId)
        return Error::failed(fmt::format("The package was signed with another key ({}, expected {})",
            keyIdText(signature.keyId), keyIdText(key.keyId)));
    int verified;
    if (signature.prehashed) {
        auto digest = blake2b512(message);
        verified = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), key.key.data());
    }
    if (verified != 0)
        return Error::failed("The package's signature does not verify: the download is damaged or was altered");
    // The global signature covers the 64 signature bytes followed by the trusted comment, which
    // ties the comment to this signature.
    std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signedComment += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
            reinterpret_cast<const unsigned char*>(signedComment.data()), signedComment.size(), key.key.data())
        != 0)
        return Error::failed("The signature's trusted comment does not verify: it was altered after signing");
    return {};
}

MinisignKeyPair generateKeyPair()
{
    ensureSodium();
    MinisignKeyPair pair;
    // libsodium's 64-byte secret key holds the seed followed by the public key, the layout
    // parseSecretKey checks.
    crypto_sign_keypair(pair.publicKey.key.data(), pair.secretKey.key.data());
    // The key id is random and shared by both halves, so signatures made with this secret key
    // carry the public key's id.
    randombytes_buf(pair.publicKey.keyId.data(), pair.publicKey.keyId.size());
    pair.secretKey.keyId = pair.publicKey.keyId;
    return pair;
}

std::string formatPublicKey(const MinisignPublicKey& key)
{
    // This is the inverse of publicKeyFromLine: "Ed", key id and key, base64-encoded under a
    // comment line.
    std::vector<std::uint8_t> bytes {'E', 'd'};
    bytes.insert(bytes.end(), key.keyId.begin(), key.keyId.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return fmt::format("untrusted comment: minisign public key {}\n{}\n", keyIdText(key.keyId),
        encodeBase64(bytes.data(), bytes.size()));
}

std::string formatSecretKey(const MinisignSecretKey& key)
{
    // Unprotected: the key-derivation algorithm, salt and limits stay zero,
    // as the tool writes them for a key made without a password.
    std::vector<std::uint8_t> bytes(158, 0);
    std::memcpy(bytes.data(), "Ed", 2);
    std::memcpy(bytes.data() + 4, "B2", 2);
    std::copy(key.keyId.begin(), key.keyId.end(), bytes.begin() + 54);
    std::copy(key.key.begin(), key.key.end(), bytes.begin() + 62);
    auto checksum = secretKeyChecksum(key);
    std::copy(checksum.begin(), checksum.end(), bytes.begin() + 126);
    std::string text = fmt::format("untrusted comment: minisign secret key {}\n{}\n", keyIdText(key.keyId),
        encodeBase64(bytes.data(), bytes.size()));
    // The plain key bytes are wiped once they have been encoded.
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

Result<std::string> signMessage(const MinisignSecretKey& key, std::string_view message, std::string trustedComment)
{
    ensureSodium();
    // A line break would add lines to the signature file, which parseSignature refuses. The size
    // bound matches the one parseSignature enforces.
    if (trustedComment.find_first_of("\r\n") != std::string::npos || trustedComment.size() > kMaxTrustedCommentBytes)
        return Error::invalidArgument("The trusted comment must be one line of at most 8192 bytes");
    auto digest = blake2b512(message);
    // Signing is always prehashed: the signature covers the message's BLAKE2b-512 digest and is
    // marked "ED".
    std::vector<std::uint8_t> signature {'E', 'D'};
    signature.insert(signature.end(), key.keyId.begin(), key.keyId.end());
    signature.resize(signature.size() + 64);
    crypto_sign_detached(signature.data() + 10, nullptr, digest.data(), digest.size(), key.key.data());

    // These are the same bytes verifySignature checks: the 64-byte signature followed by the
    // trusted comment.
    std::string signedComment(reinterpret_cast<const char*>(signature.data() + 10), 64);
    signedComment += trustedComment;
    std::array<std::uint8_t, 64> global {};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(signedComment.data()),
        signedComment.size(), key.key.data());
    // The output is four lines, in the order and with the prefixes parseSignature expects.
    return fmt::format("untrusted comment: signature from halvern release key {}\n{}\ntrusted comment: {}\n{}\n",
        keyIdText(key.keyId), encodeBase64(signature.data(), signature.size()), trustedComment,
        encodeBase64(global.data(), global.size()));
}

} // namespace halvern::updates
