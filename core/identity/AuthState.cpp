/*
 * Keeps an observable authentication state in step with the identity service and drives sign-in,
 * sign-up and sign-out for the screens. The constructor subscribes to the service's session
 * changes, and takeSession folds each change into a copy of the current value before publish sends
 * it out. login and signup publish SigningIn first; on success they only audit, and on failure
 * they publish the error themselves. limitTrustForSession, setDeviceTrust and takeSession share
 * m_trustBeforeSessionLimit, the trust to bring back when a limited session ends.
 */
#include "identity/AuthState.h"

#include <fmt/format.h>

#include "audit/Audit.h"

namespace halvern::identity {

namespace auth_state_detail {

// Passes the session's roles, or no roles at all when signed out, together with the device trust.
permissions::PermissionSet derivePermissions(const std::optional<AuthSession>& session, policy::DeviceTrust trust)
{
    return permissions::effectivePermissions(
        session ? std::optional<std::vector<std::string>>(session->user.roles) : std::nullopt, trust);
}

// Names the signed-in user as the actor and records the provider and tenant as metadata.
audit::AuditOptions sessionAudit(const AuthSession& session)
{
    audit::AuditOptions options;
    options.actor = session.user.id;
    options.metadata = Json {{"provider", session.provider}, {"tenant", session.tenantId}};
    return options;
}

} // namespace auth_state_detail

using namespace auth_state_detail;

// Unknown breaks out to the shared fallback, so a value outside the enum also yields "unknown".
std::string_view authStatusName(AuthStatus status)
{
    switch (status) {
    case AuthStatus::SignedOut:
        return "signed_out";
    case AuthStatus::SigningIn:
        return "signing_in";
    case AuthStatus::SignedIn:
        return "signed_in";
    case AuthStatus::Unknown:
        break;
    }
    return "unknown";
}

// The session is checked before the lock, so a signed-out state always gets the sign-in reason and
// never the locked one.
Result<void> requireSession(const AuthStateValue& state)
{
    if (!state.session)
        return Error::permission("Sign in to continue.").withReason(reasons::kSignInRequired);
    if (state.locked)
        return Error::permission("The app is locked. Enter your app PIN to continue.").withReason(kAppLockedReason);
    return {};
}

// requireSession's error comes first through HALVERN_TRY; only then is the permission checked, and
// its key appears in both the message and the details.
Result<void> requirePermission(const AuthStateValue& state, permissions::Permission permission)
{
    HALVERN_TRY(requireSession(state));
    if (!state.permissions.contains(permission))
        return Error::permission(fmt::format("You do not have permission to do this ({}).",
                                     permissions::permissionKey(permission)))
            .withReason(reasons::kPermissionDenied)
            .withDetails(Json {{"permission", permissions::permissionKey(permission)}});
    return {};
}

Json toPageJson(const AuthStateValue& state)
{
    // Optional fields become JSON null rather than being left out, so the page always sees every
    // key.
    return Json {{"status", authStatusName(state.status)},
        {"session", state.session ? toPageJson(*state.session) : Json(nullptr)},
        {"deviceTrust", policy::formatDeviceTrust(state.deviceTrust)}, {"permissions", state.permissions.toJson()},
        {"error", state.error ? Json(*state.error) : Json(nullptr)}, {"isDemo", state.isDemo},
        {"notice", state.notice ? Json(*state.notice) : Json(nullptr)}, {"locked", state.locked},
        {"pinSetupRequired", state.pinSetupRequired}, {"persisted", state.persisted}};
}

AuthState::AuthState(IdentityService& service, RepositoriesSource repositories)
    : m_service(service)
    , m_repositories(std::move(repositories))
{
    // The callback captures this; the destructor calls m_unsubscribe so the service never calls
    // into a destroyed object.
    m_unsubscribe = m_service.onSessionChange([this](const std::optional<AuthSession>& session) { takeSession(session); });
}

AuthState::~AuthState() { m_unsubscribe(); }

void AuthState::publish(AuthStateValue value) { m_state.set(std::move(value)); }

void AuthState::takeSession(const std::optional<AuthSession>& session)
{
    // Starting from the current value carries the device trust and the lock flags over from one
    // session change to the next.
    AuthStateValue value = m_state.get();
    value.session = session;
    value.status = session ? AuthStatus::SignedIn : AuthStatus::SignedOut;
    value.isDemo = session && session->isDemo();
    value.error.reset();
    value.notice = session ? m_service.notice() : std::nullopt;
    value.persisted = session && m_service.isPersisted() && !m_service.vaultInMemory();
    value.permissions = derivePermissions(session, value.deviceTrust);
    // The lock belongs to a session: whatever ends it (sign-out, a failed
    // refresh) ends the lock too.
    if (!session) {
        value.locked = false;
        value.pinSetupRequired = false;
        // Restores the saved trust only while the limit is still in force; a trust blocked
        // meanwhile stays blocked. Example: Trusted is saved and BrowserOnly applied, and sign-out
        // brings back Trusted.
        if (m_trustBeforeSessionLimit && value.deviceTrust == policy::DeviceTrust::BrowserOnly)
            value.deviceTrust = *m_trustBeforeSessionLimit;
        m_trustBeforeSessionLimit.reset();
    }
    publish(std::move(value));
}

Task<AuthResult<AuthSession>> AuthState::login(std::string email, std::string password, LoginOptions options)
{
    // SigningIn is published before the await, so screens can show progress while the service
    // works.
    AuthStateValue starting = m_state.get();
    starting.status = AuthStatus::SigningIn;
    starting.error.reset();
    publish(std::move(starting));

    auto signedIn = co_await m_service.login(LoginCredentials {std::move(email), std::move(password), std::nullopt}, options);
    if (signedIn) {
        // With no repositories source, or one that answers null, the audit call gets null.
        audit::audit(m_repositories ? m_repositories() : nullptr, "auth.login", sessionAudit(*signedIn));
        co_return signedIn;
    }
    AuthStateValue failed = m_state.get();
    // A failed sign-in leaves whatever session there was; without one (the
    // usual case) the state is signed out.
    failed.status = failed.session ? AuthStatus::SignedIn : AuthStatus::SignedOut;
    // An empty message from the service is replaced so the page always has some text to show.
    failed.error = signedIn.error().message.empty() ? std::string("Sign-in failed") : signedIn.error().message;
    publish(std::move(failed));
    co_return signedIn;
}

Task<AuthResult<AuthSession>> AuthState::signup(SignupInput input, LoginOptions options)
{
    AuthStateValue starting = m_state.get();
    starting.status = AuthStatus::SigningIn;
    starting.error.reset();
    publish(std::move(starting));

    auto created = co_await m_service.signup(std::move(input), options);
    if (created) {
        audit::audit(m_repositories ? m_repositories() : nullptr, "auth.signup", sessionAudit(*created));
        co_return created;
    }
    AuthStateValue failed = m_state.get();
    failed.status = failed.session ? AuthStatus::SignedIn : AuthStatus::SignedOut;
    failed.error = created.error().message.empty() ? std::string("Sign-up failed") : created.error().message;
    publish(std::move(failed));
    co_return created;
}

Task<void> AuthState::logout()
{
    // The user id is read before the service logs out, because the session is gone afterwards;
    // with no session the actor stays empty.
    std::optional<std::string> former;
    if (const auto& session = m_service.getSession())
        former = session->user.id;
    co_await m_service.logout();
    for (const auto& hook : m_logoutHooks)
        hook();
    audit::AuditOptions options;
    options.actor = former;
    audit::audit(m_repositories ? m_repositories() : nullptr, "auth.logout", options);
}

Task<void> AuthState::signedInWith(SecurityPrefs prefs)
{
    // Hooks are awaited one at a time, in the order they were registered.
    for (const auto& hook : m_signedInHooks)
        co_await hook(prefs);
}

void AuthState::setLockState(bool locked, bool pinSetupRequired)
{
    AuthStateValue value = m_state.get();
    bool signedIn = value.session.has_value();
    // Both flags are forced to false without a session, matching takeSession's clearing on
    // sign-out.
    value.locked = signedIn && locked;
    value.pinSetupRequired = signedIn && pinSetupRequired;
    publish(std::move(value));
}

void AuthState::limitTrustForSession()
{
    const auto current = m_state.get().deviceTrust;
    // Returning when the trust is already BrowserOnly keeps a second call from overwriting the
    // saved trust with BrowserOnly itself.
    if (!m_state.get().session || current == policy::DeviceTrust::Blocked || current == policy::DeviceTrust::BrowserOnly)
        return;
    m_trustBeforeSessionLimit = current;
    setDeviceTrust(policy::DeviceTrust::BrowserOnly);
}

void AuthState::setDeviceTrust(policy::DeviceTrust trust)
{
    // While a session is limited to this browser, a trust given to the
    // device meanwhile (its registration at start-up, the platform's
    // verdict) is the one that returns when the session ends; only a block
    // takes effect at once.
    if (m_trustBeforeSessionLimit && m_state.get().session && trust != policy::DeviceTrust::Blocked) {
        m_trustBeforeSessionLimit = trust;
        trust = policy::DeviceTrust::BrowserOnly;
    }
    // Permissions are recomputed from the trust actually applied, which stays BrowserOnly while
    // the limit holds.
    AuthStateValue value = m_state.get();
    value.deviceTrust = trust;
    value.permissions = derivePermissions(value.session, trust);
    publish(std::move(value));
}

} // namespace halvern::identity
