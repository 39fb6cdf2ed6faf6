#include "identity/IdentityService.h"

#include "logging/Logger.h"

namespace halvern::identity {

namespace identity_service_detail {

const logging::Logger& serviceLogger()
{
    static const logging::Logger logger = logging::createLogger("identity");
    return logger;
}

// Who and where, for log lines: never a token or a password.
Json describe(const AuthSession& session)
{
    return Json {{"email", session.user.email}, {"provider", session.provider}, {"tenant", session.tenantId}};
}

} // namespace identity_service_detail

using namespace identity_service_detail;

IdentityService::IdentityService(std::unique_ptr<IIdentityProvider> velmora, std::unique_ptr<IIdentityProvider> demo,
    std::unique_ptr<ISecureVault> vault)
    : m_velmora(std::move(velmora))
    , m_demo(std::move(demo))
    , m_vault(std::move(vault))
{
}

IIdentityProvider& IdentityService::providerFor(const AuthSession& session)
{
    return session.isDemo() ? *m_demo : *m_velmora;
}

void IdentityService::setSession(std::optional<AuthSession> session, bool persisted)
{
    m_session = std::move(session);
    m_persisted = persisted;
    m_notice.reset();
    ++m_generation;
}

std::string sessionOnlyNotice(std::string_view reason)
{
    return "You are signed in for this session only: Halvern cannot keep your session after it closes because the "
           "system keyring is not available. To stay signed in next time, start a keyring (such as GNOME Keyring) "
           "and sign in again. Details: "
        + std::string(reason);
}

void IdentityService::notify()
{
    auto listeners = *m_listeners; // a listener may unsubscribe itself
    for (const auto& [id, listener] : listeners)
        listener(m_session);
}

std::function<void()> IdentityService::onSessionChange(SessionListener listener)
{
    auto id = m_nextListener++;
    m_listeners->emplace(id, std::move(listener));
    return [weak = std::weak_ptr(m_listeners), id] {
        if (auto listeners = weak.lock())
            listeners->erase(id);
    };
}

std::optional<IdentityOrganization> IdentityService::getOrganization() const
{
    return m_session ? m_session->organization : std::nullopt;
}

std::vector<std::string> IdentityService::getPermissions() const
{
    return m_session ? m_session->user.roles : std::vector<std::string>();
}

Task<Result<void>> IdentityService::store(AuthSession session)
{
    co_return co_await m_vault->set(std::string(kSessionVaultKey), dumpJson(toJson(session)));
}

Task<void> IdentityService::forgetStored()
{
    // Failing to delete leaves a session that the next restore will try; the
    // caller has cleared it here already, which is what the user asked for.
    if (auto removed = co_await m_vault->remove(std::string(kSessionVaultKey)); !removed)
        serviceLogger().warn("stored session could not be deleted", Json {{"error", removed.error().message}});
}

Task<std::optional<AuthSession>> IdentityService::restore() { co_return co_await runRestore(); }

Task<std::optional<AuthSession>> IdentityService::runRestore()
{
    std::string failure;
    try {
        auto stored = co_await m_vault->get(std::string(kSessionVaultKey));
        if (!stored) {
            failure = stored.error().message;
        } else if (!*stored) {
            setSession(std::nullopt, true);
            notify();
            co_return std::nullopt;
        } else {
            Json parsed = Json::parse(**stored, nullptr, false);
            auto session = parsed.is_discarded() ? std::nullopt : sessionFromJson(parsed);
            if (!session) {
                failure = "the stored session is not readable";
            } else {
                bool expired = !session->isDemo() && isTokenExpired(session->tokens);
                setSession(std::move(*session), true);
                // Drops the session only when the service refuses it; offline,
                // the session stays for local work and renews later.
                if (expired && !co_await refresh() && m_session)
                    serviceLogger().info("session restored without renewal — renews when the identity service answers",
                        describe(*m_session));
                else if (m_session)
                    serviceLogger().info("session restored", describe(*m_session));
                notify();
                co_return m_session;
            }
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    serviceLogger().warn("session restore failed — starting signed out", Json {{"error", failure}});
    co_await forgetStored();
    setSession(std::nullopt, true);
    notify();
    co_return std::nullopt;
}

Task<bool> IdentityService::restoreRun()
{
    co_await runRestore();
    m_restored = true;
    co_return true;
}

Task<void> IdentityService::ensureRestored()
{
    if (m_restored)
        co_return;
    co_await m_restore.run(restoreRun());
}

Task<AuthResult<AuthSession>> IdentityService::login(LoginCredentials credentials, LoginOptions options)
{
    if (!credentials.deviceId && m_deviceId)
        credentials.deviceId = m_deviceId();
    auto signedIn = options.demoOnly ? co_await m_demo->login(std::move(credentials))
                                     : co_await m_velmora->login(std::move(credentials));
    if (!signedIn) {
        // A real sign-in never falls back to a demo session by itself: the
        // user is told and may choose demo mode.
        if (!options.demoOnly && signedIn.error().code == AuthErrorCode::Network) {
            co_return AuthError::network("Could not reach the identity service (" + signedIn.error().message
                + "). Check your connection, or tick \"demo mode\" to explore offline.");
        }
        co_return signedIn.error();
    }
    co_return co_await adopt(std::move(*signedIn), options.persistSession, "signed in");
}

Task<AuthResult<AuthSession>> IdentityService::adopt(AuthSession session, bool persist, std::string logMessage)
{
    setSession(session, persist);
    if (persist) {
        auto generation = m_generation;
        auto stored = co_await store(session);
        if (generation != m_generation)
            co_return AuthError::expired("Not signed in");
        if (!stored) {
            // Without a keyring the user still works; the session is kept in
            // memory only and the state says so, with the reason.
            setSession(session, false);
            m_notice = sessionOnlyNotice(stored.error().message);
            serviceLogger().warn("session kept for this launch only", Json {{"reason", stored.error().message}});
        }
    } else {
        // A session kept in memory only must not be outlived by an older
        // stored one that the next launch would restore.
        co_await forgetStored();
    }
    serviceLogger().info(logMessage, describe(session));
    notify();
    co_return session;
}

Task<AuthResult<AuthSession>> IdentityService::signup(SignupInput input, LoginOptions options)
{
    if (!input.deviceId && m_deviceId)
        input.deviceId = m_deviceId();
    auto created = co_await m_velmora->signup(std::move(input));
    if (!created) {
        if (created.error().code == AuthErrorCode::Network) {
            co_return AuthError::network("Could not reach the identity service (" + created.error().message
                + "). Account creation needs a connection.");
        }
        co_return created.error();
    }
    co_return co_await adopt(std::move(*created), options.persistSession, "account created");
}

Task<AuthResult<std::vector<TenantMembership>>> IdentityService::myTenants()
{
    if (!m_session)
        co_return std::vector<TenantMembership>();
    AuthSession session = *m_session;
    co_return co_await providerFor(session).myTenants(session);
}

Task<AuthResult<AuthSession>> IdentityService::switchTenant(std::string tenantId)
{
    if (!m_session)
        co_return AuthError::expired("Not signed in");
    AuthSession session = *m_session;
    auto generation = m_generation;
    bool persisted = m_persisted;
    auto switched = HALVERN_CO_TRY(co_await providerFor(session).switchTenant(session, tenantId));
    // Signed out (or in as someone else) while the service answered: the
    // switch belongs to a session that is gone.
    if (generation != m_generation)
        co_return AuthError::expired("Not signed in");
    std::optional<std::string> notice;
    if (persisted) {
        auto stored = co_await store(switched);
        if (generation != m_generation)
            co_return AuthError::expired("Not signed in");
        if (!stored) {
            persisted = false;
            notice = sessionOnlyNotice(stored.error().message);
        }
    }
    auto previousNotice = m_notice;
    setSession(switched, persisted);
    m_notice = notice ? std::move(notice) : std::move(previousNotice);
    serviceLogger().info("tenant switched", describe(*m_session));
    notify();
    co_return switched;
}

Task<AuthResult<void>> IdentityService::inviteTenantUser(InviteUserInput input, std::optional<std::string> tenantId)
{
    if (!m_session)
        co_return AuthError::expired("Not signed in");
    AuthSession session = *m_session;
    std::string tenant = tenantId.value_or(session.tenantId);
    co_return co_await providerFor(session).inviteTenantUser(session, tenant, std::move(input));
}

Task<void> IdentityService::logout()
{
    std::optional<AuthSession> previous = std::move(m_session);
    setSession(std::nullopt, true);
    co_await forgetStored();
    if (previous) {
        co_await providerFor(*previous).logout(*previous);
        serviceLogger().info("signed out", describe(*previous));
    }
    notify();
}

Task<std::optional<std::string>> IdentityService::getValidAccessToken()
{
    if (!m_session)
        co_return std::nullopt;
    if (m_session->isDemo() || !isTokenExpired(m_session->tokens))
        co_return m_session->tokens.accessToken;
    co_return co_await refresh();
}

Task<std::optional<std::string>> IdentityService::refresh()
{
    if (!m_session)
        co_return std::nullopt;
    if (m_session->isDemo())
        co_return m_session->tokens.accessToken;
    co_return co_await m_refresh.run(runRefresh());
}

Task<std::optional<std::string>> IdentityService::runRefresh()
{
    if (!m_session)
        co_return std::nullopt;
    AuthSession session = *m_session;
    auto generation = m_generation;
    bool persisted = m_persisted;

    std::string failure;
    auto tokens = co_await providerFor(session).refreshToken(session);
    // The session was replaced while the service answered (signed out, or a
    // new sign-in): this rotation belongs to a session that is gone and must
    // neither bring it back nor end its successor.
    if (generation != m_generation)
        co_return m_session ? std::optional<std::string>(m_session->tokens.accessToken) : std::nullopt;
    if (!tokens && tokens.error().code != AuthErrorCode::InvalidCredentials) {
        // No refusal reached us: the service is unreachable, timed out, or
        // failed. The refresh token may still be good (if the service rotated
        // it and the answer was lost, presenting it again soon answers the
        // same new pair), so the session stays for local work.
        serviceLogger().warn("refresh did not reach the identity service — session kept",
            Json {{"error", tokens.error().message}});
        co_return std::nullopt;
    }
    if (!tokens) {
        failure = tokens.error().message;
    } else {
        session.tokens = std::move(*tokens);
        if (persisted) {
            if (auto stored = co_await store(session); !stored)
                failure = "the session could not be stored: " + stored.error().message;
            if (generation != m_generation) {
                // Signed out while the rotated session was being written: the
                // write went first, so the sign-out's delete has removed it.
                co_return m_session ? std::optional<std::string>(m_session->tokens.accessToken) : std::nullopt;
            }
        }
        if (failure.empty()) {
            setSession(session, persisted);
            notify();
            co_return session.tokens.accessToken;
        }
    }

    serviceLogger().warn("refresh failed — session dropped", Json {{"error", failure}});
    setSession(std::nullopt, true);
    co_await forgetStored();
    notify();
    co_return std::nullopt;
}

Task<Result<std::string>> IdentityService::refreshForPlatform()
{
    auto token = co_await refresh();
    if (!token)
        co_return Error::failed("The session could not be refreshed; sign in again.");
    co_return *token;
}

api::TokenSource IdentityService::tokenSource()
{
    api::TokenSource source;
    source.getAccessToken = [this]() { return getValidAccessToken(); };
    source.refresh = [this]() { return refreshForPlatform(); };
    return source;
}

} // namespace halvern::identity
