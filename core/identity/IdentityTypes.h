#pragma once

#include "base/Error.h"

#include "base/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvern::identity {

// Which provider opened a session: the Velmora identity service, or the
// local demo provider that needs no network.
inline constexpr std::string_view kProviderVelmora = "velmora";
inline constexpr std::string_view kProviderDemo = "demo";

struct IdentityUser {
    std::string id;
    std::string email;
    std::string name;
    // Role keys from the access token's `roles` claim; permissions are
    // derived from them, never stored.
    std::vector<std::string> roles;

    bool operator==(const IdentityUser&) const = default;
};

struct IdentityOrganization {
    std::string id;
    std::string name;
    std::optional<std::string> slug;

    bool operator==(const IdentityOrganization&) const = default;
};

struct TokenSet {
    std::string accessToken;
    std::string refreshToken;
    // Seconds until the access token expires, as the issuer reported it.
    std::int64_t expiresInSec = 0;
    std::string tokenType = "Bearer";
    // Epoch milliseconds when this pair was issued or refreshed here.
    std::int64_t obtainedAt = 0;

    bool operator==(const TokenSet&) const = default;
};

struct AuthSession {
    std::string provider; // kProviderVelmora or kProviderDemo
    IdentityUser user;
    std::optional<IdentityOrganization> organization;
    std::string tenantId;
    TokenSet tokens;
    // The identity service the session was signed in with (its base URL).
    // Renewals and every other call of the session go there for as long as
    // the session lasts, whatever the settings say meanwhile; empty for a
    // demo session, and for a session stored before this was kept (whose
    // calls follow the current setting until the next sign-in).
    std::string identityUrl;

    bool isDemo() const { return provider == kProviderDemo; }
    bool operator==(const AuthSession&) const = default;
};

struct LoginCredentials {
    std::string email;
    std::string password;
    std::optional<std::string> tenantId; // a hint for the identity service
    // This installation's device id: the identity service ties the sign-in
    // to it, so that blocking the device ends the sign-in.
    std::optional<std::string> deviceId;
};

struct SignupInput {
    std::string email;
    std::string password;
    std::string name;
    std::optional<std::string> phone;
    bool legalConsent = false;
    std::optional<bool> aiAcknowledged;
    std::optional<std::string> deviceId; // as in LoginCredentials
};

struct TenantMembership {
    std::string id;
    std::string name;
    std::optional<std::string> slug;
    std::vector<std::string> roles;
    bool current = false;
    // The user joined this workspace by accepting an invitation.
    bool invited = false;

    bool operator==(const TenantMembership&) const = default;
};

struct InviteUserInput {
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> role;
};

struct DeviceMetadataInput {
    std::string name;
    std::string platform;
    std::optional<std::string> osVersion;
    std::optional<std::string> appVersion;
};

struct LoginOptions {
    // Opens a demo session without touching the network.
    bool demoOnly = false;
    // Keeps the session in the credential store for the next launch; off
    // keeps it in memory only.
    bool persistSession = true;
};

enum class AuthErrorCode { InvalidCredentials, Network, Expired, Server, Unknown };

// "invalid_credentials", "network", "expired", "server", "unknown".
std::string_view authErrorCodeName(AuthErrorCode code);
std::optional<AuthErrorCode> parseAuthErrorCode(std::string_view name);

// The one failure of sign-in, sessions and tokens: a user-facing message and
// a code that tells a wrong password from an unreachable service.
struct AuthError {
    static constexpr std::string_view kName = "AuthError";

    AuthErrorCode code = AuthErrorCode::Unknown;
    std::string message;

    static AuthError invalidCredentials(std::string message) { return {AuthErrorCode::InvalidCredentials, std::move(message)}; }
    static AuthError network(std::string message) { return {AuthErrorCode::Network, std::move(message)}; }
    static AuthError expired(std::string message) { return {AuthErrorCode::Expired, std::move(message)}; }
    static AuthError server(std::string message) { return {AuthErrorCode::Server, std::move(message)}; }
    static AuthError unknown(std::string message) { return {AuthErrorCode::Unknown, std::move(message)}; }
};

// A value or an AuthError: a Result that keeps the identity code.
template <typename T>
using AuthResult = BasicResult<T, AuthError>;

// The AuthError as it crosses the bridge: a `failed` Error with its message
// and the reason "auth." + the code's name ("auth.invalid_credentials"), so
// that the page can tell a wrong password from an unreachable service.
Error toError(const AuthError& error);

// Milliseconds since the epoch, the unit of TokenSet::obtainedAt.
std::int64_t epochMillisNow();

// Whether the access token counts as expired at `nowMs`: from obtainedAt +
// (expiresInSec - skewSec) seconds on, so that a token is renewed a little
// before the issuer would refuse it.
bool isTokenExpiredAt(const TokenSet& tokens, std::int64_t nowMs, std::int64_t skewSec = 60);
bool isTokenExpired(const TokenSet& tokens, std::int64_t skewSec = 60);

// The claims of a JWT without verifying its signature: the second segment,
// base64url-decoded (padding added as needed), parsed as a JSON object. A
// token that is not of that form decodes to an empty object.
Json decodeJwtClaims(std::string_view token);
// The `roles` claim as a list of texts, or nothing when the claim is absent.
std::optional<std::vector<std::string>> rolesClaim(const Json& claims);

std::string base64Encode(std::string_view bytes);

// The stored form of a session (the vault holds it as JSON text, with the
// identity service's address) and back.
// Reading refuses a value that lacks the fields a session needs.
Json toJson(const IdentityUser& user);
Json toJson(const IdentityOrganization& organization);
Json toJson(const TokenSet& tokens);
Json toJson(const AuthSession& session);
Json toJson(const TenantMembership& membership);
std::optional<AuthSession> sessionFromJson(const Json& value);

// What the page may know of a session: everything but the tokens.
Json toPageJson(const AuthSession& session);

} // namespace halvern::identity
