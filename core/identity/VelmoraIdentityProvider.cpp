/*
 * Talks to the identity service over HTTP: call builds each JSON request, adds a bearer when one
 * is given, and turns a refused status or a missing response into an AuthError. login and signup
 * turn the token answer into an AuthSession that records the service URL used, and later calls for
 * that session go back to it. Roles come from the access token's claims. The user, organization
 * and device lookups survive a failed request by falling back to session data or an empty object.
 */
#include "identity/VelmoraIdentityProvider.h"

#include "logging/Logger.h"

#include <fmt/format.h>

namespace halvern::identity {

namespace velmora_detail {

const logging::Logger& identityLogger()
{
    // Created on first use and shared by every later call.
    static const logging::Logger logger = logging::createLogger("identity");
    return logger;
}

std::string trimmedBaseUrl(std::string url)
{
    // Trailing slashes are stripped so paths that begin with "/" join with exactly one. For
    // example, "base//" plus "/auth/login" gives "base/auth/login".
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// A non-empty text field; an empty text reads as absent, so that the next
// source of a message is tried.
std::optional<std::string> nonEmptyText(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// A member of an object, or null for anything else.
Json memberOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return Json();
    auto found = object.find(key);
    return found == object.end() ? Json() : *found;
}

std::string textOr(const Json& object, const char* key, std::string fallback)
{
    if (object.is_object()) {
        auto found = object.find(key);
        if (found != object.end() && found->is_string())
            return found->get<std::string>();
    }
    return fallback;
}

// An answer with a status outside 2xx. A response arrived, so the transport
// itself has nothing to say beyond the status: the message comes from the
// body or is the fixed text of the status class.
AuthError mapStatusFailure(int status, const Json& body)
{
    // The body's "error" text wins over "message". Statuses 400, 401 and 403 count as bad
    // credentials, and any other becomes a server error; a bare 500 reads "Identity error 500".
    auto message = nonEmptyText(body, "error");
    if (!message)
        message = nonEmptyText(body, "message");
    if (status == 400 || status == 401 || status == 403)
        return AuthError::invalidCredentials(message.value_or("Invalid credentials"));
    return AuthError::server(message.value_or(fmt::format("Identity error {}", status)));
}

AuthResult<TokenSet> tokensFrom(const Json& body)
{
    // Both tokens must be non-empty strings, or the answer is refused as unknown. expires_in is
    // copied only when numeric, and the type and obtained time are set here rather than read from
    // the body.
    auto access = nonEmptyText(body, "access_token");
    auto refresh = nonEmptyText(body, "refresh_token");
    if (!access || !refresh)
        return AuthError::unknown("The identity service answered without a token pair");
    TokenSet tokens;
    tokens.accessToken = *access;
    tokens.refreshToken = *refresh;
    if (body.contains("expires_in") && body["expires_in"].is_number())
        tokens.expiresInSec = body["expires_in"].get<std::int64_t>();
    tokens.tokenType = "Bearer";
    tokens.obtainedAt = epochMillisNow();
    return tokens;
}

} // namespace velmora_detail

using namespace velmora_detail;

// The fixed URL is wrapped in a source that always returns it, so both constructors resolve the
// base the same way.
VelmoraIdentityProvider::VelmoraIdentityProvider(http::HttpClient& http, std::string baseUrl, std::string clientId)
    : VelmoraIdentityProvider(http, BaseUrlSource([url = std::move(baseUrl)] { return url; }), std::move(clientId))
{
}

VelmoraIdentityProvider::VelmoraIdentityProvider(http::HttpClient& http, BaseUrlSource baseUrl, std::string clientId)
    : m_http(http)
    , m_baseUrl(std::move(baseUrl))
    , m_clientId(std::move(clientId))
{
}

// The source is asked again on each call, so a source whose answer changes affects the next login
// or signup.
std::string VelmoraIdentityProvider::baseUrl() const { return trimmedBaseUrl(m_baseUrl()); }

std::string VelmoraIdentityProvider::baseUrlOf(const AuthSession& session) const
{
    // A session's own identity URL takes precedence, so its calls reach the service that issued
    // its tokens; an empty one falls back to the current base.
    return session.identityUrl.empty() ? baseUrl() : trimmedBaseUrl(session.identityUrl);
}

Task<AuthResult<Json>> VelmoraIdentityProvider::call(std::string base, std::string method, std::string path,
    std::optional<Json> body, std::string bearer)
{
    http::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(base) + path;
    request.headers.set("Content-Type", "application/json");
    // An empty bearer sends no Authorization header, as for login, signup and refresh.
    if (!bearer.empty())
        request.headers.set("Authorization", "Bearer " + bearer);
    if (body)
        request.body = http::HttpBody::json(std::move(*body));
    request.timeoutMs = kTimeoutMs;

    auto result = co_await m_http.send(std::move(request));
    if (result.ok())
        co_return result->body;
    if (const auto* refused = result.refusedResponse())
        co_return mapStatusFailure(refused->status, refused->body);
    // No response at all: unreachable, timed out, or refused before sending.
    co_return AuthError::network("unreachable: " + result.error().message);
}

Task<AuthResult<AuthSession>> VelmoraIdentityProvider::login(LoginCredentials credentials)
{
    Json body {{"email", credentials.email}, {"password", credentials.password}, {"client_id", m_clientId}};
    if (credentials.tenantId)
        body["tenant_id"] = *credentials.tenantId;
    if (credentials.deviceId)
        body["device_id"] = *credentials.deviceId;
    // The base is read once and stored in the session, so later calls for this session use the
    // same service even if the source changes.
    auto base = baseUrl();
    auto answer = HALVERN_CO_TRY(co_await call(base, "POST", "/auth/login", std::move(body), {}));
    auto tokens = HALVERN_CO_TRY(tokensFrom(answer));

    const Json user = memberOf(answer, "user");
    AuthSession session;
    session.provider = std::string(kProviderVelmora);
    session.user.id = textOr(user, "id", "");
    session.user.email = textOr(user, "email", "");
    session.user.name = textOr(user, "name", "");
    // Roles come only from the access token's claims; a token without a roles claim leaves the
    // list empty.
    session.user.roles = rolesClaim(decodeJwtClaims(tokens.accessToken)).value_or(std::vector<std::string>());
    session.tenantId = textOr(answer, "tenant_id", "");
    // The token response names the tenant only; its name is learnt later.
    session.organization = IdentityOrganization {session.tenantId, "", std::nullopt};
    session.tokens = std::move(tokens);
    session.identityUrl = std::move(base);
    co_return session;
}

Task<AuthResult<AuthSession>> VelmoraIdentityProvider::signup(SignupInput input)
{
    Json body {{"email", input.email}, {"password", input.password}, {"name", input.name}};
    if (input.phone)
        body["phone"] = *input.phone;
    body["client_id"] = m_clientId;
    body["legal_consent"] = input.legalConsent;
    body["ai_acknowledged"] = input.aiAcknowledged == true;
    body["terms_version"] = std::string(kTermsVersion);
    body["privacy_version"] = std::string(kPrivacyVersion);
    body["form_started_at"] = epochMillisNow();
    if (input.deviceId)
        body["device_id"] = *input.deviceId;
    auto base = baseUrl();
    auto answer = HALVERN_CO_TRY(co_await call(base, "POST", "/auth/signup", std::move(body), {}));
    auto tokens = HALVERN_CO_TRY(tokensFrom(answer));

    const Json user = memberOf(answer, "user");
    AuthSession session;
    session.provider = std::string(kProviderVelmora);
    // The id falls back to a top-level user_id, then to empty; email and name fall back to what
    // the form sent.
    session.user.id = textOr(user, "id", textOr(answer, "user_id", ""));
    session.user.email = textOr(user, "email", input.email);
    session.user.name = textOr(user, "name", input.name);
    session.user.roles = rolesClaim(decodeJwtClaims(tokens.accessToken)).value_or(std::vector<std::string>());
    session.tenantId = textOr(answer, "tenant_id", "");
    session.organization = IdentityOrganization {session.tenantId, "", std::nullopt};
    session.tokens = std::move(tokens);
    session.identityUrl = std::move(base);
    co_return session;
}

Task<AuthResult<std::vector<TenantMembership>>> VelmoraIdentityProvider::myTenants(AuthSession session)
{
    auto answer = HALVERN_CO_TRY(co_await call(baseUrlOf(session), "GET", "/auth/my-tenants", std::nullopt, session.tokens.accessToken));
    std::vector<TenantMembership> memberships;
    const Json rows = memberOf(answer, "tenants");
    if (!rows.is_array())
        co_return memberships;
    // Rows without a non-empty id are skipped, and a missing name shows the id instead.
    for (const auto& row : rows) {
        auto id = nonEmptyText(row, "id");
        if (!id)
            continue;
        TenantMembership membership;
        membership.id = *id;
        membership.name = nonEmptyText(row, "name").value_or(*id);
        membership.slug = nonEmptyText(row, "slug");
        membership.roles = rolesClaim(row).value_or(std::vector<std::string>());
        // A row is current when it says so or when its id matches the session's tenant. Only a
        // boolean true counts for current and invited.
        bool says = row.contains("current") && row["current"] == true;
        membership.current = says || membership.id == session.tenantId;
        membership.invited = row.contains("invited") && row["invited"] == true;
        memberships.push_back(std::move(membership));
    }
    co_return memberships;
}

Task<AuthResult<AuthSession>> VelmoraIdentityProvider::switchTenant(AuthSession session, std::string tenantId)
{
    auto answer = HALVERN_CO_TRY(
        co_await call(baseUrlOf(session), "POST", "/auth/switch-tenant", Json {{"tenant_id", tenantId}}, session.tokens.accessToken));
    auto tokens = HALVERN_CO_TRY(tokensFrom(answer));
    // The tenant falls back to the one asked for. Roles change only when the new token carries a
    // roles claim, and the user, URL and provider stay as they were.
    session.tenantId = textOr(answer, "tenant_id", tenantId);
    if (auto roles = rolesClaim(decodeJwtClaims(tokens.accessToken)))
        session.user.roles = std::move(*roles);
    session.tokens = std::move(tokens);
    co_return session;
}

Task<AuthResult<void>> VelmoraIdentityProvider::inviteTenantUser(AuthSession session, std::string tenantId,
    InviteUserInput input)
{
    Json body {{"mode", "invite"}, {"email", input.email}};
    if (input.name)
        body["name"] = *input.name;
    if (input.role)
        body["role"] = *input.role;
    // The tenant id is percent-encoded into the path. The answer's body is discarded, and only a
    // failure is reported.
    HALVERN_CO_TRY(co_await call(baseUrlOf(session), "POST", "/tenants/" + http::percentEncode(tenantId) + "/users", std::move(body),
        session.tokens.accessToken));
    co_return AuthResult<void>();
}

Task<void> VelmoraIdentityProvider::logout(AuthSession session)
{
    auto answer = co_await call(baseUrlOf(session), "POST", "/auth/logout", Json {{"refresh_token", session.tokens.refreshToken}},
        session.tokens.accessToken);
    // Logout never fails for the caller: a failed remote call is only logged.
    if (!answer)
        identityLogger().warn("remote logout failed (session cleared locally anyway)",
            Json {{"error", answer.error().message}});
}

Task<AuthResult<TokenSet>> VelmoraIdentityProvider::refreshToken(AuthSession session)
{
    // Refresh sends no bearer; the refresh token and client id in the body identify the session. A
    // failed call returns its AuthError.
    auto answer = HALVERN_CO_TRY(co_await call(baseUrlOf(session), "POST", "/auth/refresh",
        Json {{"refresh_token", session.tokens.refreshToken}, {"client_id", m_clientId}}, {}));
    co_return tokensFrom(answer);
}

Task<AuthResult<IdentityUser>> VelmoraIdentityProvider::getCurrentUser(AuthSession session)
{
    // Fields are layered: the session's values, then the token's claims (sub for the id), then
    // /identity/me when it answers with a user object. Roles come only from the claims or the
    // session.
    Json claims = decodeJwtClaims(session.tokens.accessToken);
    IdentityUser user;
    user.id = textOr(claims, "sub", session.user.id);
    user.email = textOr(claims, "email", session.user.email);
    user.name = textOr(claims, "name", session.user.name);
    user.roles = rolesClaim(claims).value_or(session.user.roles);

    // A failed lookup is ignored, so this always succeeds with what the session and claims give.
    auto answer = co_await call(baseUrlOf(session), "GET", "/identity/me", std::nullopt, session.tokens.accessToken);
    if (Json me = answer ? memberOf(*answer, "user") : Json(); me.is_object()) {
        user.id = textOr(me, "id", user.id);
        user.email = textOr(me, "email", user.email);
        user.name = textOr(me, "name", user.name);
    }
    co_return user;
}

Task<AuthResult<std::optional<IdentityOrganization>>> VelmoraIdentityProvider::getOrganization(AuthSession session)
{
    auto answer = co_await call(baseUrlOf(session), "GET", "/identity/me", std::nullopt, session.tokens.accessToken);
    if (answer) {
        // The service may name the tenant under "tenant" or "organization". The one with a
        // non-empty id wins, and its name defaults to that id.
        Json tenant = memberOf(*answer, "tenant");
        if (!tenant.is_object())
            tenant = memberOf(*answer, "organization");
        if (auto id = nonEmptyText(tenant, "id")) {
            co_return std::optional<IdentityOrganization>(
                IdentityOrganization {*id, nonEmptyText(tenant, "name").value_or(*id), nonEmptyText(tenant, "slug")});
        }
    }
    // After a failed lookup, or with no usable tenant, the session's tenant id serves as both id
    // and name, so the result always holds an organization.
    co_return std::optional<IdentityOrganization>(IdentityOrganization {session.tenantId, session.tenantId, std::nullopt});
}

Task<AuthResult<std::vector<std::string>>> VelmoraIdentityProvider::getPermissions(AuthSession session)
{
    // No request is made: the claims' roles are used, or the session's roles when the token has
    // none.
    co_return rolesClaim(decodeJwtClaims(session.tokens.accessToken)).value_or(session.user.roles);
}

Task<Json> VelmoraIdentityProvider::registerDevice(AuthSession session, DeviceMetadataInput meta)
{
    Json body {{"name", meta.name}, {"platform", meta.platform}};
    if (meta.osVersion)
        body["osVersion"] = *meta.osVersion;
    if (meta.appVersion)
        body["appVersion"] = *meta.appVersion;
    auto answer = co_await call(baseUrlOf(session), "POST", "/devices/register", std::move(body), session.tokens.accessToken);
    // A failed registration is logged and gives an empty object, and a non-object answer also
    // becomes an empty object.
    if (!answer) {
        identityLogger().warn("platform device registration unavailable — kept local",
            Json {{"error", answer.error().message}});
        co_return Json::object();
    }
    co_return answer->is_object() ? *answer : Json::object();
}

} // namespace halvern::identity
