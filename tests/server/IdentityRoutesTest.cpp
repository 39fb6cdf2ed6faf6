#include "TestSupport.h"
#include "base/Clock.h"
#include "server/Admin.h"
#include "server/PlatformHarness.h"
#include "server/identity/Crypto.h"
#include "server/identity/Jwt.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

// Named rather than anonymous: every test file shares one unity build.
namespace halvern::server::identity_routes_test {

using harness::get;
using harness::HttpAnswer;
using harness::post;

// The demo workspaces with an owner of Example Company added, on a server
// whose clock the tests move.
class IdentityRoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform.emplace(std::chrono::seconds(900), [](IdentityStore& store) {
            auto added = addUser(store, AddUserRequest {"olive.owner@example.com", "Olive Owner",
                                            std::string(harness::kDemoPassword), "org-example", {"owner"}});
            ASSERT_TRUE(added.ok()) << added.error().message;
        }, &clock);
        ASSERT_FALSE(HasFatalFailure());
        port = platform->port();
    }

    // Signs in (naming the device when given) and answers the token response.
    Json signIn(const std::string& email, std::optional<std::string> device = std::nullopt)
    {
        auto answer = login(email, std::move(device));
        EXPECT_EQ(answer.status, 200) << answer.text;
        return answer.body;
    }

    HttpAnswer login(const std::string& email, std::optional<std::string> device = std::nullopt)
    {
        Json body {{"email", email}, {"password", harness::kDemoPassword}, {"client_id", platform->config().clientId}};
        if (device)
            body["device_id"] = *device;
        return post(port, "/auth/login", body);
    }

    HttpAnswer refresh(const Json& token)
    {
        return post(port, "/auth/refresh", Json {{"refresh_token", token}, {"client_id", platform->config().clientId}});
    }

    HttpAnswer registerDevice(const Json& access, const std::string& device)
    {
        return harness::send(port, "POST", "/api/devices/register",
            Json {{"device_id", device}, {"hostname", device}, {"platform", "linux"}}, access.get<std::string>(),
            {{"x-device-id", device}});
    }

    ManualClock clock {Timestamp::fromSystem(std::chrono::system_clock::now())};
    std::optional<harness::DemoPlatform> platform;
    unsigned short port = 0;
};

} // namespace halvern::server::identity_routes_test

using namespace halvern;
using namespace halvern::server;
using namespace halvern::server::identity_routes_test;

// A client that ends while the answer to its renewal is on the wire still
// holds the old token. Presenting it again answers the same successor, but
// only while nothing shows that the successor reached anyone; otherwise it
// is reuse, and the whole sign-in goes.
TEST_F(IdentityRoutesTest, ARotatedOutTokenAnswersItsSuccessorAgainOnlyWhileNothingShowsItArrived)
{
    struct Case {
        const char* what;
        std::function<void(const Json& successor)> between;
        bool answeredAgain;
    };
    const Case cases[] = {
        {"presented again at once", [](const Json&) {}, true},
        {"after the grace window",
            [&](const Json&) { clock.advance(IdentityStore::kRenewalGrace + std::chrono::seconds(1)); }, false},
        {"after the successor was renewed",
            [&](const Json& successor) { ASSERT_EQ(refresh(successor["refresh_token"]).status, 200); }, false},
        {"after the successor's access token was used",
            [&](const Json& successor) { ASSERT_EQ(get(port, "/identity/me", successor["access_token"]).status, 200); },
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto first = signIn("marco.feeney@example.com");
        auto lost = refresh(first["refresh_token"]); // the answer the client never saw
        ASSERT_EQ(lost.status, 200) << lost.text;
        c.between(lost.body);

        auto again = refresh(first["refresh_token"]);
        if (c.answeredAgain) {
            ASSERT_EQ(again.status, 200) << again.text;
            EXPECT_EQ(again.body["refresh_token"], lost.body["refresh_token"]);
            auto claims = decodeJwtClaims(again.body["access_token"].get<std::string>());
            EXPECT_EQ(claims["sid"], decodeJwtClaims(first["access_token"].get<std::string>())["sid"]);
            EXPECT_EQ(get(port, "/identity/me", again.body["access_token"]).status, 200);
            // The pair has arrived now: the old token is spent for good and
            // presenting it once more ends the sign-in.
            EXPECT_EQ(refresh(first["refresh_token"]).status, 401);
            EXPECT_EQ(refresh(again.body["refresh_token"]).body["error"], "Refresh token revoked");
        } else {
            EXPECT_EQ(again.status, 401);
            EXPECT_EQ(again.body["error"], "Refresh token already used; sign in again");
            EXPECT_EQ(refresh(lost.body["refresh_token"]).body["error"], "Refresh token revoked");
            EXPECT_EQ(get(port, "/identity/me", lost.body["access_token"]).status, 401);
        }
    }
}

// What the platform keeps to answer a lost renewal again is no usable secret
// on its own: the successor is sealed under a key only the presented token
// gives, never under anything the database holds, and the seal is dropped
// once the successor has arrived.
TEST_F(IdentityRoutesTest, TheSuccessorIsKeptSealedUnderTheTokenItReplaces)
{
    auto first = signIn("marco.feeney@example.com");
    auto next = refresh(first["refresh_token"]);
    ASSERT_EQ(next.status, 200) << next.text;
    const auto oldToken = first["refresh_token"].get<std::string>();
    const auto newToken = next.body["refresh_token"].get<std::string>();

    auto kept = platform->rows("SELECT token_hash, successor_sealed FROM refresh_tokens WHERE token_hash = ?",
        {sha256Hex(oldToken)});
    ASSERT_EQ(kept.size(), 1u);
    auto sealed = kept[0]["successor_sealed"].get<std::string>();
    EXPECT_EQ(sealed.find(newToken), std::string::npos);
    EXPECT_EQ(openUnder(oldToken, sealed).value_or(""), newToken);
    EXPECT_FALSE(openUnder(kept[0]["token_hash"].get<std::string>(), sealed).has_value());
    for (const auto& row : platform->rows("SELECT token_hash FROM refresh_tokens"))
        EXPECT_NE(row["token_hash"], newToken);

    ASSERT_EQ(get(port, "/identity/me", next.body["access_token"]).status, 200);
    EXPECT_TRUE(platform->rows("SELECT successor_sealed FROM refresh_tokens WHERE token_hash = ?", {sha256Hex(oldToken)})
                    .at(0)["successor_sealed"]
                    .is_null());
}

// A sign-in made on a device ends when an administrator blocks the device:
// its refresh token, its access tokens (whatever device id they would
// register next) and new sign-ins naming the device are refused; sign-ins
// made on other devices carry on.
TEST_F(IdentityRoutesTest, BlockingADeviceEndsTheSignInsMadeOnIt)
{
    auto onDevice = signIn("marco.feeney@example.com", "dev-blocked");
    auto elsewhere = signIn("marco.feeney@example.com", "dev-elsewhere");
    EXPECT_EQ(decodeJwtClaims(onDevice["access_token"].get<std::string>())["did"], "dev-blocked");
    ASSERT_EQ(registerDevice(onDevice["access_token"], "dev-blocked").status, 200);
    ASSERT_EQ(registerDevice(elsewhere["access_token"], "dev-elsewhere").status, 200);
    auto dana = signIn("dana.whitlock@example.com")["access_token"].get<std::string>();
    auto block = harness::send(port, "POST", "/api/devices/dev-blocked/block", Json::object(), dana);
    ASSERT_EQ(block.status, 200) << block.text;

    auto renewed = refresh(onDevice["refresh_token"]);
    EXPECT_EQ(renewed.status, 401);
    EXPECT_EQ(renewed.body["error"], "Refresh token revoked");
    EXPECT_EQ(get(port, "/identity/me", onDevice["access_token"]).status, 401);
    EXPECT_EQ(registerDevice(onDevice["access_token"], "dev-fresh-id").status, 401);
    auto again = login("marco.feeney@example.com", "dev-blocked");
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(again.body["error"], "This device has been blocked by your workspace administrator");

    EXPECT_EQ(refresh(elsewhere["refresh_token"]).status, 200);

    // Approved again, the device may sign in anew.
    ASSERT_EQ(harness::send(port, "POST", "/api/devices/dev-blocked/approve", Json::object(), dana).status, 200);
    EXPECT_EQ(login("marco.feeney@example.com", "dev-blocked").status, 200);
}

// An invitation carries a role no larger than the inviter's own; whoever
// signs up or signs in with the invited address joins that business with
// that role, and a sign-up then makes no workspace of its own.
TEST_F(IdentityRoutesTest, InvitationsCarryARoleAndTheInviteeJoinsWithIt)
{
    auto dana = signIn("dana.whitlock@example.com")["access_token"];
    auto olive = signIn("olive.owner@example.com")["access_token"];
    auto invite = [&](const Json& bearer, const std::string& email, const std::string& role) {
        return post(port, "/tenants/org-example/users", Json {{"mode", "invite"}, {"email", email}, {"role", role}},
            bearer);
    };
    struct Case {
        const char* what;
        Json bearer;
        const char* email;
        const char* role;
        int status;
    };
    const Case cases[] = {
        {"an admin invites an administrator", dana, "office.admin@example.com", "admin", 201},
        {"an admin invites someone with an account", dana, "priya.nandakumar@example.net", "estimator", 201},
        {"an admin may not make an owner", dana, "would.be.owner@example.com", "owner", 403},
        {"an owner may", olive, "co.owner@example.com", "owner", 201},
        {"nobody invites the platform's operators", olive, "operator@example.com", "platform-operator", 400},
    };
    for (const auto& c : cases) {
        auto answer = invite(c.bearer, c.email, c.role);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.text;
    }
    const auto tenantsBefore = platform->rows("SELECT id FROM tenants").size();

    // The office administrator signs up with the invited address.
    auto signup = post(port, "/auth/signup",
        Json {{"email", "Office.Admin@example.com"}, {"password", "long-enough-pw"}, {"name", "Oona Office"},
            {"client_id", platform->config().clientId}, {"legal_consent", true}, {"ai_acknowledged", true}});
    ASSERT_EQ(signup.status, 201) << signup.text;
    EXPECT_EQ(signup.body["joined"], true);
    EXPECT_EQ(signup.body["tenant_id"], "org-example");
    EXPECT_EQ(decodeJwtClaims(signup.body["access_token"].get<std::string>())["roles"], (Json {"admin"}));
    EXPECT_EQ(platform->rows("SELECT id FROM tenants").size(), tenantsBefore);
    auto theirs = get(port, "/auth/my-tenants", signup.body["access_token"]);
    ASSERT_EQ(theirs.body["tenants"].size(), 1u);
    EXPECT_EQ(theirs.body["tenants"][0]["invited"], true);
    EXPECT_EQ(platform->rows("SELECT status FROM invitations WHERE email = 'office.admin@example.com'").at(0)["status"],
        "accepted");

    // Someone with an account of their own signs in and joins too; the
    // invited business is the one signed in to.
    auto priya = signIn("priya.nandakumar@example.net");
    EXPECT_EQ(priya["tenant_id"], "org-example");
    EXPECT_EQ(priya["joined"], true);
    EXPECT_EQ(decodeJwtClaims(priya["access_token"].get<std::string>())["roles"], (Json {"estimator"}));
    auto hers = get(port, "/auth/my-tenants", priya["access_token"]);
    ASSERT_EQ(hers.body["tenants"].size(), 2u);
    for (const auto& tenant : hers.body["tenants"])
        EXPECT_EQ(tenant.value("invited", false), tenant["id"] == "org-example") << tenant;
    // Accepted once: the next sign-in is an ordinary one.
    EXPECT_FALSE(signIn("priya.nandakumar@example.net").contains("joined"));
}

// A database written before sign-ins were tied to devices and invitations
// were accepted gains the columns when the server opens it.
TEST(IdentityStoreUpgrade, AnOlderDatabaseGainsTheNewColumns)
{
    test::TempDir dir;
    {
        auto db = database::Database::open(dir / "identity.db");
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->executeScript(R"sql(
CREATE TABLE refresh_tokens (id TEXT PRIMARY KEY, token_hash TEXT NOT NULL UNIQUE, family_id TEXT NOT NULL,
  user_id TEXT NOT NULL, tenant_id TEXT NOT NULL, created_at TEXT NOT NULL, expires_at TEXT NOT NULL,
  used_at TEXT, revoked_at TEXT);
CREATE TABLE memberships (tenant_id TEXT NOT NULL, user_id TEXT NOT NULL, roles TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL, PRIMARY KEY (tenant_id, user_id));
PRAGMA user_version = 2;
)sql")
                        .ok());
    }
    auto store = IdentityStore::open(dir / "identity.db");
    ASSERT_TRUE(store.ok()) << store.error().message;
    auto columns = [&](const std::string& table) {
        std::set<std::string> names;
        auto rows = (*store)->database().select("PRAGMA table_info(" + table + ")");
        EXPECT_TRUE(rows.ok());
        for (const auto& row : rows.ok() ? *rows : std::vector<Json>())
            names.insert(row["name"].get<std::string>());
        return names;
    };
    for (const char* column : {"device_id", "successor_id", "successor_sealed", "delivered_at"})
        EXPECT_TRUE(columns("refresh_tokens").count(column)) << column;
    EXPECT_TRUE(columns("memberships").count("invited_by"));
    EXPECT_TRUE(columns("invitations").count("accepted_at"));
}
