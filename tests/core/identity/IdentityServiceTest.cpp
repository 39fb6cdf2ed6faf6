/*
 * Tests IdentityService against the reference identity server on loopback, with sessions kept in
 * the test keyring, and VelmoraIdentityProvider against a scripted HTTP server. The cases cover
 * sign-in, storing and restoring the session, token refresh and rotation, lost or refused
 * renewals, offline starts, sign-out, tenant switching and demo sessions. Where a test needs it, a
 * FaultProxy between service and server cuts answers. The fixture's ManualClock drives the
 * server's time so a test can pass the renewal grace window without waiting. makeService builds a
 * fresh service over the same keyring to stand for the next launch.
 */
#include "core/identity/IdentityTestSupport.h"
#include "identity/Identity.h"
#include "identity/VelmoraIdentityProvider.h"
#include "logging/Logger.h"
#include "support/FaultProxy.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::identity;
using identity_test_support::DemoPlatform;
using identity_test_support::kDemoPassword;
using identity_test_support::KeyringStore;

// Named rather than anonymous: every test file shares one unity build.
namespace identity_service_test {

constexpr const char* kClientId = "kkcyjur_slnpwia";
constexpr const char* kServiceDana = "dana.whitlock@example.com";

// Walks the recent records from newest to oldest, so a repeated message yields its latest record;
// nullopt when none matches.
std::optional<logging::LogRecord> lastRecord(std::string_view scope, std::string_view msg)
{
    auto records = logging::LogRegistry::instance().recent();
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->scope == scope && it->msg == msg)
            return *it;
    }
    return std::nullopt;
}

// Adapts logout to a Task<bool> for loop.runSync.
Task<bool> signOut(IdentityService* service)
{
    co_await service->logout();
    co_return true;
}

// results is shared, so it outlives the detached coroutine that fills it.
Task<void> collectToken(IdentityService* service, std::shared_ptr<std::vector<std::optional<std::string>>> results)
{
    results->push_back(co_await service->getValidAccessToken());
}

// The service against the reference identity server on loopback, with its
// sessions in the real keyring of the test session.
class IdentityServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        startPlatform(std::chrono::seconds(900));
    }

    // A server whose access tokens live `lifetime`; sixty seconds or less
    // means every token counts as expired the moment it arrives.
    void startPlatform(std::chrono::seconds lifetime, std::function<void(server::IdentityStore&)> seedMore = {})
    {
        // The old service goes before the server it talks to is replaced.
        service.reset();
        platform = std::make_unique<DemoPlatform>(lifetime, std::move(seedMore), &platformClock);
        identityUrl = platform->url() + "/";
        service = makeService();
    }

    // A new service over the same keyring: what the next launch sees. Its
    // "Identity service" setting is `identityUrl`, read when it is needed.
    std::unique_ptr<IdentityService> makeService()
    {
        // The URL is a callback over identityUrl, so assigning identityUrl changes where the next
        // sign-in goes without rebuilding the service.
        auto created = createIdentityService(loop, http, store, IdentityConfig {[this] { return identityUrl; }, kClientId, false});
        // Every session change, including one to nullopt, is recorded in notified for the tests to
        // compare.
        created->onSessionChange([this](const std::optional<AuthSession>& session) { notified.push_back(session); });
        return created;
    }

    AuthResult<AuthSession> login(std::string email, std::string password = kDemoPassword, LoginOptions options = {})
    {
        // The third credential field is the tenant hint, left empty here.
        return loop.runSync(service->login(LoginCredentials {std::move(email), std::move(password), std::nullopt}, options));
    }

    std::optional<AuthSession> storedSession()
    {
        // Reads through a new CredentialVault over the same store, as a next launch would, instead
        // of asking the service.
        auto raw = loop.runSync(CredentialVault(loop, store).get(std::string(kSessionVaultKey)));
        EXPECT_TRUE(raw.ok());
        // A failed read and a missing entry both count as no stored session.
        if (!raw.ok() || !*raw)
            return std::nullopt;
        return sessionFromJson(Json::parse(**raw));
    }

    std::int64_t refreshesOnTheServer()
    {
        // Rows with used_at set are refresh tokens the server has spent, so the count is the
        // number of renewals it accepted.
        return platform->rows("SELECT COUNT(*) AS n FROM refresh_tokens WHERE used_at IS NOT NULL")
            .at(0)["n"]
            .get<std::int64_t>();
    }

    // Starts at the current system time, so the server issues tokens that are fresh by the test's
    // own clock.
    ManualClock platformClock {Timestamp::fromSystem(std::chrono::system_clock::now())};
    std::string identityUrl;
    EventLoop loop;
    // Declared after loop so it is built after, and destroyed before, the loop it runs.
    test::RunningLoop running {loop};
    http::HttpClient http {"halvern.cloud"};
    KeyringStore store;
    std::unique_ptr<DemoPlatform> platform;
    // Declared after loop, http and store, so it is destroyed before any of them.
    std::unique_ptr<IdentityService> service;
    std::vector<std::optional<AuthSession>> notified;
};

} // namespace identity_service_test

using namespace identity_service_test;

TEST_F(IdentityServiceTest, SignsInAgainstTheIdentityServiceAndKeepsTheSessionInTheVault)
{
    // The address is given in mixed case, and the session's user comes back with the lower-case
    // address.
    auto session = login("Dana.Whitlock@example.com");
    ASSERT_TRUE(session.ok()) << session.error().message;
    EXPECT_EQ(session->provider, "velmora");
    EXPECT_EQ(session->user, (IdentityUser {"usr-dana-whitlock", kServiceDana, "Dana Whitlock", {"estimator", "admin"}}));
    EXPECT_EQ(session->tenantId, "org-example");
    EXPECT_EQ(session->organization, (IdentityOrganization {"org-example", "", std::nullopt}));
    EXPECT_EQ(session->tokens.expiresInSec, 900);
    EXPECT_EQ(session->tokens.tokenType, "Bearer");
    // obtainedAt is in milliseconds since the epoch; the 5000 allows five seconds of drift.
    EXPECT_NEAR(static_cast<double>(session->tokens.obtainedAt), static_cast<double>(epochMillisNow()), 5000.0);
    // The access token's own claims carry the same tenant as tenantId.
    EXPECT_EQ(decodeJwtClaims(session->tokens.accessToken)["tenant_id"], "org-example");

    EXPECT_EQ(service->getSession(), session.value());
    EXPECT_TRUE(service->isPersisted());
    EXPECT_EQ(storedSession(), session.value());
    // Exactly one notification, so storing the session does not notify a second time.
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified.back(), session.value());
    EXPECT_EQ(loop.runSync(service->getValidAccessToken()), session->tokens.accessToken);

    auto signedIn = lastRecord("identity", "signed in");
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->data, (Json {{"email", kServiceDana}, {"provider", "velmora"}, {"tenant", "org-example"}}));

    // The bearer calls answer for this session.
    auto tenants = loop.runSync(service->myTenants());
    ASSERT_TRUE(tenants.ok()) << tenants.error().message;
    ASSERT_EQ(tenants->size(), 1u);
    EXPECT_EQ(tenants->front(), (TenantMembership {"org-example", "Example Company", "example", {"estimator", "admin"}, true}));

    // Keep signed in off: the new session stays in memory, and the stored
    // one is gone so that the next launch starts signed out.
    auto inMemory = login("marco.feeney@example.com", kDemoPassword, LoginOptions {false, false});
    ASSERT_TRUE(inMemory.ok()) << inMemory.error().message;
    EXPECT_FALSE(service->isPersisted());
    EXPECT_EQ(storedSession(), std::nullopt);
    service = makeService();
    EXPECT_EQ(loop.runSync(service->restore()), std::nullopt);
}

TEST_F(IdentityServiceTest, RefusedAndUnreachableSignInsKeepNoSession)
{
    auto wrong = login(kServiceDana, "not-the-password");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code, AuthErrorCode::InvalidCredentials);
    EXPECT_EQ(wrong.error().message, "Invalid email or password");
    EXPECT_EQ(service->getSession(), std::nullopt);
    EXPECT_EQ(storedSession(), std::nullopt);
    EXPECT_TRUE(notified.empty());

    // With the server stopped, sign-in fails as a network error and keeps no session, demo mode or
    // not.
    platform->stop();
    auto unreachable = login(kServiceDana);
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().code, AuthErrorCode::Network);
    const auto& message = unreachable.error().message;
    // Only the two ends of the message are checked, since the middle carries the transport's own
    // error text.
    EXPECT_TRUE(message.starts_with("Could not reach the identity service (unreachable: ")) << message;
    EXPECT_TRUE(message.ends_with("). Check your connection, or tick \"demo mode\" to explore offline.")) << message;
    EXPECT_EQ(service->getSession(), std::nullopt) << "a real sign-in fell back to a demo session";
}

TEST_F(IdentityServiceTest, RefreshRotatesThePairAndStoresTheNewOne)
{
    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;

    // refresh returns the new access token, and the session now also holds a new refresh token.
    auto token = loop.runSync(service->refresh());
    ASSERT_TRUE(token);
    const auto& fresh = service->getSession()->tokens;
    EXPECT_EQ(*token, fresh.accessToken);
    EXPECT_NE(fresh.refreshToken, session->tokens.refreshToken);
    EXPECT_EQ(storedSession(), service->getSession());
    // One spent token on the server: the one just rotated.
    EXPECT_EQ(refreshesOnTheServer(), 1);

    // Presented again before the new pair was used (as after a lost
    // answer), the spent token answers the same new pair; once the new pair
    // is in use it opens nothing any more.
    auto replay = [&] {
        return server::harness::post(platform->port(), "/auth/refresh",
            Json {{"refresh_token", session->tokens.refreshToken}, {"client_id", kClientId}});
    };
    // Replaying the spent token before the new pair is used returns that same new pair, not a
    // third.
    auto again = replay();
    ASSERT_EQ(again.status, 200) << again.text;
    EXPECT_EQ(again.body["refresh_token"], fresh.refreshToken);
    // A bearer call with the new access token puts the new pair in use.
    ASSERT_TRUE(loop.runSync(service->myTenants()).ok());
    // From now on the spent token is refused outright.
    EXPECT_EQ(replay().status, 401);
}

// The platform rotated the token but its answer never arrived (the process
// ended with the answer on the wire): the session stays, and the next start
// renews with the token it still holds. Too late, the same token is reuse
// and ends the sign-in.
TEST_F(IdentityServiceTest, ARenewalWhoseAnswerIsLostLeavesTheUserSignedIn)
{
    startPlatform(std::chrono::seconds(60)); // every token counts as expired on arrival
    test::FaultProxy proxy(platform->port(), 20261214);
    // All traffic goes through the proxy from here on, since the service is rebuilt after
    // identityUrl points at it.
    identityUrl = proxy.url();
    service = makeService();
    test::FaultProxy::Faults cut;
    // Once set, this fault lets the server act on the refresh but drops its answer, as the checks
    // below show.
    cut.cutAfterApply = 1;

    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;
    proxy.setFaults(cut);
    EXPECT_EQ(loop.runSync(service->refresh()), std::nullopt);
    EXPECT_EQ(service->getSession(), session.value()) << "the session was dropped";
    EXPECT_EQ(storedSession(), session.value());
    // The server did rotate: one token is spent even though the service never saw the new pair.
    EXPECT_EQ(refreshesOnTheServer(), 1) << "the platform did not rotate";
    EXPECT_TRUE(lastRecord("identity", "refresh did not reach the identity service — session kept"));

    proxy.setFaults({});
    service = makeService();
    // With the faults cleared, restore renews with the old token, and the server, still in its
    // grace window, answers with a new pair.
    auto restored = loop.runSync(service->restore());
    ASSERT_TRUE(restored) << "signed out at the next start";
    EXPECT_NE(restored->tokens.refreshToken, session->tokens.refreshToken);
    EXPECT_EQ(storedSession(), restored);
    ASSERT_TRUE(loop.runSync(service->refresh()));
    // The replay at restore spent nothing new; this refresh spends the pair restore received,
    // which makes two.
    EXPECT_EQ(refreshesOnTheServer(), 2);

    // The same loss, but the next start comes after the grace window.
    auto late = login(kServiceDana);
    ASSERT_TRUE(late.ok()) << late.error().message;
    proxy.setFaults(cut);
    EXPECT_EQ(loop.runSync(service->refresh()), std::nullopt);
    proxy.setFaults({});
    // The clock moves one second past the grace window, so the spent token now counts as reuse.
    platformClock.advance(server::IdentityStore::kRenewalGrace + std::chrono::seconds(1));
    service = makeService();
    // Restore now drops the session and removes it from the keyring.
    EXPECT_EQ(loop.runSync(service->restore()), std::nullopt);
    EXPECT_EQ(storedSession(), std::nullopt);
    auto dropped = lastRecord("identity", "refresh failed — session dropped");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->data, (Json {{"error", "Refresh token already used; sign in again"}}));
}

// Offline first: a start without the platform keeps the stored session even
// though its access token has run out, and renews once the platform answers.
TEST_F(IdentityServiceTest, AnOfflineStartKeepsTheSessionAndRenewsOnceThePlatformAnswers)
{
    startPlatform(std::chrono::seconds(60));
    test::FaultProxy proxy(platform->port(), 7);
    identityUrl = proxy.url();
    service = makeService();
    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;

    // Stopping the server behind the proxy leaves the service nothing to reach.
    platform->stop();
    service = makeService();
    notified.clear();
    EXPECT_EQ(loop.runSync(service->restore()), session.value());
    // One notification, of the stored session itself, even though its token has expired.
    EXPECT_EQ(notified, (std::vector<std::optional<AuthSession>> {session.value()}));
    // No valid token can be had offline, yet the session and its stored copy stay.
    EXPECT_EQ(loop.runSync(service->getValidAccessToken()), std::nullopt);
    EXPECT_EQ(service->getSession(), session.value());
    EXPECT_EQ(storedSession(), session.value());

    // Restarted with the same config; the proxy is pointed at the new server's port.
    platform->start(platform->config());
    proxy.setUpstream(platform->port());
    // The first token request after the server is back renews the session and stores the new pair.
    auto token = loop.runSync(service->getValidAccessToken());
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, service->getSession()->tokens.accessToken);
    EXPECT_NE(service->getSession()->tokens.refreshToken, session->tokens.refreshToken);
    EXPECT_EQ(storedSession(), service->getSession());
}

// The identity service of a session is the one it signed in with: changing
// the setting mid-session (and across a restart) leaves its renewals and
// calls where they were, and takes effect at the next sign-in.
TEST_F(IdentityServiceTest, TheSessionKeepsTheIdentityServiceItSignedInWith)
{
    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;
    // The session records the URL it signed in with, without the trailing slash startPlatform adds
    // to the setting.
    EXPECT_EQ(session->identityUrl, platform->url());
    identityUrl = "http://127.0.0.1:9/"; // nothing answers there

    // Succeeds only because renewal goes to the session's URL and not to the changed setting.
    EXPECT_TRUE(loop.runSync(service->refresh())) << "the renewal followed the changed setting";
    EXPECT_TRUE(loop.runSync(service->myTenants()).ok());
    // The restored session keeps its stored URL under a new service as well.
    service = makeService();
    ASSERT_TRUE(loop.runSync(service->restore()));
    EXPECT_TRUE(loop.runSync(service->refresh()));

    // A new sign-in does follow the setting, so it fails as unreachable.
    auto next = login(kServiceDana);
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().code, AuthErrorCode::Network);
}

TEST_F(IdentityServiceTest, ConcurrentCallersWithAnExpiredTokenShareOneRefresh)
{
    startPlatform(std::chrono::seconds(60));
    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;
    // With a 60 s lifetime the token counts as expired on arrival, so each caller needs a refresh.
    ASSERT_TRUE(isTokenExpired(session->tokens));

    auto tokens = loop.runSync([this]() -> Task<std::vector<std::optional<std::string>>> {
        auto results = std::make_shared<std::vector<std::optional<std::string>>>();
        // Both callers start on the same loop before either one finishes.
        loop.spawnDetached(collectToken(service.get(), results));
        loop.spawnDetached(collectToken(service.get(), results));
        // Polls every 5 ms until both detached callers have stored a result.
        while (results->size() < 2)
            co_await loop.sleep(std::chrono::milliseconds(5));
        co_return *results;
    }());

    ASSERT_EQ(tokens.size(), 2u);
    ASSERT_TRUE(tokens[0]);
    EXPECT_EQ(tokens[0], tokens[1]);
    EXPECT_EQ(refreshesOnTheServer(), 1) << "each caller spent the refresh token";
    ASSERT_TRUE(service->getSession());
    EXPECT_EQ(service->getSession()->tokens.accessToken, *tokens[0]);
    EXPECT_NE(service->getSession()->tokens.refreshToken, session->tokens.refreshToken);
}

TEST_F(IdentityServiceTest, ARestartRestoresTheStoredSessionAndRefreshesAnExpiredOne)
{
    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;

    service = makeService();
    notified.clear();
    // The token is still valid, so restore returns the stored session unchanged.
    auto restored = loop.runSync(service->restore());
    EXPECT_EQ(restored, session.value());
    EXPECT_EQ(service->getSession(), session.value());
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_TRUE(lastRecord("identity", "session restored"));

    // A stored session whose token has run out is refreshed at start.
    startPlatform(std::chrono::seconds(60));
    ASSERT_TRUE(login(kServiceDana).ok());
    auto before = service->getSession()->tokens;
    service = makeService();
    auto refreshed = loop.runSync(service->restore());
    ASSERT_TRUE(refreshed);
    EXPECT_NE(refreshed->tokens.refreshToken, before.refreshToken);
    EXPECT_EQ(storedSession(), refreshed);
    // startPlatform made a new server, so this counts only its refreshes: the single one at
    // restore.
    EXPECT_EQ(refreshesOnTheServer(), 1);
}

TEST_F(IdentityServiceTest, AStoredSessionThatCannotBeReadStartsSignedOut)
{
    ASSERT_TRUE(login(kServiceDana).ok());
    auto raw = store.get(std::string(kSessionVaultKey));
    // The raw entry is a manifest naming a generation, and the chunks are stored under keys
    // derived from it.
    auto manifest = parseManifest(raw->value());
    ASSERT_TRUE(manifest);
    // Removing chunk 0 leaves the manifest pointing at a missing chunk.
    ASSERT_TRUE(store.remove(chunkKey(kSessionVaultKey, manifest->generation, 0)).ok());

    service = makeService();
    notified.clear();
    EXPECT_EQ(loop.runSync(service->restore()), std::nullopt);
    EXPECT_EQ(service->getSession(), std::nullopt);
    // The failure is notified as nullopt, so listeners learn that the start is signed out.
    EXPECT_EQ(notified, (std::vector<std::optional<AuthSession>> {std::nullopt}));

    // Text that is no session is refused and removed.
    ASSERT_TRUE(store.set(std::string(kSessionVaultKey), "{\"provider\":\"velmora\"").ok());
    service = makeService();
    EXPECT_EQ(loop.runSync(service->restore()), std::nullopt);
    EXPECT_TRUE(lastRecord("identity", "session restore failed — starting signed out"));
    // Restore removes the unreadable entry, so the next start does not try it again.
    EXPECT_EQ(store.get(std::string(kSessionVaultKey)).value(), std::nullopt);
}

TEST_F(IdentityServiceTest, SigningOutClearsTheSessionEvenWhenTheServiceNoLongerKnowsIt)
{
    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;
    // The service forgets the session, then stops answering at all.
    auto revoked = server::harness::post(platform->port(), "/auth/logout",
        Json {{"refresh_token", session->tokens.refreshToken}}, session->tokens.accessToken);
    ASSERT_EQ(revoked.status, 204);
    platform->stop();

    // The remote logout fails, yet the session is still cleared in memory and in the keyring, and
    // nullopt is notified.
    loop.runSync(signOut(service.get()));
    EXPECT_EQ(service->getSession(), std::nullopt);
    EXPECT_EQ(storedSession(), std::nullopt);
    EXPECT_EQ(notified.back(), std::nullopt);
    EXPECT_TRUE(lastRecord("identity", "remote logout failed (session cleared locally anyway)"));
    EXPECT_TRUE(lastRecord("identity", "signed out"));
    EXPECT_EQ(loop.runSync(service->getValidAccessToken()), std::nullopt);

    // With no session, tenant switching fails as Expired, while myTenants answers an empty list
    // rather than an error.
    auto notSignedIn = loop.runSync(service->switchTenant("org-example"));
    ASSERT_FALSE(notSignedIn.ok());
    EXPECT_EQ(notSignedIn.error().code, AuthErrorCode::Expired);
    EXPECT_EQ(notSignedIn.error().message, "Not signed in");
    EXPECT_TRUE(loop.runSync(service->myTenants())->empty());
}

TEST_F(IdentityServiceTest, AFailedRefreshSignsTheUserOut)
{
    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;
    auto revoked = server::harness::post(platform->port(), "/auth/logout",
        Json {{"refresh_token", session->tokens.refreshToken}}, session->tokens.accessToken);
    ASSERT_EQ(revoked.status, 204);

    // The revoked refresh token makes refresh fail, and unlike a lost answer this drops the
    // session.
    EXPECT_EQ(loop.runSync(service->refresh()), std::nullopt);
    EXPECT_EQ(service->getSession(), std::nullopt);
    EXPECT_EQ(storedSession(), std::nullopt);
    EXPECT_EQ(notified.back(), std::nullopt);
    auto dropped = lastRecord("identity", "refresh failed — session dropped");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->data, (Json {{"error", "Refresh token revoked"}}));
}

TEST_F(IdentityServiceTest, SwitchingTenantRescopesTheSessionWithTheNewRoles)
{
    // Dana also holds a viewer seat in the supplier's workspace.
    startPlatform(std::chrono::seconds(900), [](server::IdentityStore& store) {
        // Seeds a second membership for the same user, as viewer in the supplier workspace.
        auto added = server::addUser(store, server::AddUserRequest {kServiceDana, "", std::nullopt, "example-supplier", {"viewer"}});
        ASSERT_TRUE(added.ok()) << added.error().message;
    });
    auto session = login(kServiceDana);
    ASSERT_TRUE(session.ok()) << session.error().message;
    auto tenants = loop.runSync(service->myTenants());
    ASSERT_TRUE(tenants.ok()) << tenants.error().message;
    ASSERT_EQ(tenants->size(), 2u);
    EXPECT_TRUE((*tenants)[0].current);
    EXPECT_EQ((*tenants)[1], (TenantMembership {"org-example-supplier", "Example Supplier Co", "example-supplier", {"viewer"}, false}));

    // Switching issues new tokens scoped to that tenant and to the roles held there.
    auto switched = loop.runSync(service->switchTenant("org-example-supplier"));
    ASSERT_TRUE(switched.ok()) << switched.error().message;
    EXPECT_EQ(switched->tenantId, "org-example-supplier");
    EXPECT_EQ(switched->user.roles, (std::vector<std::string> {"viewer"}));
    EXPECT_EQ(switched->user.id, "usr-dana-whitlock");
    EXPECT_NE(switched->tokens.accessToken, session->tokens.accessToken);
    EXPECT_EQ(service->getSession(), switched.value());
    EXPECT_EQ(storedSession(), switched.value());
    EXPECT_EQ(notified.back(), switched.value());
    EXPECT_EQ(lastRecord("identity", "tenant switched")->data["tenant"], "org-example-supplier");

    // A viewer may not invite; the invitation goes to the session's tenant unless another is named.
    auto refused = loop.runSync(service->inviteTenantUser(InviteUserInput {"sam@example.org", "Sam Ng", "viewer"}));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, AuthErrorCode::InvalidCredentials);
    EXPECT_EQ(refused.error().message, "Only an owner or admin of this workspace can invite users");
    // Naming org-example, where the user is admin, lets the same invitation through.
    auto invited = loop.runSync(service->inviteTenantUser(InviteUserInput {"sam@example.org", "Sam Ng", "viewer"}, "org-example"));
    EXPECT_TRUE(invited.ok()) << invited.error().message;
    EXPECT_EQ(platform->rows("SELECT tenant_id, email, role FROM invitations"),
        (std::vector<Json> {{{"tenant_id", "org-example"}, {"email", "sam@example.org"}, {"role", "viewer"}}}));

    auto foreign = loop.runSync(service->switchTenant("org-nowhere"));
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message, "You are not a member of this workspace");
    // A failed switch leaves the current session as it was.
    EXPECT_EQ(service->getSession(), switched.value());
}

TEST_F(IdentityServiceTest, ADemoSessionNeedsNoNetworkAndNeverRefreshes)
{
    // The server is stopped to show that a demo sign-in needs no network.
    platform->stop();
    auto demo = login("jane.citizen@example.org", "demo", LoginOptions {true, true});
    ASSERT_TRUE(demo.ok()) << demo.error().message;
    EXPECT_TRUE(service->isDemoSession());
    EXPECT_EQ(demo->user.name, "jane citizen");
    EXPECT_EQ(demo->user.roles, (std::vector<std::string> {"estimator", "admin"}));
    // refresh on a demo session returns the same access token it already held.
    EXPECT_EQ(loop.runSync(service->refresh()), demo->tokens.accessToken);
    EXPECT_EQ(loop.runSync(service->getValidAccessToken()), demo->tokens.accessToken);
    auto tenants = loop.runSync(service->myTenants());
    ASSERT_TRUE(tenants.ok());
    EXPECT_EQ(tenants->front(), (TenantMembership {"org-example", "Example Company", std::nullopt, {"estimator", "admin"}, true}));
    auto invite = loop.runSync(service->inviteTenantUser(InviteUserInput {"sam@example.org", {}, {}}));
    ASSERT_FALSE(invite.ok());
    // Invitations need the identity service, so a demo session gets a Network error.
    EXPECT_EQ(invite.error().code, AuthErrorCode::Network);
    EXPECT_EQ(invite.error().message, "User invites require the Velmora identity service.");

    // Demo sessions are restored as they are, expired or not.
    auto stored = service->getSession().value();
    // An obtainedAt of 0 dates the token to the epoch, long expired.
    stored.tokens.obtainedAt = 0;
    // Written through CredentialVault, so it is stored in the same form restore reads.
    ASSERT_TRUE(loop.runSync(CredentialVault(loop, store).set(std::string(kSessionVaultKey), dumpJson(toJson(stored)))).ok());
    service = makeService();
    EXPECT_EQ(loop.runSync(service->restore()), stored);
}

// The mapping of the service's answers to AuthErrors, against a server that
// answers whatever the case needs.
TEST(IdentityVelmoraProvider, FailuresAreMappedToTheirCodesAndMessages)
{
    EventLoop loop;
    test::RunningLoop running {loop};
    test::TestHttpServer server;
    http::HttpClient client {"halvern.cloud"};
    // The base URL ends in /id/, so the login request goes to /id/auth/login.
    VelmoraIdentityProvider provider {client, server.url("/id/"), kClientId};

    struct Case {
        int status;
        std::string body;
        AuthErrorCode code;
        std::string message;
    };
    // Each case pairs the server's status and body with the expected code and message. The error
    // field wins over message, an empty error falls back to a generic text, 5xx with no text gives
    // the status number, and a 200 without tokens is Unknown.
    const std::vector<Case> cases {
        {401, R"({"error":"Invalid email or password","message":"ignored"})", AuthErrorCode::InvalidCredentials,
            "Invalid email or password"},
        {403, R"({"message":"Account locked"})", AuthErrorCode::InvalidCredentials, "Account locked"},
        {400, R"({"error":""})", AuthErrorCode::InvalidCredentials, "Invalid credentials"},
        {500, R"({})", AuthErrorCode::Server, "Identity error 500"},
        {502, "<html>Bad gateway</html>", AuthErrorCode::Server, "Identity error 502"},
        {409, R"({"error":"An account with this email already exists"})", AuthErrorCode::Server,
            "An account with this email already exists"},
        {200, R"({"user":{"id":"u"}})", AuthErrorCode::Unknown, "The identity service answered without a token pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The handler is replaced for each case; c is captured by value, so the handler holds its
        // own copy.
        server.on("/id/auth/login", [c](const test::RecordedRequest&) {
            auto response = test::TestResponse::text(c.status, c.body);
            response.headers.push_back({"Content-Type", "application/json"});
            return response;
        });
        auto result = loop.runSync(provider.login(LoginCredentials {"a@example.com", "secret-pw", std::nullopt}));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
    }

    // What a sign-in sends: JSON with the client id, the tenant hint only when given.
    auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/id/auth/login");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(seen[0].body), (Json {{"email", "a@example.com"}, {"password", "secret-pw"}, {"client_id", kClientId}}));
    (void)loop.runSync(provider.login(LoginCredentials {"a@example.com", "secret-pw", "org-7"}));
    EXPECT_EQ(Json::parse(server.requests().back().body)["tenant_id"], "org-7");

    // Nobody listening: no response at all.
    VelmoraIdentityProvider nowhere {client, "http://127.0.0.1:1", kClientId};
    // An empty AuthSession is enough, since the request never reaches a server.
    auto unreachable = loop.runSync(nowhere.refreshToken(AuthSession {}));
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().code, AuthErrorCode::Network);
    EXPECT_TRUE(unreachable.error().message.starts_with("unreachable: ")) << unreachable.error().message;
}
