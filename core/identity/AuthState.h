#pragma once

#include "base/Observable.h"
#include "identity/IdentityService.h"
#include "identity/SignInRules.h"
#include "permissions/Permissions.h"
#include "policy/Classification.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::database {
class Repositories;
}

namespace halvern::identity {

// The reason of a command refused while the app is locked.
inline constexpr std::string_view kAppLockedReason = "auth.locked";

enum class AuthStatus { Unknown, SignedOut, SigningIn, SignedIn };

// "unknown", "signed_out", "signing_in", "signed_in".
std::string_view authStatusName(AuthStatus status);

// The authentication state screens and services read: who is signed in,
// how far sign-in has got, the trust of this device and what the user may
// do on it.
struct AuthStateValue {
    AuthStatus status = AuthStatus::Unknown;
    std::optional<AuthSession> session;
    policy::DeviceTrust deviceTrust = policy::DeviceTrust::Trusted;
    // Empty without a session, else the session's role grants reduced by
    // the device trust.
    permissions::PermissionSet permissions;
    std::optional<std::string> error;
    bool isDemo = false;
    // Information for the user about the session that is not an error, such
    // as a session kept for this launch only because no keyring is available.
    std::optional<std::string> notice;
    // The app lock: the session sits behind the PIN screen. Commands that
    // need a session are refused while it is locked, so the lock holds in
    // the core and not only over the page.
    bool locked = false;
    // The user asked for a PIN to unlock the app but has not set one yet.
    bool pinSetupRequired = false;
    // The session is in the operating system's credential store; false for a
    // session kept in memory only (by choice, for want of a keyring, or
    // because the credential store itself is in memory).
    bool persisted = false;
};

// What the page receives: the state without the tokens.
// {status, session: {provider, user, organization, tenantId} | null,
//  deviceTrust, permissions: [key…], error, isDemo, notice, locked, pinSetupRequired, persisted}
Json toPageJson(const AuthStateValue& state);

// The core's own check before a command acts: refused without a session
// ("Sign in to continue."), while the app is locked ("The app is locked.
// Enter your app PIN to continue."), or when the session's effective permissions
// (roles reduced by the device trust) lack the permission.
Result<void> requireSession(const AuthStateValue& state);
Result<void> requirePermission(const AuthStateValue& state, permissions::Permission permission);

// The observable authentication state over the identity service. It follows
// every session change of the service, drives sign-in and sign-out for the
// screens and records them in the audit trail.
class AuthState {
public:
    using RepositoriesSource = std::function<database::Repositories*()>;

    // `repositories` answers the data layer for audit entries, or null when
    // there is none yet (the entry is then only logged).
    AuthState(IdentityService& service, RepositoriesSource repositories);
    ~AuthState();

    AuthState(const AuthState&) = delete;
    AuthState& operator=(const AuthState&) = delete;

    const AuthStateValue& get() const { return m_state.get(); }
    std::uint64_t subscribe(Observable<AuthStateValue>::Listener listener) { return m_state.subscribe(std::move(listener)); }
    void unsubscribe(std::uint64_t id) { m_state.unsubscribe(id); }

    Task<AuthResult<AuthSession>> login(std::string email, std::string password, LoginOptions options = {});
    Task<AuthResult<AuthSession>> signup(SignupInput input, LoginOptions options = {});
    Task<void> logout();
    void setDeviceTrust(policy::DeviceTrust trust);
    // Treats this device as `browser_only` for the current session only (the
    // user chose not to have it remembered); the trust it had comes back
    // when the session ends, unless it was blocked meanwhile.
    void limitTrustForSession();

    // Called on every sign-out, for the state that must not outlive a
    // session (the app lock and its inactivity watch).
    void onLogout(std::function<void()> hook) { m_logoutHooks.push_back(std::move(hook)); }

    // Sets the app lock's two flags (kept with the state so that
    // requireSession sees them). Without a session both stay false.
    void setLockState(bool locked, bool pinSetupRequired);

    // Called after a sign-in or sign-up made with the screen's security
    // choices (stored by then), for the areas that act on them (the app
    // lock applies them).
    using SignedInHook = std::function<Task<void>(SecurityPrefs)>;
    void onSignedInWith(SignedInHook hook) { m_signedInHooks.push_back(std::move(hook)); }
    Task<void> signedInWith(SecurityPrefs prefs);

private:
    void takeSession(const std::optional<AuthSession>& session);
    void publish(AuthStateValue value);

    IdentityService& m_service;
    RepositoriesSource m_repositories;
    Observable<AuthStateValue> m_state;
    std::function<void()> m_unsubscribe;
    std::vector<std::function<void()>> m_logoutHooks;
    std::vector<SignedInHook> m_signedInHooks;
    std::optional<policy::DeviceTrust> m_trustBeforeSessionLimit;
};

} // namespace halvern::identity
