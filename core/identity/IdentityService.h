#pragma once

#include "api/PlatformApi.h"
#include "base/Task.h"
#include "base/SingleFlight.h"
#include "identity/IdentityProvider.h"
#include "identity/SecureVault.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvern::identity {

// The vault key of the session.
inline constexpr std::string_view kSessionVaultKey = "identity.session.v1";

// Signs users in and keeps their session: which provider, which user, which
// tenant, and the token pair, refreshed lazily when a caller needs a valid
// access token. A persisted session lives in the vault; a session that is
// not persisted lives in memory only and is gone at the next launch.
//
// Offline first: only the identity service's refusal of the refresh token
// ends a session. A renewal that finds the service unreachable (or failing)
// keeps the session for local work, answers no access token, and is tried
// again the next time a caller needs one; a start without the network
// restores the stored session even when its access token has run out.
// Runs on the core thread.
class IdentityService {
public:
    using SessionListener = std::function<void(const std::optional<AuthSession>&)>;

    IdentityService(std::unique_ptr<IIdentityProvider> velmora, std::unique_ptr<IIdentityProvider> demo,
        std::unique_ptr<ISecureVault> vault);

    IdentityService(const IdentityService&) = delete;
    IdentityService& operator=(const IdentityService&) = delete;

    // Reads the stored session (refreshing it when its token has expired and
    // the service answers; kept as it is when the service cannot be reached).
    // Listeners are told in every case, so the state leaves "unknown".
    Task<std::optional<AuthSession>> restore();
    // Runs restore() once for the whole process; later and concurrent callers
    // wait for that one run.
    Task<void> ensureRestored();
    bool restored() const { return m_restored; }

    Task<AuthResult<AuthSession>> login(LoginCredentials credentials, LoginOptions options = {});
    Task<AuthResult<AuthSession>> signup(SignupInput input, LoginOptions options = {});
    // The workspaces of the session user; empty without a session.
    Task<AuthResult<std::vector<TenantMembership>>> myTenants();
    Task<AuthResult<AuthSession>> switchTenant(std::string tenantId);
    // Invites into the given tenant, by default the session's.
    Task<AuthResult<void>> inviteTenantUser(InviteUserInput input, std::optional<std::string> tenantId = std::nullopt);
    // Ends the session here first, then revokes it remotely (best effort).
    Task<void> logout();

    // The access token to send, refreshed when it has expired; null without
    // a session, or while an expired one cannot be renewed (offline).
    Task<std::optional<std::string>> getValidAccessToken();
    // Rotates the token pair; one rotation at a time, shared by concurrent
    // callers. A rotation the service refuses signs the user out; one that
    // does not reach the service (or meets its failure) keeps the session.
    // Either answers null.
    Task<std::optional<std::string>> refresh();

    // Where this installation's device id comes from: sign-ins and sign-ups
    // name it, so that the identity service ties the sign-in to the device.
    void setDeviceIdSource(std::function<std::optional<std::string>()> source) { m_deviceId = std::move(source); }

    const std::optional<AuthSession>& getSession() const { return m_session; }
    std::optional<IdentityOrganization> getOrganization() const;
    // The session user's role keys.
    std::vector<std::string> getPermissions() const;
    bool isDemoSession() const { return m_session && m_session->isDemo(); }
    bool isPersisted() const { return m_persisted; }
    // The credential store keeps secrets in memory only (the host-less demo
    // session): even a persisted session ends with the process.
    bool vaultInMemory() const { return m_vaultInMemory; }
    void setVaultInMemory(bool inMemory) { m_vaultInMemory = inMemory; }
    // Set when a session that was to be kept could not be stored (no
    // keyring): it then lasts for this launch only, and this says why.
    const std::optional<std::string>& notice() const { return m_notice; }

    // The listener receives the current session (or null) after every
    // change. Returns the function that unsubscribes.
    std::function<void()> onSessionChange(SessionListener listener);

    // The hooks the platform client uses for its bearer token and its
    // one retry after a 401.
    api::TokenSource tokenSource();

private:
    // Keeps a new session (stored when persisted), logs it and tells the
    // listeners; a store the credential manager refuses drops it again.
    Task<AuthResult<AuthSession>> adopt(AuthSession session, bool persist, std::string logMessage);
    IIdentityProvider& providerFor(const AuthSession& session);
    void setSession(std::optional<AuthSession> session, bool persisted);
    void notify();
    Task<std::optional<std::string>> runRefresh();
    Task<Result<std::string>> refreshForPlatform();
    // Stores the session when it is persisted; an in-memory session never
    // reaches the vault.
    Task<Result<void>> store(AuthSession session);
    Task<void> forgetStored();
    Task<std::optional<AuthSession>> runRestore();
    Task<bool> restoreRun();

    std::unique_ptr<IIdentityProvider> m_velmora;
    std::unique_ptr<IIdentityProvider> m_demo;
    std::unique_ptr<ISecureVault> m_vault;
    std::function<std::optional<std::string>()> m_deviceId;
    std::optional<AuthSession> m_session;
    bool m_persisted = true;
    bool m_vaultInMemory = false;
    std::optional<std::string> m_notice;
    // Counts every replacement of the session, so that work which suspended
    // can tell whether the session it started from is still the current one.
    std::uint64_t m_generation = 0;
    bool m_restored = false;
    SingleFlight<std::optional<std::string>> m_refresh;
    SingleFlight<bool> m_restore;
    std::shared_ptr<std::map<std::uint64_t, SessionListener>> m_listeners =
        std::make_shared<std::map<std::uint64_t, SessionListener>>();
    std::uint64_t m_nextListener = 1;
};

} // namespace halvern::identity
