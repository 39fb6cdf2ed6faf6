/*
 * Implements the shared identity helpers: error code names and their bridge form, token expiry
 * against the wall clock, unverified JWT claim reading, a standard base64 encoder, and the JSON
 * forms of sessions. A stored session goes into the vault as toJson(AuthSession) and comes back
 * through sessionFromJson, which rebuilds every field toJson writes. The page form is the same
 * object without the tokens. The encoder and the claim decoder meet in the demo provider's tokens.
 */
#include "identity/IdentityTypes.h"

#include "base/JsonText.h"
#include "base/KeyTable.h"

#include <chrono>

namespace halvern::identity {

namespace identity_types_detail {

// Maps one character to its six-bit value: A-Z are 0-25, a-z 26-51 and digits 52-61. Any other
// character, '=' included, gives -1, and the caller deals with '=' itself.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    // Both alphabets are read: tokens are base64url, but the demo provider's
    // tokens use the standard alphabet, and both must decode to their claims.
    if (c == '-' || c == '+')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    return -1;
}

// Decodes after padding to a multiple of four; nothing on any character
// outside the alphabet or a length no encoder produces.
std::optional<std::string> decodeBase64Padded(std::string text)
{
    // Missing padding is restored first, so a 22-character segment gets two '=' and decodes to 16
    // bytes. A length one past a multiple of four ends as 'x===' and is refused below, because '='
    // then sits in the second place.
    while (text.size() % 4 != 0)
        text += '=';
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int values[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only at the end of the last group, never in its first two places.
                if (i + 4 != text.size() || j < 2)
                    return std::nullopt;
                values[j] = 0;
                ++padding;
                continue;
            }
            // Once padding has begun, a data character after it in the same group is refused, so
            // 'ab=c' fails.
            if (padding > 0)
                return std::nullopt;
            values[j] = base64Value(c);
            if (values[j] < 0)
                return std::nullopt;
        }
        // Packs the four six-bit values into 24 bits. Each '=' counts as zero and drops one output
        // byte: two '=' give one byte and one '=' gives two.
        std::uint32_t group = (static_cast<std::uint32_t>(values[0]) << 18) | (static_cast<std::uint32_t>(values[1]) << 12)
            | (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2)
            out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1)
            out += static_cast<char>(group & 0xFF);
    }
    return out;
}

// Keeps only the string items, in order. A value that is not an array gives an empty list.
std::vector<std::string> textList(const Json& value)
{
    std::vector<std::string> list;
    if (!value.is_array())
        return list;
    for (const auto& item : value) {
        if (item.is_string())
            list.push_back(item.get<std::string>());
    }
    return list;
}

inline constexpr auto kAuthErrorCodeNames = keyTable<AuthErrorCode>({
    {AuthErrorCode::InvalidCredentials, "invalid_credentials"},
    {AuthErrorCode::Network, "network"},
    {AuthErrorCode::Expired, "expired"},
    {AuthErrorCode::Server, "server"},
    {AuthErrorCode::Unknown, "unknown"},
});
static_assert(kAuthErrorCodeNames.isOneToOne());

} // namespace identity_types_detail

using namespace identity_types_detail;

std::string_view authErrorCodeName(AuthErrorCode code)
{
    auto name = kAuthErrorCodeNames.key(code);
    // A code that has no name in the table reads as 'unknown', never as an empty name.
    return name.empty() ? std::string_view("unknown") : name;
}

std::optional<AuthErrorCode> parseAuthErrorCode(std::string_view name) { return kAuthErrorCodeNames.find(name); }

Error toError(const AuthError& error)
{
    return Error::failed(error.message).withReason("auth." + std::string(authErrorCodeName(error.code)));
}

std::int64_t epochMillisNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool isTokenExpiredAt(const TokenSet& tokens, std::int64_t nowMs, std::int64_t skewSec)
{
    // With obtainedAt 1,000,000, expiresInSec 3600 and the default skew of 60, the token counts as
    // expired from 1,000,000 + 3540 * 1000 = 4,540,000 ms on. An expiresInSec at or below the
    // skew, such as the default 0, makes the token expired at once.
    return nowMs >= tokens.obtainedAt + (tokens.expiresInSec - skewSec) * 1000;
}

bool isTokenExpired(const TokenSet& tokens, std::int64_t skewSec)
{
    return isTokenExpiredAt(tokens, epochMillisNow(), skewSec);
}

Json decodeJwtClaims(std::string_view token)
{
    // Without a second dot the segment runs to the end of the token, so 'h.payload' still decodes
    // its payload.
    auto first = token.find('.');
    if (first == std::string_view::npos)
        return Json::object();
    auto second = token.find('.', first + 1);
    auto segment = token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    if (segment.empty())
        return Json::object();
    auto decoded = decodeBase64Padded(std::string(segment));
    if (!decoded)
        return Json::object();
    // Parses with exceptions off, so malformed JSON comes back discarded. An array or scalar
    // payload is refused the same way, and callers always receive an object.
    Json claims = Json::parse(*decoded, nullptr, false);
    if (claims.is_discarded() || !claims.is_object())
        return Json::object();
    return claims;
}

std::optional<std::vector<std::string>> rolesClaim(const Json& claims)
{
    // An absent or non-array claim gives nothing, which callers can tell apart from an array with
    // no texts, which gives an empty list.
    if (!claims.is_object() || !claims.contains("roles") || !claims["roles"].is_array())
        return std::nullopt;
    return textList(claims["roles"]);
}

std::string base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t group = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8)
            | static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    // Encodes a tail of one or two bytes: 'M' becomes 'TQ==' and 'Ma' becomes 'TWE=', with one '='
    // for each byte the last group lacks.
    if (i < bytes.size()) {
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Json toJson(const IdentityUser& user)
{
    return Json {{"id", user.id}, {"email", user.email}, {"name", user.name}, {"roles", user.roles}};
}

Json toJson(const IdentityOrganization& organization)
{
    Json json {{"id", organization.id}, {"name", organization.name}};
    if (organization.slug)
        json["slug"] = *organization.slug;
    return json;
}

Json toJson(const TokenSet& tokens)
{
    return Json {{"accessToken", tokens.accessToken}, {"refreshToken", tokens.refreshToken},
        {"expiresInSec", tokens.expiresInSec}, {"tokenType", tokens.tokenType}, {"obtainedAt", tokens.obtainedAt}};
}

// identityUrl is written only when set, and sessionFromJson reads its absence back as empty, so a
// demo session round-trips unchanged.
Json toJson(const AuthSession& session)
{
    Json json = toPageJson(session);
    json["tokens"] = toJson(session.tokens);
    if (!session.identityUrl.empty())
        json["identityUrl"] = session.identityUrl;
    return json;
}

Json toJson(const TenantMembership& membership)
{
    Json json {{"id", membership.id}, {"name", membership.name}};
    if (membership.slug)
        json["slug"] = *membership.slug;
    json["roles"] = membership.roles;
    json["current"] = membership.current;
    if (membership.invited)
        json["invited"] = true;
    return json;
}

Json toPageJson(const AuthSession& session)
{
    // A session without an organization writes an explicit null, not an absent key.
    return Json {{"provider", session.provider}, {"user", toJson(session.user)},
        {"organization", session.organization ? toJson(*session.organization) : Json(nullptr)},
        {"tenantId", session.tenantId}};
}

std::optional<AuthSession> sessionFromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    AuthSession session;
    auto provider = optionalText(value, "provider");
    // Accepts only the two known providers. Any other value, or none at all, refuses the whole
    // stored session.
    if (!provider || (*provider != kProviderVelmora && *provider != kProviderDemo))
        return std::nullopt;
    session.provider = *provider;

    // The user's id is the one user field a session needs. Email and name fall back to empty, and
    // roles to an empty list.
    const Json& user = value.contains("user") ? value["user"] : Json();
    auto userId = optionalText(user, "id");
    if (!userId)
        return std::nullopt;
    session.user.id = *userId;
    session.user.email = optionalText(user, "email").value_or("");
    session.user.name = optionalText(user, "name").value_or("");
    session.user.roles = textList(user.value("roles", Json::array()));

    if (value.contains("organization") && value["organization"].is_object()) {
        const Json& organization = value["organization"];
        IdentityOrganization parsed;
        parsed.id = optionalText(organization, "id").value_or("");
        parsed.name = optionalText(organization, "name").value_or("");
        parsed.slug = optionalText(organization, "slug");
        session.organization = std::move(parsed);
    }
    session.tenantId = optionalText(value, "tenantId").value_or("");

    const Json& tokens = value.contains("tokens") ? value["tokens"] : Json();
    auto access = optionalText(tokens, "accessToken");
    auto refresh = optionalText(tokens, "refreshToken");
    // Both token strings and numeric expiry and issue times are required; only tokenType has a
    // default.
    if (!access || !refresh || !tokens.contains("expiresInSec") || !tokens["expiresInSec"].is_number()
        || !tokens.contains("obtainedAt") || !tokens["obtainedAt"].is_number())
        return std::nullopt;
    session.tokens.accessToken = *access;
    session.tokens.refreshToken = *refresh;
    session.tokens.expiresInSec = tokens["expiresInSec"].get<std::int64_t>();
    session.tokens.tokenType = optionalText(tokens, "tokenType").value_or("Bearer");
    session.tokens.obtainedAt = tokens["obtainedAt"].get<std::int64_t>();
    session.identityUrl = optionalText(value, "identityUrl").value_or("");
    return session;
}

} // namespace halvern::identity
