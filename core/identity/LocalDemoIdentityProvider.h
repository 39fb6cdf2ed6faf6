#pragma once

#include "identity/IdentityProvider.h"

#include <array>
#include <string_view>

namespace halvern::identity {

struct DemoOrganization {
    std::string_view id;
    std::string_view name;
    std::string_view slug;
};

struct DemoUser {
    std::string_view id;
    std::string_view email;
    std::string_view name;
    std::string_view organizationId;
    std::array<std::string_view, 2> roles; // empty entries are unused
};

// The demo identities: the same organisations and users as the seed rows of
// the local database, so that a demo session owns the sample records.
inline constexpr std::array<DemoOrganization, 2> kDemoOrganizations {{
    {"org-example", "Example Company", "example"},
    {"org-example-supplier", "Example Supplier Co", "example-supplier"},
}};
inline constexpr std::array<DemoUser, 3> kDemoUsers {{
    {"usr-dana-whitlock", "dana.whitlock@example.com", "Dana Whitlock", "org-example", {"estimator", "admin"}},
    {"usr-marco-feeney", "marco.feeney@example.com", "Marco Feeney", "org-example", {"builder", ""}},
    {"usr-priya-nandakumar", "priya.nandakumar@example.net", "Priya Nandakumar", "org-example-supplier", {"supplier", ""}},
}};

// A local session without any network: it checks only the shape of the
// credentials and issues tokens that open nothing on any server.
class LocalDemoIdentityProvider final : public IIdentityProvider {
public:
    static constexpr std::int64_t kTokenLifetimeSec = 28800;

    std::string id() const override { return std::string(kProviderDemo); }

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

    // The demo session for these credentials, or the refusal of their shape.
    static AuthResult<AuthSession> sessionFor(const LoginCredentials& credentials);
};

} // namespace halvern::identity
