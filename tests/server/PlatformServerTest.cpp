/*
 * End-to-end tests of the platform server, run over real HTTP against a fresh demo platform for
 * each test. The fixture seeds one extra membership and one empty workspace, then records the
 * configuration and port. Each test signs in through the harness helpers, or writes raw bytes on a
 * connection, and checks status codes, error texts and JWT claims. It also checks the rows the
 * server stored, read over a second connection while the server runs. Tests that restart the
 * server must read the port again afterwards.
 */
#include "TestSupport.h"
#include "server/Admin.h"
#include "server/PlatformHarness.h"
#include "server/identity/Crypto.h"
#include "server/identity/Jwt.h"
#include "server/identity/Passwords.h"
#include "support/RawHttp.h"

#include "database/Database.h"

#include <gtest/gtest.h>

#include <chrono>

// Named rather than anonymous: every test file shares one unity build.
namespace halvern::server::platform_server_test {

using harness::get;
using harness::HttpAnswer;
using harness::post;

// The client id the server accepts; requests naming any other id, or none, expect "Unknown
// client".
constexpr const char* kClientId = "kkcyjur_slnpwia";
constexpr const char* kPassword = harness::kDemoPassword;

// Wall-clock seconds on the same basis as the tokens' iat and exp claims, used to verify a token
// now and to build one that has already expired.
std::int64_t epochSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The demo workspaces and users, with Dana also a viewer of the supplier's
// workspace so that she has a tenant to switch to, and a workspace nobody
// belongs to.
class PlatformServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default lifetime is passed through, which is what makes the sign-in test expect 900
        // seconds.
        platform.emplace(PlatformConfig().accessTokenLifetime, [](IdentityStore& store) {
            auto added = addUser(store, AddUserRequest {"dana.whitlock@example.com", "", std::nullopt,
                                            "example-supplier", {"viewer"}});
            ASSERT_TRUE(added.ok()) << added.error().message;
            // createdUser is false because the address already belongs to a demo account; only the
            // viewer membership is added.
            ASSERT_FALSE(added->createdUser);
            auto foreign = store.createTenant("Foreign Builders", "org-foreign");
            ASSERT_TRUE(foreign.ok()) << foreign.error().message;
        });
        // An ASSERT inside the seeding lambda only returns from that lambda, so the fixture checks
        // for a fatal failure here before using the platform.
        ASSERT_FALSE(HasFatalFailure());
        config = platform->config();
        port = platform->port();
    }

    // Answers the raw response, so refusals can be inspected; a tenant becomes the tenant_id hint.
    HttpAnswer login(std::string email, std::string password = kPassword, std::optional<std::string> tenant = {})
    {
        Json body {{"email", email}, {"password", password}, {"client_id", kClientId}};
        if (tenant)
            body["tenant_id"] = *tenant;
        return post(port, "/auth/login", body);
    }

    // Signs in and answers the token response, failing the test otherwise.
    Json signIn(std::string email, std::optional<std::string> tenant = {})
    {
        auto answer = login(email, kPassword, tenant);
        // EXPECT rather than ASSERT: a failed sign-in still answers its body, usually an error
        // object, and the caller's later checks fail on it.
        EXPECT_EQ(answer.status, 200) << answer.text;
        return answer.body;
    }

    HttpAnswer refresh(const Json& refreshToken)
    {
        return post(port, "/auth/refresh", Json {{"refresh_token", refreshToken}, {"client_id", kClientId}});
    }

    // What the server stored, read while it runs.
    std::vector<Json> rows(std::string sql, database::Params params = {})
    {
        return platform->rows(std::move(sql), std::move(params));
    }

    // Held in an optional so that SetUp can build the platform with the seeding lambda; it is
    // destroyed with the fixture after each test.
    std::optional<harness::DemoPlatform> platform;
    PlatformConfig config;
    unsigned short port = 0;
};

TEST_F(PlatformServerTest, HealthAndUnknownRoutes)
{
    auto health = get(port, "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, (Json {{"status", "ok"}}));
    EXPECT_EQ(health.contentType, "application/json");

    // A path with no route answers 404, while a known path used with the wrong method answers 405;
    // both carry an error text.
    auto missing = get(port, "/auth/nothing-here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body["error"].is_string());
    auto wrongMethod = get(port, "/auth/login");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_TRUE(wrongMethod.body["error"].is_string());
}

TEST_F(PlatformServerTest, SignInAnswersASignedTokenPairWithTheClaims)
{
    // The address is given in mixed case, yet the answer and the claims carry it in lower case.
    auto tokens = signIn("Dana.Whitlock@example.com");
    EXPECT_EQ(tokens["token_type"], "Bearer");
    EXPECT_EQ(tokens["expires_in"], 900);
    EXPECT_EQ(tokens["tenant_id"], "org-example");
    EXPECT_EQ(tokens["user"],
        (Json {{"id", "usr-dana-whitlock"}, {"email", "dana.whitlock@example.com"}, {"name", "Dana Whitlock"}}));

    // Verified with the configured signing key at the current time, as the server itself would
    // verify it.
    auto claims = verifyJwt(tokens["access_token"].get<std::string>(), config.signingKey, epochSeconds());
    ASSERT_TRUE(claims.ok()) << claims.error().message;
    EXPECT_EQ((*claims)["sub"], "usr-dana-whitlock");
    EXPECT_EQ((*claims)["email"], "dana.whitlock@example.com");
    EXPECT_EQ((*claims)["name"], "Dana Whitlock");
    EXPECT_EQ((*claims)["tenant_id"], "org-example");
    EXPECT_EQ((*claims)["roles"], (Json {"estimator", "admin"}));
    // With the 900-second lifetime, exp is iat + 900.
    EXPECT_EQ((*claims)["exp"].get<std::int64_t>() - (*claims)["iat"].get<std::int64_t>(), 900);

    // The refresh token is 32 random bytes; the database holds only its hash.
    auto refreshToken = tokens["refresh_token"].get<std::string>();
    auto raw = base64UrlDecode(refreshToken);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), 32u);
    auto stored = rows("SELECT * FROM refresh_tokens");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["token_hash"], sha256Hex(refreshToken));
    // The serialized row must not contain the token text anywhere, in any column.
    EXPECT_EQ(dumpJson(stored[0]).find(refreshToken), std::string::npos);
}

TEST_F(PlatformServerTest, SignInRefusals)
{
    struct Case {
        const char* name;
        Json body;
        int status;
        const char* error;
    };
    // The "not JSON" body is a JSON string, so send writes it as bare text under a JSON content
    // type and the server fails to parse it.
    const Case cases[] = {
        {"wrong password",
            {{"email", "dana.whitlock@example.com"}, {"password", "not-her-password"}, {"client_id", kClientId}}, 401,
            "Invalid email or password"},
        {"unknown email", {{"email", "nobody@example.com"}, {"password", kPassword}, {"client_id", kClientId}}, 401,
            "Invalid email or password"},
        {"other client", {{"email", "dana.whitlock@example.com"}, {"password", kPassword}, {"client_id", "other"}},
            401, "Unknown client"},
        {"no client", {{"email", "dana.whitlock@example.com"}, {"password", kPassword}}, 401, "Unknown client"},
        {"no password", {{"email", "dana.whitlock@example.com"}, {"client_id", kClientId}}, 400,
            "Email and password are required"},
        {"not JSON", "email=dana", 400, "The request body must be a JSON object"},
    };
    for (const auto& c : cases) {
        auto answer = post(port, "/auth/login", c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.body["error"], c.error) << c.name;
        // No refused sign-in may hand out a token.
        EXPECT_FALSE(answer.body.contains("access_token")) << c.name;
    }
}

TEST_F(PlatformServerTest, UnknownEmailsAreVerifiedLikeWrongPasswords)
{
    // The same Argon2id work for both, so the time does not tell which
    // addresses have accounts.
    struct Case {
        const char* name;
        const char* email;
    };
    for (const auto& c : {Case {"known email", "dana.whitlock@example.com"}, Case {"unknown email", "nobody@example.com"},
             Case {"unknown email again", "someone.else@example.com"}}) {
        // The counter difference is exactly one for each attempt, whether or not the address has
        // an account.
        auto before = passwordVerificationCount();
        auto answer = login(c.email, "not-the-password");
        EXPECT_EQ(answer.status, 401) << c.name;
        EXPECT_EQ(answer.body["error"], "Invalid email or password") << c.name;
        EXPECT_EQ(passwordVerificationCount() - before, 1u) << c.name << ": no password was verified";
    }
}

TEST_F(PlatformServerTest, RefusesDeeplyNestedBodiesAndKeepsAnswering)
{
    // 100000 nested arrays against a limit of 64; the health check afterwards shows the server
    // survived the attempt and still answers.
    auto deep = post(port, "/auth/login", Json(test::nestedArrays(100000)));
    EXPECT_EQ(deep.status, 400);
    EXPECT_EQ(deep.body["error"], "The JSON text is nested deeper than 64 levels");
    EXPECT_EQ(get(port, "/health").status, 200);
}

TEST_F(PlatformServerTest, IdleAndSlowClientsDoNotKeepDevicesOut)
{
    // Many devices connect at once: the platform has room for a thousand.
    EXPECT_GE(PlatformServer::defaultLimits().maxConnections, 1000u);
    std::vector<std::unique_ptr<test::RawConnection>> hostile;
    // Odd-numbered connections send half a header line and stop; even ones connect and send
    // nothing. Together they take 400 of the server's connection slots.
    for (int i = 0; i < 400; ++i) {
        hostile.push_back(std::make_unique<test::RawConnection>(port));
        if (i % 2)
            hostile.back()->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    // A well-behaved client must still get through while all 400 stay open.
    EXPECT_EQ(get(port, "/health").status, 200);
    EXPECT_EQ(login("marco.feeney@example.com").status, 200);
}

TEST_F(PlatformServerTest, RefusesOnTheHeadersBeforeReadingTheBody)
{
    auto hostLine = "Host: 127.0.0.1:" + std::to_string(port);
    // Announces 1073741824 bytes (1 GiB), a body that is never sent, so an answer can only come
    // from the headers.
    auto hugeLength = std::string("Content-Length: 1073741824");
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* error;
    };
    // A null error only checks that some error text is present.
    const Case cases[] = {
        {"no bearer token", test::rawRequest("POST", "/devices/register", {hostLine, "Content-Type: application/json", hugeLength}),
            401, "Missing bearer token"},
        {"a forged bearer token",
            test::rawRequest("POST", "/auth/switch-tenant",
                {hostLine, "Authorization: Bearer e30.e30.c2ln", "Content-Type: application/json", hugeLength}),
            401, nullptr},
        {"a body that is not JSON", test::rawRequest("POST", "/auth/login", {hostLine, "Content-Type: text/plain", hugeLength}),
            415, "The request body must be JSON (Content-Type: application/json)"},
        {"a body over the limit", test::rawRequest("POST", "/auth/login", {hostLine, "Content-Type: application/json", hugeLength}),
            413, "The request body is larger than 256 KiB"},
        {"an unknown route", test::rawRequest("POST", "/auth/nothing-here", {hostLine, hugeLength}), 404, "Not found"},
    };
    for (const auto& c : cases) {
        test::RawConnection connection(port);
        connection.send(c.request); // the headers only: the announced body never comes
        // Five seconds is the limit for an answer with the body still outstanding; missing it
        // fails the case.
        auto answer = connection.read(std::chrono::seconds(5));
        ASSERT_TRUE(answer) << c.name << ": no answer before the body arrived";
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
        auto body = Json::parse(answer->body, nullptr, false);
        EXPECT_TRUE(body.contains("error")) << c.name << ": " << answer->body;
        if (c.error)
            EXPECT_EQ(body["error"], c.error) << c.name;
    }
}

TEST_F(PlatformServerTest, TenantHintScopesTheSessionWhenTheUserBelongs)
{
    auto supplier = signIn("dana.whitlock@example.com", "org-example-supplier");
    EXPECT_EQ(supplier["tenant_id"], "org-example-supplier");
    // A hint naming a tenant she belongs to scopes the token to that tenant and to her role there,
    // viewer.
    EXPECT_EQ(decodeJwtClaims(supplier["access_token"].get<std::string>())["roles"], (Json {"viewer"}));

    // A workspace she does not belong to is ignored, not granted.
    auto foreign = signIn("dana.whitlock@example.com", "org-foreign");
    // Falls back to her home tenant rather than refusing the sign-in.
    EXPECT_EQ(foreign["tenant_id"], "org-example");
}

TEST_F(PlatformServerTest, RefreshRotatesAndAReusedTokenRevokesItsFamily)
{
    auto first = signIn("marco.feeney@example.com");
    auto other = signIn("marco.feeney@example.com"); // a second device, its own family

    auto rotated = refresh(first["refresh_token"]);
    ASSERT_EQ(rotated.status, 200) << rotated.text;
    EXPECT_NE(rotated.body["refresh_token"], first["refresh_token"]);
    EXPECT_EQ(rotated.body["token_type"], "Bearer");
    EXPECT_EQ(rotated.body["tenant_id"], "org-example");
    EXPECT_EQ(get(port, "/identity/me", rotated.body["access_token"]).status, 200);

    // The old token is spent. Presenting it again means two holders: the
    // whole family goes, including the token handed out just now.
    auto replay = refresh(first["refresh_token"]);
    EXPECT_EQ(replay.status, 401);
    EXPECT_EQ(replay.body["error"], "Refresh token already used; sign in again");
    // The token issued by the earlier rotation is revoked along with its family.
    auto afterReplay = refresh(rotated.body["refresh_token"]);
    EXPECT_EQ(afterReplay.status, 401);
    EXPECT_EQ(afterReplay.body["error"], "Refresh token revoked");

    // The other sign-in is untouched.
    EXPECT_EQ(refresh(other["refresh_token"]).status, 200);

    // Thirty-two fresh random bytes, so a well-formed token that was never issued.
    auto unknown = refresh(base64UrlEncode(randomBytes(32)));
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(unknown.body["error"], "Invalid refresh token");
    // A valid, unspent token presented with the wrong client id is still refused.
    auto wrongClient = post(port, "/auth/refresh", Json {{"refresh_token", other["refresh_token"]}, {"client_id", "x"}});
    EXPECT_EQ(wrongClient.status, 401);
}

TEST_F(PlatformServerTest, BearerTokensAreVerifiedOnEveryCall)
{
    auto access = signIn("dana.whitlock@example.com")["access_token"].get<std::string>();
    auto me = get(port, "/identity/me", access);
    ASSERT_EQ(me.status, 200) << me.text;
    EXPECT_EQ(me.body["user"]["id"], "usr-dana-whitlock");
    EXPECT_EQ(me.body["tenant"], (Json {{"id", "org-example"}, {"name", "Example Company"}, {"slug", "example"}}));
    EXPECT_EQ(me.body["roles"], (Json {"estimator", "admin"}));

    auto claims = decodeJwtClaims(access);
    auto dot = access.rfind('.');
    auto signingInput = access.substr(0, dot);
    auto signature = access.substr(dot + 1);
    // Flips one character between 'A' and 'B', so the signature always changes while the claims
    // stay intact.
    signature[5] = signature[5] == 'A' ? 'B' : 'A';
    Json promoted = claims;
    promoted["roles"] = Json {"owner"};
    // The promoted claims are paired with the original header and signature, so only the payload
    // differs from a genuine token.
    auto promotedPayload = base64UrlEncode(dumpJson(promoted));
    auto header = access.substr(0, access.find('.'));
    Json expiredClaims = claims;
    expiredClaims["exp"] = epochSeconds() - 1;
    // An unsigned header for the "algorithm none" case, sent with an empty signature part.
    auto unsignedHeader = base64UrlEncode(R"({"alg":"none","typ":"JWT"})");

    struct Case {
        const char* name;
        std::string token;
        const char* error;
    };
    // Only the expired token carries a valid signature from the real key, so it alone earns the
    // distinct "Access token expired" message.
    const Case cases[] = {
        {"no token", "", "Missing bearer token"},
        {"not a token", "garbage", "Invalid access token"},
        {"changed signature", signingInput + "." + signature, "Invalid access token"},
        {"changed claims", header + "." + promotedPayload + access.substr(dot), "Invalid access token"},
        {"algorithm none", unsignedHeader + "." + promotedPayload + ".", "Invalid access token"},
        {"other key", signJwt(claims, std::string(32, 'k')), "Invalid access token"},
        {"expired", signJwt(expiredClaims, config.signingKey), "Access token expired"},
    };
    for (const auto& c : cases) {
        // Each forged token is tried on two routes, so the check is shown on more than one
        // handler.
        for (const char* path : {"/identity/me", "/auth/my-tenants"}) {
            auto answer = get(port, path, c.token);
            EXPECT_EQ(answer.status, 401) << c.name << " " << path;
            EXPECT_EQ(answer.body["error"], c.error) << c.name << " " << path;
        }
    }
}

TEST_F(PlatformServerTest, SwitchTenantReScopesWithinTheUsersMemberships)
{
    auto access = signIn("dana.whitlock@example.com")["access_token"];
    auto tenants = get(port, "/auth/my-tenants", access);
    ASSERT_EQ(tenants.status, 200) << tenants.text;
    // The home tenant comes first and is marked current, and each tenant lists her roles there.
    EXPECT_EQ(tenants.body["tenants"],
        (Json {{{"id", "org-example"}, {"name", "Example Company"}, {"slug", "example"},
                   {"roles", {"estimator", "admin"}}, {"current", true}},
            {{"id", "org-example-supplier"}, {"name", "Example Supplier Co"}, {"slug", "example-supplier"},
                {"roles", {"viewer"}}, {"current", false}}}));

    auto switched = post(port, "/auth/switch-tenant", Json {{"tenant_id", "org-example-supplier"}}, access);
    ASSERT_EQ(switched.status, 200) << switched.text;
    EXPECT_EQ(switched.body["tenant_id"], "org-example-supplier");
    EXPECT_EQ(switched.body["token_type"], "Bearer");
    auto claims = decodeJwtClaims(switched.body["access_token"].get<std::string>());
    EXPECT_EQ(claims["tenant_id"], "org-example-supplier");
    EXPECT_EQ(claims["roles"], (Json {"viewer"}));
    auto after = get(port, "/auth/my-tenants", switched.body["access_token"]);
    // After the switch, the current flag moves to the second entry.
    EXPECT_EQ(after.body["tenants"][0]["current"], false);
    EXPECT_EQ(after.body["tenants"][1]["current"], true);
    // Refreshing a switched session stays in the switched tenant.
    EXPECT_EQ(refresh(switched.body["refresh_token"]).body["tenant_id"], "org-example-supplier");

    auto foreign = post(port, "/auth/switch-tenant", Json {{"tenant_id", "org-foreign"}}, access);
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body["error"], "You are not a member of this workspace");
    auto marco = signIn("marco.feeney@example.com")["access_token"];
    // The builder account has no membership in the supplier's workspace and is refused with 403.
    EXPECT_EQ(post(port, "/auth/switch-tenant", Json {{"tenant_id", "org-example-supplier"}}, marco).status, 403);
    // A switch with no tenant_id is a malformed request, 400, not a refusal.
    EXPECT_EQ(post(port, "/auth/switch-tenant", Json::object(), marco).status, 400);
}

TEST_F(PlatformServerTest, InvitationsNeedAnOwnerOrAdminOfThatTenant)
{
    auto dana = signIn("dana.whitlock@example.com")["access_token"];
    auto marco = signIn("marco.feeney@example.com")["access_token"];
    Json invite {{"mode", "invite"}, {"email", "new.hire@example.com"}, {"name", "New Hire"}, {"role", "estimator"}};

    // The id travels percent-encoded in the path.
    auto invited = post(port, "/tenants/org%2Dexample/users", invite, dana);
    ASSERT_EQ(invited.status, 201) << invited.text;
    EXPECT_EQ(invited.body["invitation"]["tenantId"], "org-example");
    EXPECT_EQ(invited.body["invitation"]["email"], "new.hire@example.com");
    EXPECT_EQ(invited.body["invitation"]["role"], "estimator");
    auto stored = rows("SELECT tenant_id, email, name, role, invited_by FROM invitations");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], (Json {{"tenant_id", "org-example"}, {"email", "new.hire@example.com"}, {"name", "New Hire"},
                             {"role", "estimator"}, {"invited_by", "usr-dana-whitlock"}}));

    struct Case {
        const char* name;
        std::string path;
        Json body;
        Json bearer;
        int status;
    };
    // A tenant that does not exist answers 403, the same as one she does not belong to. An empty
    // bearer string sends no Authorization header, hence the 401.
    const Case cases[] = {
        {"a builder", "/tenants/org-example/users", invite, marco, 403},
        {"a viewer there", "/tenants/org-example-supplier/users", invite, dana, 403},
        {"not a member", "/tenants/org-foreign/users", invite, dana, 403},
        {"no such tenant", "/tenants/org-nowhere/users", invite, dana, 403},
        {"no bearer", "/tenants/org-example/users", invite, "", 401},
        {"unknown role", "/tenants/org-example/users", Json {{"mode", "invite"}, {"email", "a@example.com"}, {"role", "king"}},
            dana, 400},
        {"other mode", "/tenants/org-example/users", Json {{"mode", "add"}, {"email", "a@example.com"}}, dana, 400},
        {"bad email", "/tenants/org-example/users", Json {{"mode", "invite"}, {"email", "not-an-address"}}, dana, 400},
    };
    for (const auto& c : cases) {
        auto answer = post(port, c.path, c.body, c.bearer);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_TRUE(answer.body["error"].is_string()) << c.name;
    }
    // Only the first invitation was stored; no refused case wrote a row.
    EXPECT_EQ(rows("SELECT id FROM invitations").size(), 1u);
}

TEST_F(PlatformServerTest, SignupProvisionsATenantOwnedByTheNewUser)
{
    Json body {{"email", "Jo.Citizen@Example.org"}, {"password", "long-enough-pw"}, {"name", "Jo Citizen"},
        {"phone", "0400 000 000"}, {"client_id", kClientId}, {"legal_consent", true}, {"ai_acknowledged", true},
        {"terms_version", "2025-01"}, {"privacy_version", "2025-01"}, {"form_started_at", 1700000000000}};
    auto created = post(port, "/auth/signup", body);
    ASSERT_EQ(created.status, 201) << created.text;
    for (const char* key : {"access_token", "refresh_token", "expires_in", "user_id", "tenant_id", "user"})
        EXPECT_TRUE(created.body.contains(key)) << key;
    // Unlike the sign-in answer, the signup answer carries no token_type.
    EXPECT_FALSE(created.body.contains("token_type"));
    EXPECT_EQ(created.body["user"]["email"], "jo.citizen@example.org");
    EXPECT_EQ(created.body["user"]["id"], created.body["user_id"]);

    auto claims = decodeJwtClaims(created.body["access_token"].get<std::string>());
    EXPECT_EQ(claims["tenant_id"], created.body["tenant_id"]);
    EXPECT_EQ(claims["roles"], (Json {"owner"}));
    auto tenants = get(port, "/auth/my-tenants", created.body["access_token"]);
    ASSERT_EQ(tenants.body["tenants"].size(), 1u);
    // The workspace name is built from the name given at signup.
    EXPECT_EQ(tenants.body["tenants"][0]["name"], "Jo Citizen's workspace");
    EXPECT_EQ(tenants.body["tenants"][0]["roles"], (Json {"owner"}));
    // The IS NOT NULL test reads back as the integer 1 when a consent time was stored.
    auto consent = rows("SELECT terms_version, privacy_version, consented_at IS NOT NULL AS consented FROM users "
                        "WHERE id = ?",
        {created.body["user_id"]});
    EXPECT_EQ(consent.at(0), (Json {{"terms_version", "2025-01"}, {"privacy_version", "2025-01"}, {"consented", 1}}));

    // The owner may invite into the new workspace; the address is taken now.
    auto tenantPath = "/tenants/" + created.body["tenant_id"].get<std::string>() + "/users";
    // An invite with no name or role is accepted by the workspace's owner.
    EXPECT_EQ(post(port, tenantPath, Json {{"mode", "invite"}, {"email", "mate@example.org"}},
                  created.body["access_token"])
                  .status,
        201);
    // Posting the same form again collides on the normalized address, 409.
    auto again = post(port, "/auth/signup", body);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["error"], "An account with this email already exists");
    // The lower-cased address signs in with the password chosen at signup.
    EXPECT_EQ(post(port, "/auth/login",
                  Json {{"email", "jo.citizen@example.org"}, {"password", "long-enough-pw"}, {"client_id", kClientId}})
                  .status,
        200);
}

TEST_F(PlatformServerTest, SignupRefusesIncompleteForms)
{
    const Json valid {{"email", "sam@example.org"}, {"password", "long-enough-pw"}, {"name", "Sam"},
        {"client_id", kClientId}, {"legal_consent", true}, {"ai_acknowledged", true}};
    struct Case {
        const char* field;
        Json value; // null removes the field
        int status;
        const char* error;
    };
    // Consent must be the boolean true: the string "true" is refused like false. A single letter
    // padded with spaces is refused as a name.
    const Case cases[] = {
        {"legal_consent", nullptr, 400, "You must accept the terms to create an account"},
        {"legal_consent", false, 400, "You must accept the terms to create an account"},
        {"legal_consent", "true", 400, "You must accept the terms to create an account"},
        {"ai_acknowledged", false, 400, "Please acknowledge the AI accuracy responsibility notice to continue"},
        {"ai_acknowledged", nullptr, 400, "Please acknowledge the AI accuracy responsibility notice to continue"},
        {"email", "sam.example.org", 400, "Enter a valid work email"},
        {"password", "short", 400, "Password must be at least 8 characters"},
        {"name", " S ", 400, "Enter your name"},
        {"client_id", "another-app", 401, "Unknown client"},
    };
    for (const auto& c : cases) {
        Json body = valid;
        // A null value in the case means the field is left out entirely.
        if (c.value.is_null())
            body.erase(c.field);
        else
            body[c.field] = c.value;
        auto answer = post(port, "/auth/signup", body);
        EXPECT_EQ(answer.status, c.status) << c.field << " = " << dumpJson(c.value);
        EXPECT_EQ(answer.body["error"], c.error) << c.field << " = " << dumpJson(c.value);
    }
    // No refused form created the account.
    EXPECT_TRUE(rows("SELECT id FROM users WHERE email = 'sam@example.org'").empty());
}

TEST_F(PlatformServerTest, LogoutRevokesTheRefreshToken)
{
    auto tokens = signIn("priya.nandakumar@example.net");
    auto out = post(port, "/auth/logout", Json {{"refresh_token", tokens["refresh_token"]}}, tokens["access_token"]);
    EXPECT_EQ(out.status, 204);
    auto refused = refresh(tokens["refresh_token"]);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body["error"], "Refresh token revoked");

    // Unknown tokens are fine to give up, and a client whose access token has
    // run out can still end its session with the refresh token alone.
    EXPECT_EQ(post(port, "/auth/logout", Json {{"refresh_token", "never-issued"}}).status, 204);
    auto second = signIn("priya.nandakumar@example.net");
    // An invalid bearer does not block logout; the refresh token alone revokes the session, as the
    // refresh below confirms.
    EXPECT_EQ(post(port, "/auth/logout", Json {{"refresh_token", second["refresh_token"]}}, std::string("expired.or.missing")).status,
        204);
    EXPECT_EQ(refresh(second["refresh_token"]).status, 401);
}

TEST_F(PlatformServerTest, DeviceRegistrationStoresARestrictedDevice)
{
    auto access = signIn("marco.feeney@example.com")["access_token"];
    auto registered = post(port, "/devices/register",
        Json {{"name", "SITE-LAPTOP-7"}, {"platform", "linux"}, {"osVersion", "linux x86_64"}, {"appVersion", "1.0.9"}},
        access);
    ASSERT_EQ(registered.status, 201) << registered.text;
    EXPECT_EQ(registered.body["name"], "SITE-LAPTOP-7");
    EXPECT_EQ(registered.body["platform"], "linux");
    EXPECT_EQ(registered.body["trustStatus"], "restricted");
    EXPECT_TRUE(registered.body["id"].is_string());
    EXPECT_TRUE(registered.body["registeredAt"].is_string());
    // The stored device takes its user and tenant from the access token, not from the request
    // body.
    EXPECT_EQ(rows("SELECT user_id, tenant_id, os_version, app_version FROM devices WHERE id = ?",
                  {registered.body["id"]}),
        (std::vector<Json> {{{"user_id", "usr-marco-feeney"}, {"tenant_id", "org-example"},
            {"os_version", "linux x86_64"}, {"app_version", "1.0.9"}}}));

    // A body without a name is refused with 400; without a bearer the request is refused with 401
    // even though the body is valid.
    EXPECT_EQ(post(port, "/devices/register", Json {{"platform", "linux"}}, access).status, 400);
    EXPECT_EQ(post(port, "/devices/register", Json {{"name", "x"}, {"platform", "linux"}}).status, 401);
}

TEST_F(PlatformServerTest, KeyAndSessionsSurviveARestart)
{
    auto tokens = signIn("dana.whitlock@example.com");
    // The server stops; the data folder, with its configuration and databases, stays.
    platform->stop();

    auto reloaded = loadOrCreateConfig(platform->dataDir());
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().message;
    // The signing key is persisted in the folder, so tokens signed before the restart still
    // verify.
    EXPECT_EQ(reloaded->signingKey, config.signingKey);
    platform->start(*reloaded);
    // The restarted server may listen on a different port.
    port = platform->port();
    EXPECT_EQ(get(port, "/identity/me", tokens["access_token"]).status, 200);
    // The refresh token survives because its hash is stored in the identity database.
    EXPECT_EQ(refresh(tokens["refresh_token"]).status, 200);
}

} // namespace halvern::server::platform_server_test
