/*
 * Wraps libsodium to give the identity code random bytes and tokens, version-4 UUID text, unpadded
 * URL-safe base64, SHA-256 hex digests, and authenticated sealing of one secret under a key
 * derived from another. Every function reaches ensureSodium before it uses the library, either
 * directly or through randomBytes and base64UrlEncode. sealUnder and openUnder derive their key
 * through the same sealKey, so a seal opens only under the key secret it was made with. A seal is
 * the nonce followed by the MAC and ciphertext, all encoded as base64url.
 */
#include "server/identity/Crypto.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace halvern::server {

void ensureSodium()
{
    // sodium_init is safe to call again and from several threads; it answers
    // 1 once the library is already initialised.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string randomBytes(std::size_t count)
{
    ensureSodium();
    // The string is sized to count and then filled in place; a count of zero gives an empty
    // string.
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

std::string base64UrlEncode(std::string_view bytes)
{
    ensureSodium();
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length includes a trailing NUL: 32 bytes give 43 characters plus the NUL, so the
    // buffer is 44 long.
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        variant);
    // Cuts the string at the NUL that sodium wrote, leaving only the encoded characters (43 in the
    // example above).
    text.resize(text.find('\0'));
    return text;
}

std::optional<std::string> base64UrlDecode(std::string_view text)
{
    ensureSodium();
    // Each 4 characters decode to at most 3 bytes, and the extra 3 cover a final partial group: 43
    // characters give 43*3/4 = 32, plus 3, so 35 bytes of room for 32.
    std::string bytes(text.size() * 3 / 4 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // A null ignore set lets no characters be skipped, and requiring end to reach the end of the
    // text refuses anything trailing after valid base64.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
            nullptr, &length, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    // Shrinks the buffer to the number of bytes actually decoded.
    bytes.resize(length);
    return bytes;
}

// 32 bytes encode to 43 base64url characters.
std::string randomToken() { return base64UrlEncode(randomBytes(32)); }

std::string randomUuid()
{
    auto bytes = randomBytes(16);
    // Puts the version 4 in the high nibble of byte 6 and the variant bits 10 in the top of byte
    // 8.
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::string sha256Hex(std::string_view text)
{
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // 32 digest bytes become 64 hex digits plus the NUL that sodium_bin2hex writes, and the return
    // builds the string from that C string.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

namespace crypto_detail {

// The purpose label of the derived key (BLAKE2b's key input; a label of its
// own keeps this key apart from any other use of the same secret).
constexpr std::string_view kSealLabel = "halvern.platform.refresh-successor.v1";

// Hashes keySecret with BLAKE2b keyed by the label, giving exactly crypto_secretbox_KEYBYTES of
// output; the same keySecret always yields the same key.
std::array<unsigned char, crypto_secretbox_KEYBYTES> sealKey(std::string_view keySecret)
{
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key {};
    crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(keySecret.data()),
        keySecret.size(), reinterpret_cast<const unsigned char*>(kSealLabel.data()), kSealLabel.size());
    return key;
}

} // namespace crypto_detail

std::string sealUnder(std::string_view keySecret, std::string_view secret)
{
    ensureSodium();
    auto key = crypto_detail::sealKey(keySecret);
    // Layout: nonce, then MAC, then ciphertext, which is as long as the secret.
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    // Each seal gets a fresh random nonce, so sealing the same secret twice produces different
    // text.
    randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
        secret.size(), bytes, key.data());
    // The derived key is wiped as soon as it has been used.
    sodium_memzero(key.data(), key.size());
    return base64UrlEncode(out);
}

std::optional<std::string> openUnder(std::string_view keySecret, std::string_view sealed)
{
    ensureSodium();
    auto raw = base64UrlDecode(sealed);
    // Anything shorter than nonce plus MAC cannot be a seal; a sealed empty secret is exactly that
    // length and opens to an empty string.
    if (!raw || raw->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    auto key = crypto_detail::sealKey(keySecret);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
    std::string secret(raw->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // Checks the MAC before writing out the plaintext; a different key secret or altered text
    // makes this fail.
    bool opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()),
                      bytes + crypto_secretbox_NONCEBYTES, raw->size() - crypto_secretbox_NONCEBYTES, bytes, key.data())
        == 0;
    // The key is wiped on both outcomes, before the result is checked.
    sodium_memzero(key.data(), key.size());
    if (!opened)
        return std::nullopt;
    return secret;
}

} // namespace halvern::server
