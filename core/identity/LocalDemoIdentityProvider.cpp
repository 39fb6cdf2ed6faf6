/*
 * Answers the identity-provider calls without a network, from the seed tables kDemoUsers and
 * kDemoOrganizations. login checks only the form of the credentials, picks a seed user by address
 * (or else the first seed user) with that user's organization, and builds tokens shaped like a
 * JWT. Most other calls echo the session they receive, while sign-up and invites answer a network
 * error.
 */
#include "identity/LocalDemoIdentityProvider.h"

#include "base/Uuid.h"

#include <algorithm>
#include <cctype>

namespace halvern::identity {

namespace demo_provider_detail {

std::vector<std::string> rolesOf(const DemoUser& user)
{
    std::vector<std::string> roles;
    // Skips entries left empty in a seed user's role list.
    for (auto role : user.roles) {
        if (!role.empty())
            roles.emplace_back(role);
    }
    return roles;
}

bool sameAddress(std::string_view a, std::string_view b)
{
    // Compares byte by byte, ignoring case for ASCII letters, once the lengths match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Characters, not bytes: a password of four accented letters is four long.
std::size_t characterCount(std::string_view text)
{
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx): 'éééé' is eight bytes and
    // four characters.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The part before "@" with every "." and "_" read as a blank:
// "jane.citizen@x" becomes "jane citizen".
std::string nameFromEmail(std::string_view email)
{
    // Without an '@', the whole address becomes the name.
    std::string name(email.substr(0, email.find('@')));
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '.' || c == '_'; }, ' ');
    return name;
}

TokenSet demoTokens(const IdentityUser& user, const std::string& tenantId)
{
    Json claims {{"sub", user.id}, {"tenant_id", tenantId}, {"roles", user.roles}};
    TokenSet tokens;
    // Uses standard base64 with padding, so decodeJwtClaims reads sub, tenant_id and roles back
    // from the middle segment.
    tokens.accessToken = "demo." + base64Encode(dumpJson(claims)) + ".demo";
    tokens.refreshToken = "demo-refresh-" + uuidV4();
    tokens.expiresInSec = LocalDemoIdentityProvider::kTokenLifetimeSec;
    tokens.tokenType = "Bearer";
    tokens.obtainedAt = epochMillisNow();
    return tokens;
}

} // namespace demo_provider_detail

using namespace demo_provider_detail;

AuthResult<AuthSession> LocalDemoIdentityProvider::sessionFor(const LoginCredentials& credentials)
{
    // Checks only the form: any address containing '@' with any password of four or more
    // characters signs in.
    if (credentials.email.find('@') == std::string::npos || characterCount(credentials.password) < 4)
        return AuthError::invalidCredentials("Enter a valid email and a password (4+ chars) for demo mode");

    const DemoUser* seed = nullptr;
    // The loop does not break, so with two seeds of the same address the later one wins.
    for (const auto& user : kDemoUsers) {
        if (sameAddress(user.email, credentials.email))
            seed = &user;
    }
    IdentityUser user;
    if (seed) {
        user = IdentityUser {std::string(seed->id), std::string(seed->email), std::string(seed->name), rolesOf(*seed)};
    } else {
        // Anyone else explores the workspace as the first demo user, under
        // their own address and a name made from it.
        const auto& first = kDemoUsers.front();
        user = IdentityUser {std::string(first.id), credentials.email, nameFromEmail(credentials.email), rolesOf(first)};
    }

    // Uses the first organization when there is no seed, or when the seed's organizationId matches
    // none.
    const DemoOrganization* organization = &kDemoOrganizations.front();
    if (seed) {
        for (const auto& candidate : kDemoOrganizations) {
            if (candidate.id == seed->organizationId)
                organization = &candidate;
        }
    }

    AuthSession session;
    session.provider = std::string(kProviderDemo);
    session.user = std::move(user);
    session.organization = IdentityOrganization {std::string(organization->id), std::string(organization->name),
        std::string(organization->slug)};
    session.tenantId = std::string(organization->id);
    session.tokens = demoTokens(session.user, session.tenantId);
    return session;
}

Task<AuthResult<AuthSession>> LocalDemoIdentityProvider::login(LoginCredentials credentials)
{
    co_return sessionFor(credentials);
}

Task<AuthResult<AuthSession>> LocalDemoIdentityProvider::signup(SignupInput)
{
    co_return AuthError::network("Account creation requires the Velmora identity service — demo mode cannot sign up.");
}

Task<AuthResult<std::vector<TenantMembership>>> LocalDemoIdentityProvider::myTenants(AuthSession session)
{
    TenantMembership membership;
    membership.id = session.tenantId;
    // Builds one membership, the current one. An absent or unnamed organization shows as 'Demo
    // workspace', and slug and invited stay unset.
    membership.name = session.organization && !session.organization->name.empty() ? session.organization->name
                                                                                  : std::string("Demo workspace");
    membership.roles = session.user.roles;
    membership.current = true;
    co_return std::vector<TenantMembership> {std::move(membership)};
}

Task<AuthResult<AuthSession>> LocalDemoIdentityProvider::switchTenant(AuthSession session, std::string)
{
    // Ignores the tenant id and returns the session unchanged.
    co_return session;
}

Task<AuthResult<void>> LocalDemoIdentityProvider::inviteTenantUser(AuthSession, std::string, InviteUserInput)
{
    co_return AuthError::network("User invites require the Velmora identity service.");
}

Task<void> LocalDemoIdentityProvider::logout(AuthSession) { co_return; }

// Returns the same token strings. Only obtainedAt moves to now, so expiry restarts while the
// claims stay those of sign-in.
Task<AuthResult<TokenSet>> LocalDemoIdentityProvider::refreshToken(AuthSession session)
{
    session.tokens.obtainedAt = epochMillisNow();
    co_return session.tokens;
}

Task<AuthResult<IdentityUser>> LocalDemoIdentityProvider::getCurrentUser(AuthSession session) { co_return session.user; }

Task<AuthResult<std::optional<IdentityOrganization>>> LocalDemoIdentityProvider::getOrganization(AuthSession session)
{
    co_return session.organization;
}

Task<AuthResult<std::vector<std::string>>> LocalDemoIdentityProvider::getPermissions(AuthSession session)
{
    co_return session.user.roles;
}

Task<Json> LocalDemoIdentityProvider::registerDevice(AuthSession, DeviceMetadataInput meta)
{
    // Drops osVersion and appVersion, and always reports the device as restricted.
    co_return Json {{"name", meta.name}, {"platform", meta.platform}, {"trust", "restricted"}};
}

} // namespace halvern::identity
