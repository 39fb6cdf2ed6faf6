#pragma once

#include "base/Task.h"
#include "identity/IdentityTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace halvern::identity {

// One way of signing in: the Velmora identity service over HTTP, or the local
// demo provider. Every operation is a coroutine of the core thread; its
// parameters are taken by value, as coroutine parameters must be.
class IIdentityProvider {
public:
    virtual ~IIdentityProvider() = default;

    virtual std::string id() const = 0;

    virtual Task<AuthResult<AuthSession>> login(LoginCredentials credentials) = 0;
    virtual Task<AuthResult<AuthSession>> signup(SignupInput input) = 0;
    virtual Task<AuthResult<std::vector<TenantMembership>>> myTenants(AuthSession session) = 0;
    virtual Task<AuthResult<AuthSession>> switchTenant(AuthSession session, std::string tenantId) = 0;
    virtual Task<AuthResult<void>> inviteTenantUser(AuthSession session, std::string tenantId, InviteUserInput input) = 0;
    // Revokes the session remotely. Never fails: a session the service no
    // longer knows is as good as revoked.
    virtual Task<void> logout(AuthSession session) = 0;
    virtual Task<AuthResult<TokenSet>> refreshToken(AuthSession session) = 0;
    virtual Task<AuthResult<IdentityUser>> getCurrentUser(AuthSession session) = 0;
    virtual Task<AuthResult<std::optional<IdentityOrganization>>> getOrganization(AuthSession session) = 0;
    virtual Task<AuthResult<std::vector<std::string>>> getPermissions(AuthSession session) = 0;
    // The registration as far as the registry answered it; empty when the
    // registry is unavailable (the device then stays registered locally only).
    virtual Task<Json> registerDevice(AuthSession session, DeviceMetadataInput meta) = 0;
};

} // namespace halvern::identity
