#include "server/PlatformServer.h"
#include "server/releases/ReleaseFolder.h"

#include "base/BoundedJson.h"
#include "logging/Logger.h"
#include "identity/InviteRoles.h"
#include "server/identity/Jwt.h"
#include "server/identity/Passwords.h"
#include "server/sync/SyncApi.h"
#include "app/Application.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <sodium.h>
#include <tuple>
#include <variant>

namespace halvern::server {

namespace asio = boost::asio;
namespace http = httpserver::http;

namespace platform_server_detail {

// Request bodies are small JSON forms, apart from sync pushes, which carry
// up to a batch of operations with their payloads.
constexpr std::size_t kMaxBodyBytes = 256 * 1024;
constexpr std::size_t kMaxPushBodyBytes = 1024 * 1024;

using HttpRequest = httpserver::Request;
using HttpResponse = httpserver::Response;

using server::badRequest;
using server::created;
using server::failure;
using server::forbidden;
using server::internalError;
using server::ok;
using server::Reply;
using server::unauthorised;

std::optional<std::string> textField(const Json& body, const char* key)
{
    if (!body.contains(key) || !body[key].is_string())
        return std::nullopt;
    return body[key].get<std::string>();
}

std::string trimmed(std::string value)
{
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
    value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
    return value;
}

Json rolesJson(const std::vector<std::string>& roles) { return Json(roles); }

Json userJson(const User& user) { return Json {{"id", user.id}, {"email", user.email}, {"name", user.name}}; }

// Whether a body announced in the headers is JSON (parameters such as the
// character set aside).
bool jsonContentType(std::string_view value)
{
    auto type = value.substr(0, value.find(';'));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())))
        type.remove_suffix(1);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front())))
        type.remove_prefix(1);
    constexpr std::string_view expected = "application/json";
    return type.size() == expected.size() && std::equal(type.begin(), type.end(), expected.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// A password nobody has, for the Argon2id hash that unknown e-mails are
// verified against.
std::string randomPassword()
{
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

} // namespace platform_server_detail

namespace psd = platform_server_detail;

struct PlatformServer::Routes {
    Routes(EventLoop& loop, IdentityStore& store, SyncStore& syncStore, const Clock& clock, PlatformConfig config)
        : loop(loop)
        , store(store)
        , devices(syncStore)
        , clock(clock)
        , config(std::move(config))
        , sync(syncStore, store, clock, app::recordKinds())
    {
    }

    EventLoop& loop;
    IdentityStore& store;
    // The device registry: a sign-in made on a device is refused once the
    // device is blocked there.
    SyncStore& devices;
    const Clock& clock;
    PlatformConfig config;
    SyncApi sync;
    TelemetryStore* telemetry = nullptr;
    logging::Logger log = logging::createLogger("identity");
    // The hash an unknown e-mail's password is verified against, made on the
    // first such sign-in, so that it takes as long as a wrong password for a
    // known one and the time does not tell which addresses have accounts.
    std::optional<std::string> dummyHash;

    // --- helpers -----------------------------------------------------------

    std::int64_t nowSeconds() const { return clock.now().epochMillis() / 1000; }

    static Result<Json> jsonBody(const psd::HttpRequest& request, std::size_t maxBytes = psd::kMaxBodyBytes)
    {
        if (request.body().empty())
            return Json::object();
        if (auto refused = checkJsonLimits(request.body(), JsonLimits {maxBytes, kMaxJsonDepth}))
            return std::move(*refused);
        Json body = Json::parse(request.body(), nullptr, false);
        if (!body.is_object())
            return Error::invalidArgument("The request body must be a JSON object");
        return body;
    }

    bool knownClient(const Json& body) const
    {
        auto clientId = psd::textField(body, "client_id");
        return clientId && *clientId == config.clientId;
    }

    // The verified claims of the request's bearer token.
    Result<Json> bearerClaims(const httpserver::RequestHead& request) const
    {
        auto header = request.find(http::field::authorization);
        if (header == request.end())
            return Error::permission("Missing bearer token");
        std::string value(header->value());
        if (value.size() < 7 || !std::equal(value.begin(), value.begin() + 7, "bearer ",
                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return Error::permission("Missing bearer token");
        auto claims = HALVERN_TRY(verifyJwt(psd::trimmed(value.substr(7)), config.signingKey, nowSeconds()));
        if (!claims.contains("sub") || !claims["sub"].is_string() || !claims.contains("tenant_id")
            || !claims["tenant_id"].is_string())
            return Error::permission("Invalid access token");
        return claims;
    }

    // The access token names its sign-in (the refresh family) as `sid`, so
    // that the devices a sign-in is used on can be tied to it; the refresh
    // token it was issued with as `rid`, so that its first use shows the
    // pair arrived; and the device the sign-in was made on, when the client
    // named one, as `did`: blocking that device ends the sign-in (its
    // families are revoked) and every access token naming it is refused
    // while the registry holds the device blocked.
    std::string accessToken(const User& user, const Membership& membership, const IssuedRefresh& refresh) const
    {
        auto issuedAt = nowSeconds();
        Json claims {{"sub", user.id}, {"email", user.email}, {"name", user.name}, {"tenant_id", membership.tenant.id},
            {"roles", psd::rolesJson(membership.roles)}, {"sid", refresh.familyId}, {"rid", refresh.tokenId}};
        if (refresh.deviceId)
            claims["did"] = *refresh.deviceId;
        claims["iat"] = issuedAt;
        claims["exp"] = issuedAt + config.accessTokenLifetime.count();
        return signJwt(claims, config.signingKey);
    }

    Json tokenResponse(const User& user, const Membership& membership, const IssuedRefresh& refresh) const
    {
        return Json {{"access_token", accessToken(user, membership, refresh)},
            {"refresh_token", refresh.token}, {"expires_in", config.accessTokenLifetime.count()},
            {"token_type", "Bearer"}, {"tenant_id", membership.tenant.id}, {"user", psd::userJson(user)}};
    }

    // A token pair of a new refresh family for the user in the membership's
    // tenant, tied to the device the client named.
    Result<Json> signIn(const User& user, const Membership& membership,
        std::optional<std::string> deviceId = std::nullopt) const
    {
        auto refresh = HALVERN_TRY(
            store.issueRefresh(user.id, membership.tenant.id, config.refreshTokenLifetime, {}, std::move(deviceId)));
        return tokenResponse(user, membership, refresh);
    }

    // The device a sign-in form names (`device_id`), when it names one that
    // may carry an id; a malformed one is ignored rather than refused.
    static std::optional<std::string> namedDevice(const Json& body)
    {
        auto device = psd::textField(body, "device_id");
        if (!device)
            return std::nullopt;
        auto id = psd::trimmed(*device);
        if (id.empty() || id.size() > 200)
            return std::nullopt;
        return id;
    }

    // Whether the registry holds the device blocked (or its authorization
    // wiped) in the tenant; a device it does not know is not.
    Result<bool> deviceBarred(const std::string& tenantId, const std::string& deviceId) const
    {
        auto device = HALVERN_TRY(devices.deviceById(deviceId));
        return device && device->organizationId == tenantId
            && (device->trustLevel == sync::TrustLevel::Blocked || device->status == sync::DeviceStatus::Revoked);
    }

    // A bearer call's check beyond the signature: the token's sign-in must
    // be live and the device it was made on not blocked. The first use of
    // an access token shows that its pair arrived (IdentityStore::markDelivered).
    Result<Json> authorise(const httpserver::RequestHead& request)
    {
        auto claims = HALVERN_TRY(bearerClaims(request));
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto found = claims.find(key);
            if (found == claims.end() || !found->is_string())
                return std::nullopt;
            return found->get<std::string>();
        };
        if (auto sid = text("sid")) {
            if (HALVERN_TRY(store.sessionRevoked(*sid)))
                return Error::permission("This sign-in has been revoked; sign in again");
        }
        if (auto did = text("did")) {
            if (HALVERN_TRY(deviceBarred(claims["tenant_id"].get<std::string>(), *did)))
                return Error::permission("This device has been blocked; its sign-ins have ended");
        }
        if (auto rid = text("rid"))
            HALVERN_TRY(store.markDelivered(*rid, clock.now()));
        return claims;
    }

    // The refusal of a failed authorise(): 401 for the caller's token, 500
    // when the store failed.
    Reply authorisationFailure(const Error& error, std::string_view what) const
    {
        if (error.code == ErrorCode::Permission)
            return psd::unauthorised(error.message);
        return storeFailure(error, what);
    }

    Reply storeFailure(const Error& error, std::string_view what) const
    {
        log.error("identity store failed", {{"operation", std::string(what)}, {"error", error.message}});
        return psd::internalError();
    }

    // What is wrong with a sign-up form, in the order the form shows its fields.
    static std::optional<Reply> signupRefusal(const Json& body)
    {
        if (psd::trimmed(psd::textField(body, "name").value_or("")).size() < 2)
            return psd::badRequest("Enter your name");
        if (!plausibleEmail(psd::trimmed(psd::textField(body, "email").value_or(""))))
            return psd::badRequest("Enter a valid work email");
        if (psd::textField(body, "password").value_or("").size() < kMinimumPasswordLength)
            return psd::badRequest("Password must be at least 8 characters");
        // Consent counts only as an explicit true, never as a truthy text.
        auto isTrue = [&](const char* key) { return body.contains(key) && body[key] == true; };
        if (!isTrue("legal_consent"))
            return psd::badRequest("You must accept the terms to create an account");
        if (!isTrue("ai_acknowledged"))
            return psd::badRequest("Please acknowledge the AI accuracy responsibility notice to continue");
        return std::nullopt;
    }

    // --- routes ------------------------------------------------------------

    Task<Reply> login(psd::HttpRequest request)
    {
        auto body = jsonBody(request);
        if (!body)
            co_return psd::badRequest(body.error().message);
        if (!knownClient(*body))
            co_return psd::unauthorised("Unknown client");
        auto email = psd::textField(*body, "email");
        auto password = psd::textField(*body, "password");
        if (!email || email->empty() || !password || password->empty())
            co_return psd::badRequest("Email and password are required");

        auto user = store.userByEmail(*email);
        if (!user)
            co_return storeFailure(user.error(), "login");
        bool known = *user && !(*user)->passwordHash.empty();
        if (!known && !dummyHash) {
            auto made = co_await loop.blocking([] { return hashPassword(psd::randomPassword()); });
            if (!made)
                co_return storeFailure(made.error(), "login");
            if (!dummyHash)
                dummyHash = std::move(*made);
        }
        // The lambda refers to this frame's values rather than holding
        // copies: a temporary closure with string members handed by value
        // to a coroutine is copied bitwise by GCC 12, and its strings then
        // point into the wrong frame.
        const std::string& hash = known ? (*user)->passwordHash : *dummyHash;
        bool matches = co_await loop.blocking([&hash, &password] { return verifyPassword(hash, *password); });
        if (!known || !matches) {
            log.info("sign-in refused");
            co_return psd::unauthorised("Invalid email or password");
        }

        // Invitations waiting for this address become memberships now: the
        // person signs in to join the business that invited them.
        auto accepted = store.acceptInvitations((*user)->id);
        if (!accepted)
            co_return storeFailure(accepted.error(), "login");
        auto memberships = store.memberships((*user)->id);
        if (!memberships)
            co_return storeFailure(memberships.error(), "login");
        if (memberships->empty())
            co_return psd::forbidden("This account does not belong to any workspace");
        // The tenant hint picks the workspace when the user belongs to it;
        // otherwise the workspace of the newest invitation just accepted, else
        // the user's first workspace is the active one.
        const Membership* chosen = &memberships->front();
        for (const auto& membership : *memberships) {
            if (!accepted->empty() && membership.tenant.id == accepted->front().tenantId)
                chosen = &membership;
        }
        if (auto hint = psd::textField(*body, "tenant_id")) {
            for (const auto& membership : *memberships) {
                if (membership.tenant.id == *hint)
                    chosen = &membership;
            }
        }
        auto device = namedDevice(*body);
        if (device) {
            auto barred = deviceBarred(chosen->tenant.id, *device);
            if (!barred)
                co_return storeFailure(barred.error(), "login");
            if (*barred) {
                log.info("sign-in refused on a blocked device", {{"tenant", chosen->tenant.id}, {"device", *device}});
                co_return psd::forbidden("This device has been blocked by your workspace administrator");
            }
        }
        auto tokens = signIn(**user, *chosen, device);
        if (!tokens)
            co_return storeFailure(tokens.error(), "login");
        if (!accepted->empty())
            (*tokens)["joined"] = true;
        log.info("signed in", {{"user", (*user)->id}, {"tenant", chosen->tenant.id}});
        co_return psd::ok(std::move(*tokens));
    }

    Task<Reply> signup(psd::HttpRequest request)
    {
        auto body = jsonBody(request);
        if (!body)
            co_return psd::badRequest(body.error().message);
        if (!knownClient(*body))
            co_return psd::unauthorised("Unknown client");
        if (auto refused = signupRefusal(*body))
            co_return std::move(*refused);
        auto password = psd::textField(*body, "password").value_or("");

        // Checked before hashing so that a taken address costs no hashing time.
        auto existing = store.userByEmail(psd::trimmed(psd::textField(*body, "email").value_or("")));
        if (!existing)
            co_return storeFailure(existing.error(), "signup");
        if (*existing)
            co_return psd::failure(http::status::conflict, "An account with this email already exists");

        // By reference for the reason given in login.
        auto hash = co_await loop.blocking([&password] { return hashPassword(password); });
        if (!hash)
            co_return storeFailure(hash.error(), "signup");
        co_return createAccount(std::move(*body), std::move(*hash));
    }

    // The second half of sign-up, once the password is hashed: the account,
    // its new workspace with the user as owner, and the first token pair.
    Reply createAccount(Json body, std::string passwordHash)
    {
        auto name = psd::trimmed(psd::textField(body, "name").value_or(""));
        NewUser user {psd::trimmed(psd::textField(body, "email").value_or("")), name, std::move(passwordHash)};
        user.phone = psd::textField(body, "phone");
        user.consented = true;
        user.termsVersion = psd::textField(body, "terms_version");
        user.privacyVersion = psd::textField(body, "privacy_version");
        // An address with a pending invitation joins the inviting business
        // with the invited role; otherwise a workspace of its own is made.
        auto account = store.createAccountOrJoin(std::move(user), name + "'s workspace");
        if (!account) {
            if (account.error().code == ErrorCode::InvalidArgument)
                return psd::failure(http::status::conflict, account.error().message);
            return storeFailure(account.error(), "signup");
        }
        const User& created = account->user;
        const Tenant& tenant = account->tenant;
        Membership membership {tenant, account->roles};
        auto refresh = store.issueRefresh(created.id, tenant.id, config.refreshTokenLifetime, {}, namedDevice(body));
        if (!refresh)
            return storeFailure(refresh.error(), "signup");
        log.info(account->joined ? "account created by invitation" : "account created",
            {{"user", created.id}, {"tenant", tenant.id}});
        return psd::created(Json {{"access_token", accessToken(created, membership, *refresh)},
            {"refresh_token", refresh->token},
            {"expires_in", config.accessTokenLifetime.count()}, {"user_id", created.id}, {"tenant_id", tenant.id},
            {"user", psd::userJson(created)}, {"joined", account->joined}});
    }

    Task<Reply> refresh(psd::HttpRequest request)
    {
        auto body = jsonBody(request);
        if (!body)
            co_return psd::badRequest(body.error().message);
        if (!knownClient(*body))
            co_return psd::unauthorised("Unknown client");
        auto token = psd::textField(*body, "refresh_token");
        if (!token || token->empty())
            co_return psd::badRequest("refresh_token is required");

        auto rotation = store.rotateRefreshToken(*token, config.refreshTokenLifetime, clock.now());
        if (!rotation)
            co_return storeFailure(rotation.error(), "refresh");
        if (rotation->refusal) {
            switch (*rotation->refusal) {
            case RefreshRefusal::Unknown:
                co_return psd::unauthorised("Invalid refresh token");
            case RefreshRefusal::Revoked:
                co_return psd::unauthorised("Refresh token revoked");
            case RefreshRefusal::Reused:
                log.warn("refresh token presented twice; its sign-in is revoked");
                co_return psd::unauthorised("Refresh token already used; sign in again");
            case RefreshRefusal::Expired:
                co_return psd::unauthorised("Refresh token expired");
            case RefreshRefusal::MembershipEnded:
                co_return psd::unauthorised("You are no longer a member of this workspace");
            }
        }
        auto user = store.userById(rotation->userId);
        auto membership = store.membership(rotation->userId, rotation->tenantId);
        if (!user || !membership)
            co_return storeFailure(!user ? user.error() : membership.error(), "refresh");
        if (!*user || !*membership)
            co_return psd::unauthorised("Invalid refresh token");
        if (rotation->reissued)
            log.info("renewal answered again within its grace window", {{"user", rotation->userId}});
        co_return psd::ok(tokenResponse(**user, **membership,
            IssuedRefresh {rotation->refreshToken, rotation->familyId, rotation->tokenId, rotation->deviceId}));
    }

    Task<Reply> logout(psd::HttpRequest request)
    {
        // Holding the refresh token is proof enough to give it up, so logout
        // does not insist on a live access token: a client whose access token
        // has run out must still be able to end its session here.
        auto body = jsonBody(request);
        if (body) {
            if (auto token = psd::textField(*body, "refresh_token"); token && !token->empty()) {
                if (auto revoked = store.revokeRefreshFamily(*token); !revoked)
                    co_return storeFailure(revoked.error(), "logout");
                log.info("signed out");
            }
        }
        co_return Reply {http::status::no_content, nullptr};
    }

    Task<Reply> switchTenant(psd::HttpRequest request)
    {
        auto claims = authorise(request);
        if (!claims)
            co_return authorisationFailure(claims.error(), "switch-tenant");
        auto body = jsonBody(request);
        if (!body)
            co_return psd::badRequest(body.error().message);
        auto tenantId = psd::textField(*body, "tenant_id");
        if (!tenantId || tenantId->empty())
            co_return psd::badRequest("tenant_id is required");
        auto userId = (*claims)["sub"].get<std::string>();
        auto user = store.userById(userId);
        auto membership = store.membership(userId, *tenantId);
        if (!user || !membership)
            co_return storeFailure(!user ? user.error() : membership.error(), "switch-tenant");
        if (!*user)
            co_return psd::unauthorised("This account no longer exists");
        if (!*membership)
            co_return psd::forbidden("You are not a member of this workspace");
        // The new sign-in stays tied to the device the current one was made on.
        std::optional<std::string> device;
        if (auto did = claims->find("did"); did != claims->end() && did->is_string())
            device = did->get<std::string>();
        auto tokens = signIn(**user, **membership, device);
        if (!tokens)
            co_return storeFailure(tokens.error(), "switch-tenant");
        log.info("tenant switched", {{"user", userId}, {"tenant", *tenantId}});
        co_return psd::ok(std::move(*tokens));
    }

    Task<Reply> myTenants(psd::HttpRequest request)
    {
        auto claims = authorise(request);
        if (!claims)
            co_return authorisationFailure(claims.error(), "my-tenants");
        auto current = (*claims)["tenant_id"].get<std::string>();
        auto memberships = store.memberships((*claims)["sub"].get<std::string>());
        if (!memberships)
            co_return storeFailure(memberships.error(), "my-tenants");
        Json tenants = Json::array();
        for (const auto& membership : *memberships) {
            Json tenant {{"id", membership.tenant.id}, {"name", membership.tenant.name},
                {"slug", membership.tenant.slug}, {"roles", psd::rolesJson(membership.roles)},
                {"current", membership.tenant.id == current}};
            // Said only of a membership that came from an invitation.
            if (membership.invited)
                tenant["invited"] = true;
            tenants.push_back(std::move(tenant));
        }
        co_return psd::ok(Json {{"tenants", std::move(tenants)}});
    }

    Task<Reply> me(psd::HttpRequest request)
    {
        auto claims = authorise(request);
        if (!claims)
            co_return authorisationFailure(claims.error(), "me");
        auto userId = (*claims)["sub"].get<std::string>();
        auto tenantId = (*claims)["tenant_id"].get<std::string>();
        auto user = store.userById(userId);
        auto membership = store.membership(userId, tenantId);
        if (!user || !membership)
            co_return storeFailure(!user ? user.error() : membership.error(), "me");
        if (!*user)
            co_return psd::unauthorised("This account no longer exists");
        Json answer {{"user", psd::userJson(**user)}};
        if (*membership) {
            const auto& tenant = (*membership)->tenant;
            answer["tenant"] = Json {{"id", tenant.id}, {"name", tenant.name}, {"slug", tenant.slug}};
            answer["roles"] = psd::rolesJson((*membership)->roles);
        } else {
            answer["tenant"] = nullptr;
            answer["roles"] = Json::array();
        }
        co_return psd::ok(std::move(answer));
    }

    Task<Reply> inviteUser(psd::HttpRequest request, std::string tenantId)
    {
        auto claims = authorise(request);
        if (!claims)
            co_return authorisationFailure(claims.error(), "invite");
        auto body = jsonBody(request);
        if (!body)
            co_return psd::badRequest(body.error().message);
        auto inviter = (*claims)["sub"].get<std::string>();
        // The caller's roles in the named tenant decide, not the roles of the
        // token's tenant: an admin elsewhere is nobody here.
        auto membership = store.membership(inviter, tenantId);
        if (!membership)
            co_return storeFailure(membership.error(), "invite");
        const auto& roles = *membership ? (*membership)->roles : std::vector<std::string>();
        bool mayInvite = std::any_of(roles.begin(), roles.end(), [](const auto& r) { return r == "owner" || r == "admin"; });
        if (!mayInvite)
            co_return psd::forbidden("Only an owner or admin of this workspace can invite users");
        if (psd::textField(*body, "mode").value_or("") != "invite")
            co_return psd::badRequest("Unsupported mode; expected \"invite\"");
        auto email = psd::trimmed(psd::textField(*body, "email").value_or(""));
        if (!plausibleEmail(email))
            co_return psd::badRequest("Enter a valid work email");
        auto role = psd::textField(*body, "role").value_or("viewer");
        if (!isKnownRole(role) || !identity::isInvitableRole(role))
            co_return psd::badRequest("Unknown role: " + role);
        if (!identity::mayGrantRole(roles, role))
            co_return psd::forbidden("You cannot invite someone with more access than you hold (" + role + ")");
        auto name = psd::textField(*body, "name");
        auto invitation = store.recordInvitation(tenantId, email, name, role, inviter);
        if (!invitation)
            co_return storeFailure(invitation.error(), "invite");
        log.info("invitation recorded", {{"tenant", tenantId}, {"invitation", (*invitation)["id"]}, {"role", role}});
        co_return psd::created(Json {{"invitation", std::move(*invitation)}});
    }

    Task<Reply> registerDevice(psd::HttpRequest request)
    {
        auto claims = authorise(request);
        if (!claims)
            co_return authorisationFailure(claims.error(), "device registration");
        auto body = jsonBody(request);
        if (!body)
            co_return psd::badRequest(body.error().message);
        auto name = psd::trimmed(psd::textField(*body, "name").value_or(""));
        auto platform = psd::trimmed(psd::textField(*body, "platform").value_or(""));
        if (name.empty() || platform.empty())
            co_return psd::badRequest("Device name and platform are required");
        auto device = store.registerDevice((*claims)["sub"].get<std::string>(),
            (*claims)["tenant_id"].get<std::string>(), name, platform, psd::textField(*body, "osVersion"),
            psd::textField(*body, "appVersion"));
        if (!device)
            co_return storeFailure(device.error(), "device registration");
        log.info("device registered", {{"device", (*device)["id"]}, {"platform", platform}});
        co_return psd::created(std::move(*device));
    }

    // --- routing -----------------------------------------------------------

    using Handler = Task<Reply> (Routes::*)(psd::HttpRequest);
    using PathParams = std::vector<std::string>;

    // One route: a method and a path pattern whose "{}" segments match one
    // non-empty, percent-decoded segment each, and what serves it: an
    // identity handler, the invitation route, or a sync API call (always
    // behind a bearer token).
    struct Route {
        http::verb verb;
        std::string_view pattern;
        Handler handler = nullptr;
        SyncApi::Handler api = nullptr;
        bool needsBearer = false;
        std::size_t maxBody = psd::kMaxBodyBytes;
        bool invite = false;
    };

    static const std::vector<Route>& routeTable()
    {
        using V = http::verb;
        constexpr auto push = psd::kMaxPushBodyBytes;
        static const std::vector<Route> routes {
            {V::get, "/health", &Routes::health},
            {V::post, "/auth/login", &Routes::login},
            {V::post, "/auth/signup", &Routes::signup},
            {V::post, "/auth/refresh", &Routes::refresh},
            {V::post, "/auth/logout", &Routes::logout},
            {V::post, "/auth/switch-tenant", &Routes::switchTenant, nullptr, true},
            {V::get, "/auth/my-tenants", &Routes::myTenants, nullptr, true},
            {V::get, "/identity/me", &Routes::me, nullptr, true},
            {V::post, "/devices/register", &Routes::registerDevice, nullptr, true},
            {V::post, "/tenants/{}/users", nullptr, nullptr, true, psd::kMaxBodyBytes, true},
            {V::post, "/api/sync/push", nullptr, &SyncApi::push, true, push},
            {V::get, "/api/sync/pull", nullptr, &SyncApi::pull, true},
            {V::post, "/api/sync/ack", nullptr, &SyncApi::ack, true},
            {V::get, "/api/sync/status", nullptr, &SyncApi::status, true},
            {V::get, "/api/sync/conflicts", nullptr, &SyncApi::listConflicts, true},
            // A merged payload is as large as a pushed one.
            {V::post, "/api/sync/conflict", nullptr, &SyncApi::resolveConflict, true, push},
            {V::get, "/api/sync/events", nullptr, &SyncApi::events, true},
            {V::get, "/api/sync/grants", nullptr, &SyncApi::listGrants, true},
            {V::post, "/api/sync/grants", nullptr, &SyncApi::createGrant, true},
            {V::delete_, "/api/sync/grants", nullptr, &SyncApi::revokeGrant, true},
            {V::post, "/api/sync/numbering/allocate", nullptr, &SyncApi::allocateNumber, true},
            {V::get, "/api/sync/access/inspect", nullptr, &SyncApi::inspectAccess, true},
            {V::post, "/api/devices/register", nullptr, &SyncApi::registerDevice, true},
            {V::get, "/api/devices", nullptr, &SyncApi::listDevices, true},
            {V::post, "/api/devices/{}/{}", nullptr, &SyncApi::deviceAction, true},
            {V::post, "/api/telemetry/heartbeat", &Routes::telemetryHeartbeat, nullptr, false, TelemetryStore::kMaxBodyBytes},
            {V::post, "/api/telemetry/events", &Routes::telemetryEvent, nullptr, false, TelemetryStore::kMaxBodyBytes},
        };
        return routes;
    }

    // The path's segments filling the pattern's "{}" segments, or nothing
    // when the path does not fit the pattern.
    static std::optional<PathParams> fit(std::string_view pattern, std::string_view path)
    {
        PathParams params;
        while (!pattern.empty() || !path.empty()) {
            if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/')
                return std::nullopt;
            pattern.remove_prefix(1);
            path.remove_prefix(1);
            auto patternSegment = pattern.substr(0, pattern.find('/'));
            auto pathSegment = path.substr(0, path.find('/'));
            pattern.remove_prefix(patternSegment.size());
            path.remove_prefix(pathSegment.size());
            if (patternSegment == "{}") {
                auto decoded = percentDecode(pathSegment);
                if (!decoded || decoded->empty())
                    return std::nullopt;
                params.push_back(std::move(*decoded));
            } else if (patternSegment != pathSegment) {
                return std::nullopt;
            }
        }
        return params;
    }

    // Where a request goes, found from its request line alone.
    struct Match {
        const Route* route = nullptr;
        PathParams params;
        std::optional<Reply> refusal; // 404 or 405
    };

    static Match match(const httpserver::RequestHead& head)
    {
        std::string_view path = head.target();
        path = path.substr(0, path.find('?'));
        bool pathKnown = false;
        for (const auto& route : routeTable()) {
            auto params = fit(route.pattern, path);
            if (!params)
                continue;
            pathKnown = true;
            if (route.verb == head.method())
                return Match {&route, std::move(*params), std::nullopt};
        }
        if (pathKnown)
            return Match {nullptr, {}, psd::failure(http::status::method_not_allowed, "Method not allowed")};
        return Match {nullptr, {}, psd::failure(http::status::not_found, "Not found")};
    }

    Task<Reply> health(psd::HttpRequest) { co_return psd::ok(Json {{"status", "ok"}}); }

    // Anonymous usage statistics carry no bearer token: a token would name
    // the user. The gate still refuses non-JSON bodies and bounds them
    // before a byte is read.
    Task<Reply> telemetryHeartbeat(psd::HttpRequest request) { co_return telemetryCall(request, &TelemetryStore::heartbeat); }
    Task<Reply> telemetryEvent(psd::HttpRequest request) { co_return telemetryCall(request, &TelemetryStore::event); }

    Reply telemetryCall(const psd::HttpRequest& request, Reply (TelemetryStore::*handler)(const Json&))
    {
        if (!telemetry)
            return psd::failure(http::status::service_unavailable, "Telemetry is not collected here");
        auto body = jsonBody(request, TelemetryStore::kMaxBodyBytes);
        if (!body)
            return psd::badRequest(body.error().message);
        return (telemetry->*handler)(*body);
    }

    // Decides on the headers: unknown routes, missing or bad bearer tokens
    // and bodies that are not JSON are refused before a body byte is read.
    // Answers the body limit of an admitted request.
    std::variant<Reply, std::size_t> gate(const httpserver::RequestHead& head) const
    {
        auto found = match(head);
        if (found.refusal)
            return std::move(*found.refusal);
        if (found.route->needsBearer) {
            if (auto claims = bearerClaims(head); !claims)
                return psd::unauthorised(claims.error().message);
        }
        bool announcesBody = head.chunked() || (head.has_content_length() && head[http::field::content_length] != "0");
        if (announcesBody && !psd::jsonContentType(head[http::field::content_type]))
            return psd::failure(http::status::unsupported_media_type, "The request body must be JSON (Content-Type: application/json)");
        return found.route->maxBody;
    }

    // A sync API call: the caller from the verified token and the current
    // membership, then the body, query and path parameters.
    Reply callApi(const Route& route, const psd::HttpRequest& request, PathParams params)
    {
        auto claims = authorise(request);
        if (!claims)
            return authorisationFailure(claims.error(), "authorisation");
        Caller caller;
        caller.userId = (*claims)["sub"].get<std::string>();
        caller.tenantId = (*claims)["tenant_id"].get<std::string>();
        auto membership = store.membership(caller.userId, caller.tenantId);
        if (!membership)
            return storeFailure(membership.error(), "membership");
        if (!*membership)
            return psd::forbidden("You are no longer a member of this workspace");
        caller.roles = (*membership)->roles;
        // A revoked sign-in ends its access tokens too, not only its
        // refresh tokens (checked by authorise): revoking a device's
        // sessions takes effect at once.
        if (auto sid = claims->find("sid"); sid != claims->end() && sid->is_string())
            caller.sessionId = sid->get<std::string>();
        if (auto device = request.find("x-device-id"); device != request.end() && !device->value().empty())
            caller.deviceId = std::string(device->value());

        auto body = jsonBody(request, route.maxBody);
        if (!body)
            return psd::badRequest(body.error().message);
        ApiRequest call {std::move(*body), queryParameters(request.target()), std::move(params)};
        return (sync.*route.api)(caller, call);
    }

    Task<Reply> route(psd::HttpRequest request)
    {
        auto found = match(request);
        if (found.refusal)
            co_return std::move(*found.refusal);
        const Route& route = *found.route;
        if (route.invite)
            co_return co_await inviteUser(std::move(request), std::move(found.params.at(0)));
        if (route.api)
            co_return callApi(route, request, std::move(found.params));
        co_return co_await (this->*route.handler)(std::move(request));
    }

    static psd::HttpResponse respond(unsigned version, Reply reply)
    {
        psd::HttpResponse response {reply.status, version};
        response.set(http::field::server, "halvern-platform");
        response.set(http::field::cache_control, "no-store");
        if (reply.status != http::status::no_content) {
            response.set(http::field::content_type, "application/json");
            response.body() = dumpJson(reply.body);
        }
        response.prepare_payload();
        return response;
    }
};

// The routes behind the shared HTTP server loop.
struct PlatformServer::Service final : httpserver::HttpService {
    explicit Service(std::shared_ptr<Routes> routes) : routes(std::move(routes)) {}

    std::shared_ptr<Routes> routes;
    std::shared_ptr<releases::ReleaseFolder> releases;

    httpserver::Admission admit(const httpserver::RequestHead& head) override
    {
        // The update endpoint and its packages are public and take no body.
        if (releases && releases::ReleaseFolder::owns(head.target()))
            return httpserver::Admission::admit(0);
        auto decision = routes->gate(head);
        if (auto* refusal = std::get_if<Reply>(&decision))
            return httpserver::Admission::refuse(Routes::respond(head.version(), std::move(*refusal)));
        return httpserver::Admission::admit(std::get<std::size_t>(decision));
    }

    Task<std::optional<httpserver::Response>> handle(httpserver::Request request,
        httpserver::Connection connection) override
    {
        unsigned version = request.version();
        if (releases) {
            auto held = releases;
            // A package goes out from disk as the client takes it.
            if (auto package = held->servablePackage(request);
                package && co_await httpserver::sendFile(connection, releases::ReleaseFolder::packageHead(version),
                    package->string()))
                co_return std::nullopt;
            if (auto answer = held->answer(request))
                co_return std::move(*answer);
        }
        // Keeps the routes alive while a request is in flight.
        auto held = routes;
        Reply reply = co_await held->route(std::move(request));
        co_return Routes::respond(version, std::move(reply));
    }

    httpserver::Response failure(http::status status, std::string message, unsigned version) override
    {
        return Routes::respond(version, psd::failure(status, std::move(message)));
    }
};

PlatformServer::PlatformServer(EventLoop& loop, IdentityStore& store, SyncStore& sync, const Clock& clock,
    PlatformConfig config, httpserver::Limits limits)
    : m_routes(std::make_shared<Routes>(loop, store, sync, clock, std::move(config)))
    , m_service(std::make_shared<Service>(m_routes))
    , m_server(loop.context(), m_service, limits, "platform")
{
}

PlatformServer::~PlatformServer() = default;

httpserver::Limits PlatformServer::defaultLimits()
{
    httpserver::Limits limits;
    limits.maxConnections = 1024;
    return limits;
}

void PlatformServer::serveReleases(std::filesystem::path folder)
{
    m_service->releases = std::make_shared<releases::ReleaseFolder>(std::move(folder));
}

void PlatformServer::setTelemetryStore(TelemetryStore* store) { m_routes->telemetry = store; }

std::string PlatformServer::url() const
{
    auto host = m_host.find(':') != std::string::npos ? "[" + m_host + "]" : m_host;
    return fmt::format("http://{}:{}", host, m_port);
}

Result<unsigned short> PlatformServer::listen(std::string host, unsigned short port)
{
    boost::system::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error)
        return Error::invalidArgument(fmt::format("not an IP address: {}", host));
    m_port = HALVERN_TRY(m_server.listen(address, port));
    m_host = std::move(host);
    return m_port;
}

void PlatformServer::close() { m_server.close(); }

} // namespace halvern::server
