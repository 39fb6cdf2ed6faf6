#pragma once

#include "http/HttpClient.h"
#include "identity/IdentityProvider.h"

#include <functional>
#include <string>

namespace halvern::identity {

// The legal document versions the sign-up form presents; the identity
// service refuses a sign-up that names other versions than its current ones.
inline constexpr std::string_view kTermsVersion = "2026-10-03";
inline constexpr std::string_view kPrivacyVersion = "2026-08-14";

// The Velmora identity service over HTTP, through the application's one
// HTTP client (so its scope check applies). The base URL is read when a
// session starts (sign-in, sign-up) and kept in the session: its renewals,
// sign-out and other calls go to the service that issued it, so a changed
// "Identity service" setting applies from the next sign-in on.
class VelmoraIdentityProvider final : public IIdentityProvider {
public:
    static constexpr long kTimeoutMs = 15000;

    using BaseUrlSource = std::function<std::string()>;

    VelmoraIdentityProvider(http::HttpClient& http, std::string baseUrl, std::string clientId);
    VelmoraIdentityProvider(http::HttpClient& http, BaseUrlSource baseUrl, std::string clientId);

    std::string id() const override { return std::string(kProviderVelmora); }
    std::string baseUrl() const;

    Task<AuthResult<AuthSession>> login(LoginCredentials credentials) override;
    Task<AuthResult<AuthSession>> signup(SignupInput input) override;
    Task<AuthResult<std::vector<TenantMembership>>> myTenants(AuthSession session) override;
    Task<AuthResult<AuthSession>> switchTenant(AuthSession session, std::string tenantId) override;
    Task<AuthResult<void>> inviteTenantUser(AuthSession session, std::string tenantId, InviteUserInput input) override;
    Task<void> logout(AuthSession session) override;
    Task<AuthResult<TokenSet>> refreshToken(AuthSession session) override;
    Task<AuthResult<IdentityUser>> getCurrentUser(AuthSession session) override;
    Task<AuthResult<std::optional<IdentityOrganization>>> getOrganization(AuthSession session) override;
    Task<AuthResult<std::vector<std::string>>> getPermissions(AuthSession session) override;
    Task<Json> registerDevice(AuthSession session, DeviceMetadataInput meta) override;

private:
    // One request to the service at `base`; the body of a 2xx answer, or the
    // failure mapped to an AuthError.
    Task<AuthResult<Json>> call(std::string base, std::string method, std::string path, std::optional<Json> body,
        std::string bearer);
    // Where the session's calls go: the service it was signed in with.
    std::string baseUrlOf(const AuthSession& session) const;

    http::HttpClient& m_http;
    BaseUrlSource m_baseUrl;
    std::string m_clientId;
};

} // namespace halvern::identity
