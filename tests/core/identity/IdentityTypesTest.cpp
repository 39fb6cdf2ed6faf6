/*
 * Tests the identity value types and helpers: turning auth errors into generic failures, the token
 * expiry check with its skew, reading JWT claims without verification, the demo provider's mapping
 * of addresses to seed users, and the vault's splitting of long values into chunks described by a
 * manifest. Each test builds its inputs in memory and calls the functions directly. The demo
 * provider is reached through its static sessionFor, so no server or credential store is involved.
 * Two local helpers build fake tokens and repeated text.
 */
#include "identity/IdentityTypes.h"
#include "identity/LocalDemoIdentityProvider.h"
#include "identity/SecureVault.h"
#include "server/identity/Crypto.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::identity;

// Named rather than anonymous: every test file shares one unity build.
namespace identity_types_test {

// Builds a three-segment token with a base64url-encoded header and payload and a fixed word as
// signature, which is enough for decodeJwtClaims because the tests show it reads only the second
// segment.
std::string jwtWithPayload(const std::string& payload)
{
    return server::base64UrlEncode("{\"alg\":\"HS256\"}") + "." + server::base64UrlEncode(payload) + ".signature";
}

// Concatenates piece the given number of times; zero times gives an empty string. Used to build
// multi-byte inputs such as 1,300 copies of a two-byte character.
std::string repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace identity_types_test

using namespace identity_types_test;

TEST(AuthErrors, CrossTheBridgeAsFailuresThatKeepTheirCodeAsReason)
{
    // Each case pairs an error with the reason string its code must become after toError.
    const std::pair<AuthError, const char*> cases[] = {
        {AuthError::invalidCredentials("Invalid credentials"), "auth.invalid_credentials"},
        {AuthError::network("unreachable: connection refused"), "auth.network"},
        {AuthError::expired("Not signed in"), "auth.expired"},
        {AuthError::server("Identity error 500"), "auth.server"},
        {AuthError::unknown("no token pair"), "auth.unknown"},
    };
    for (const auto& [authError, reason] : cases) {
        Error error = toError(authError);
        EXPECT_EQ(error.code, ErrorCode::Failed) << reason;
        EXPECT_EQ(error.message, authError.message);
        EXPECT_EQ(error.reason, reason);
        // Round-trips the code through its name, so every code here has a name that
        // parseAuthErrorCode accepts.
        EXPECT_EQ(parseAuthErrorCode(authErrorCodeName(authError.code)), authError.code);
    }
    EXPECT_FALSE(parseAuthErrorCode("Network").has_value()) << "names are exact";
}

TEST(IdentityTokens, AnAccessTokenCountsAsExpiredSixtySecondsBeforeTheIssuerSays)
{
    TokenSet tokens;
    tokens.expiresInSec = 900;
    // A fixed start keeps the boundary arithmetic exact: a 900 s lifetime less the default 60 s
    // skew is 840 s, so 839,999 ms after obtainedAt is still valid and 840,000 ms is expired.
    tokens.obtainedAt = 1'700'000'000'000;
    EXPECT_FALSE(isTokenExpiredAt(tokens, tokens.obtainedAt));
    EXPECT_FALSE(isTokenExpiredAt(tokens, tokens.obtainedAt + 839'999));
    EXPECT_TRUE(isTokenExpiredAt(tokens, tokens.obtainedAt + 840'000));
    EXPECT_TRUE(isTokenExpiredAt(tokens, tokens.obtainedAt + 900'000));
    // The skew is a parameter; without one the token lives its full time.
    EXPECT_FALSE(isTokenExpiredAt(tokens, tokens.obtainedAt + 899'999, 0));

    // The same check against the real clock: a fresh token is valid, and moving obtainedAt back by
    // 840,000 ms puts now exactly at the skewed expiry.
    tokens.obtainedAt = epochMillisNow();
    EXPECT_FALSE(isTokenExpired(tokens));
    tokens.obtainedAt -= 840'000;
    EXPECT_TRUE(isTokenExpired(tokens));
}

TEST(IdentityTokens, ClaimsAreReadFromTheSecondSegmentWithoutVerification)
{
    // This name makes the payload use base64url's own characters ("-" and
    // "_"), and its length needs padding added before decoding.
    Json claims {{"sub", "usr-1"}, {"email", "a@example.com"}, {"name", "?>?> ~~~"}, {"tenant_id", "org-1"},
        {"roles", {"admin", 7, "estimator"}}};
    auto token = jwtWithPayload(dumpJson(claims));
    auto payload = token.substr(token.find('.') + 1);
    ASSERT_NE(payload.find_first_of("-_"), std::string::npos) << "the fixture does not exercise the url alphabet";
    EXPECT_EQ(decodeJwtClaims(token), claims);
    // rolesClaim keeps only the string members of the roles array and drops the 7. It returns
    // nullopt, not an empty list, when the claim is absent.
    EXPECT_EQ(rolesClaim(decodeJwtClaims(token)), (std::vector<std::string> {"admin", "estimator"}));
    EXPECT_EQ(rolesClaim(Json {{"sub", "x"}}), std::nullopt);

    // The demo provider's tokens use the standard alphabet with padding.
    EXPECT_EQ(decodeJwtClaims("demo." + base64Encode(dumpJson(claims)) + ".demo"), claims);

    // Empty input, too few segments, an empty or undecodable payload, a payload that is not JSON
    // or is a JSON array, and a one-character payload all yield an empty object rather than an
    // error.
    for (const std::string& malformed : {std::string(), std::string("no-dots"), std::string("a..c"), std::string("a.!!!!.c"), "a." + server::base64UrlEncode("not json") + ".c",
             "a." + server::base64UrlEncode("[1,2]") + ".c", std::string("a.A.c")}) {
        EXPECT_EQ(decodeJwtClaims(malformed), Json::object()) << malformed;
    }
}

TEST(IdentityDemoProvider, KnownAddressesSignInAsTheirSeedUserAndOthersAsTheFirst)
{
    // The last two addresses match no seed user and fall back to the first seed user's id, roles
    // and tenant, with a display name built from the local part: "first_last.name" becomes "first
    // last name".
    struct Case {
        std::string email;
        std::string id;
        std::string name;
        std::vector<std::string> roles;
        std::string tenant;
    };
    const std::vector<Case> cases {
        {"Dana.Whitlock@example.com", "usr-dana-whitlock", "Dana Whitlock", {"estimator", "admin"}, "org-example"},
        {"marco.feeney@example.com", "usr-marco-feeney", "Marco Feeney", {"builder"}, "org-example"},
        {"priya.nandakumar@example.net", "usr-priya-nandakumar", "Priya Nandakumar", {"supplier"}, "org-example-supplier"},
        {"jane.citizen@example.org", "usr-dana-whitlock", "jane citizen", {"estimator", "admin"}, "org-example"},
        {"first_last.name@x.io", "usr-dana-whitlock", "first last name", {"estimator", "admin"}, "org-example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        auto session = LocalDemoIdentityProvider::sessionFor(LoginCredentials {c.email, "pass", std::nullopt});
        ASSERT_TRUE(session.ok()) << session.error().message;
        EXPECT_EQ(session->provider, "demo");
        EXPECT_EQ(session->user.id, c.id);
        EXPECT_EQ(session->user.name, c.name);
        EXPECT_EQ(session->user.roles, c.roles);
        EXPECT_EQ(session->tenantId, c.tenant);
        ASSERT_TRUE(session->organization);
        EXPECT_EQ(session->organization->id, c.tenant);
        // In the fallback cases the session keeps the typed address while taking the seed user's
        // id and roles.
        if (c.id == "usr-dana-whitlock" && c.name != "Dana Whitlock")
            EXPECT_EQ(session->user.email, c.email) << "an unknown address keeps its own e-mail";

        const auto& tokens = session->tokens;
        // The demo access token's payload carries exactly sub, tenant_id and roles, with no name
        // or e-mail.
        EXPECT_EQ(decodeJwtClaims(tokens.accessToken), (Json {{"sub", c.id}, {"tenant_id", c.tenant}, {"roles", c.roles}}));
        EXPECT_TRUE(tokens.accessToken.starts_with("demo.") && tokens.accessToken.ends_with(".demo"));
        EXPECT_TRUE(tokens.refreshToken.starts_with("demo-refresh-"));
        EXPECT_EQ(tokens.refreshToken.size(), std::string("demo-refresh-").size() + 36);
        EXPECT_EQ(tokens.expiresInSec, 28800);
        // obtainedAt is stamped at sign-in, so it must lie within five seconds of the clock read
        // here.
        EXPECT_NEAR(static_cast<double>(tokens.obtainedAt), static_cast<double>(epochMillisNow()), 5000.0);
    }

    // An address without "@", a three-character password and an empty password all give the same
    // InvalidCredentials message.
    for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>> {
             {"no-at-sign", "long enough"}, {"a@b", "abc"}, {"a@b", ""}}) {
        auto refused = LocalDemoIdentityProvider::sessionFor(LoginCredentials {email, password, std::nullopt});
        ASSERT_FALSE(refused.ok()) << email;
        EXPECT_EQ(refused.error().code, AuthErrorCode::InvalidCredentials);
        EXPECT_EQ(refused.error().message, "Enter a valid email and a password (4+ chars) for demo mode");
    }
    // Four characters, not four bytes.
    EXPECT_TRUE(LocalDemoIdentityProvider::sessionFor(LoginCredentials {"a@b", "éééé", std::nullopt}).ok());
    // Two é characters are four bytes but only two characters, so this is refused.
    EXPECT_FALSE(LocalDemoIdentityProvider::sessionFor(LoginCredentials {"a@b", "éé", std::nullopt}).ok());
}

TEST(IdentityVaultChunks, SplitsByUtf16UnitsWithoutBreakingACharacter)
{
    // Plain ASCII text of 3,000 units becomes chunks of 1,200, 1,200 and 600.
    auto ascii = splitIntoChunks(std::string(3000, 'x'));
    ASSERT_EQ(ascii.size(), 3u);
    EXPECT_EQ(ascii[0].size(), 1200u);
    EXPECT_EQ(ascii[1].size(), 1200u);
    EXPECT_EQ(ascii[2].size(), 600u);

    // Two-byte characters are one unit each: bytes are not the measure.
    auto accented = splitIntoChunks(repeat("é", 1300));
    // For 1,300 two-byte characters, the first chunk holds 1,200 characters in 2,400 bytes and the
    // second holds the remaining 100.
    ASSERT_EQ(accented.size(), 2u);
    EXPECT_EQ(utf16Length(accented[0]), 1200u);
    EXPECT_EQ(accented[0].size(), 2400u);

    // A character outside the basic plane is two units; at 1,199 units it
    // does not fit and starts the next chunk whole.
    std::string emoji = "\xF0\x9F\x98\x80";
    EXPECT_EQ(utf16Length(emoji), 2u);
    // 1,199 units plus a two-unit character would make 1,201, so that character starts the second
    // chunk.
    auto split = splitIntoChunks(std::string(1199, 'a') + emoji + emoji);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0], std::string(1199, 'a'));
    EXPECT_EQ(split[1], emoji + emoji);
    // With 1,198 units the two-unit character ends at exactly 1,200 and stays in the first chunk.
    auto exact = splitIntoChunks(std::string(1198, 'a') + emoji + "b");
    ASSERT_EQ(exact.size(), 2u);
    EXPECT_EQ(exact[0], std::string(1198, 'a') + emoji);
    EXPECT_EQ(exact[1], "b");

    // Empty input gives one empty chunk, not zero chunks, and exactly 1,200 units still fits in
    // one chunk.
    EXPECT_EQ(splitIntoChunks(""), std::vector<std::string> {""});
    EXPECT_EQ(splitIntoChunks(std::string(1200, 'z')).size(), 1u);
}

TEST(IdentityVaultChunks, OnlyAWellFormedManifestIsReadAsOne)
{
    // Formatting and then parsing keeps the generation and the count. The text form joins the
    // prefix, the generation and the count with colons.
    auto manifest = parseManifest(formatManifest(ChunkManifest {"3f2b8c1e-9a4d-4e7b-8c21-0d5f6a7b8c9d", 3}));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->generation, "3f2b8c1e-9a4d-4e7b-8c21-0d5f6a7b8c9d");
    EXPECT_EQ(manifest->count, 3u);
    EXPECT_EQ(formatManifest(*manifest), "__hvn_chunked_v1__:3f2b8c1e-9a4d-4e7b-8c21-0d5f6a7b8c9d:3");
    // A count of zero is accepted.
    ASSERT_TRUE(parseManifest("__hvn_chunked_v1__:g:0"));

    // Each of these must be read as a plain stored value: missing fields, an empty generation, a
    // signed, fractional or suffixed count, a misplaced prefix and a 23-digit count are all
    // refused.
    for (const char* plain : {"{\"provider\":\"velmora\"}", "__hvn_chunked_v1__", "__hvn_chunked_v1__:", "__hvn_chunked_v1__::3",
             "__hvn_chunked_v1__:g:", "__hvn_chunked_v1__:g:-1", "__hvn_chunked_v1__:g:+1", "__hvn_chunked_v1__:g:2.5",
             "__hvn_chunked_v1__:g:3x", "__hvn_chunked_v1__g:3", "x__hvn_chunked_v1__:g:3",
             "__hvn_chunked_v1__:g:99999999999999999999999"}) {
        EXPECT_FALSE(parseManifest(plain)) << plain;
    }
    // A chunk key joins the base key, the generation and the index with dots.
    EXPECT_EQ(chunkKey("identity.session.v1", "gen", 2), "identity.session.v1.gen.2");
}
