/*
 * Makes and checks HS256 access tokens. signJwt joins the base64url header and claims with a dot
 * and appends the base64url HMAC-SHA-256 of that text under the key. verifyJwt splits a token at
 * its two dots, checks the header's algorithm, recomputes the MAC over the text before the second
 * dot and compares it, then checks exp. decodeJwtClaims reads the middle part without any of those
 * checks. Signing and verifying both go through jwt_detail::hmacSha256, so they use the same
 * construction.
 */
#include "server/identity/Jwt.h"

#include "server/identity/Crypto.h"

#include <sodium.h>

namespace halvern::server {

namespace jwt_detail {

std::string hmacSha256(std::string_view key, std::string_view message)
{
    ensureSodium();
    // The multi-part form accepts keys of any length, so a configured key
    // longer or shorter than 32 bytes still signs correctly.
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
    // Clears the key-dependent state from the stack before returning.
    sodium_memzero(&state, sizeof state);
    return mac;
}

const Json& headerJson()
{
    // Built once on first use; every token signed here carries this header.
    static const Json header = Json {{"alg", "HS256"}, {"typ", "JWT"}};
    return header;
}

} // namespace jwt_detail

std::string signJwt(const Json& claims, std::string_view key)
{
    std::string signingInput
        = base64UrlEncode(dumpJson(jwt_detail::headerJson())) + "." + base64UrlEncode(dumpJson(claims));
    return signingInput + "." + base64UrlEncode(jwt_detail::hmacSha256(key, signingInput));
}

Result<Json> verifyJwt(std::string_view token, std::string_view key, std::int64_t nowSeconds)
{
    const auto invalid = Error::permission("Invalid access token");
    auto firstDot = token.find('.');
    // Requires exactly two dots: "a.b.c" passes, while "a.b" or "a.b.c.d" is refused.
    auto secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos)
        return invalid;

    auto headerText = base64UrlDecode(token.substr(0, firstDot));
    auto payloadText = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
    auto signature = base64UrlDecode(token.substr(secondDot + 1));
    if (!headerText || !payloadText || !signature || signature->size() != crypto_auth_hmacsha256_BYTES)
        return invalid;
    Json header = Json::parse(*headerText, nullptr, false);
    if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256")
        return invalid;

    // The MAC is taken over the header and payload text exactly as received, not re-encoded from
    // the parsed JSON. sodium_memcmp takes the same time wherever the bytes differ.
    auto expected = jwt_detail::hmacSha256(key, token.substr(0, secondDot));
    if (sodium_memcmp(expected.data(), signature->data(), expected.size()) != 0)
        return invalid;

    Json claims = Json::parse(*payloadText, nullptr, false);
    if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number_integer())
        return invalid;
    // A token is already expired at its exp second: exp 1000 is refused at now 1000.
    if (nowSeconds >= claims["exp"].get<std::int64_t>())
        return Error::permission("Access token expired");
    return claims;
}

Json decodeJwtClaims(std::string_view token)
{
    auto firstDot = token.find('.');
    auto secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    // Needs only two dots; anything after the second dot is ignored.
    if (secondDot == std::string_view::npos)
        return Json::object();
    auto payload = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
    if (!payload)
        return Json::object();
    Json claims = Json::parse(*payload, nullptr, false);
    return claims.is_object() ? claims : Json::object();
}

} // namespace halvern::server
