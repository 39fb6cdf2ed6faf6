/*
 * Exercises the identity commands end to end through app::Application, calling them as the page
 * would with the page's capability. The fixture records every event published on the bus and runs
 * the application's loop on its own thread. Tests cover the published sign-in states and audit
 * entries, and that passwords and tokens reach no log, event or data file. They also cover
 * restoring a keyring session at the next start, taking the identity URL from settings, and the
 * fallback when the keyring refuses writes. SetUpWith can be called again mid-test with a sibling
 * keyring to stand for the next launch, but only after the loop is stopped and the application
 * reset.
 */
#include "core/identity/IdentityTestSupport.h"
#include "app/Application.h"
#include "database/Repositories.h"
#include "identity/IdentityCommands.h"
#include "logging/HostLog.h"
#include "logging/Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace halvern;
using identity_test_support::DemoPlatform;
using identity_test_support::kDemoPassword;
using identity_test_support::KeyringStore;

// Named rather than anonymous: every test file shares one unity build.
namespace identity_bridge_test {

constexpr const char* kBridgeDana = "dana.whitlock@example.com";

// The application as the page meets it: the identity commands through the
// registry with the page's grants, the bus the page listens to, the host log
// file, and the reference identity server on loopback behind it.
class IdentityBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        // The log registry is one instance for the whole process; clearing it keeps earlier tests'
        // records out of the log assertions.
        logging::LogRegistry::instance().clear();
        SetUpWith(std::make_unique<KeyringStore>());
    }

    void SetUpWith(std::unique_ptr<KeyringStore> keyring)
    {
        // Kept as a raw pointer before ownership moves into the application, so tests can inspect
        // and steer the keyring; it is valid only while application lives.
        store = keyring.get();
        app::Options options;
        options.dataDir = dir.path();
        options.echoLog = false;
        // The settings test empties identityOverride so that sign-in depends on the
        // identityBaseUrl setting.
        options.identityBaseUrl = identityOverride;
        auto created = app::Application::create(options, platform::createPathResolver(dir.path()), std::move(keyring));
        ASSERT_TRUE(created.ok()) << created.error().message;
        application = std::move(created.value());
        // The callback runs on the loop thread while the test thread reads events, so both sides
        // take eventsMutex.
        application->events().subscribe([this](std::string_view name, const Json& payload) {
            std::lock_guard lock(eventsMutex);
            events.emplace_back(std::string(name), payload);
        });
        // The loop starts only after the subscription is in place, so no published event is
        // missed.
        running = std::make_unique<test::RunningLoop>(application->loop());
    }

    void TearDown() override
    {
        // The loop stops before the application is destroyed, so nothing runs on an application
        // being torn down.
        running.reset();
        application.reset();
    }

    Result<Json> call(std::string name, Json args = Json::object())
    {
        // runSync blocks the test thread until the command finishes on the loop. uiCapability
        // carries the page's grants, so commands the page may not run fail with a permission
        // error.
        return application->loop().runSync(application->call(name, std::move(args), application->uiCapability()));
    }

    // The command line, the machine's operator: it configures the machine
    // without a session, which the page may not.
    Result<Json> asOperator(std::string name, Json args)
    {
        return application->loop().runSync(application->call(name, std::move(args), commands::Capability::all()));
    }

    // The states published on the bus, in order.
    std::vector<Json> authEvents()
    {
        // Copies under the lock so the bus callback cannot append while the list is walked.
        std::lock_guard lock(eventsMutex);
        std::vector<Json> states;
        for (const auto& [name, payload] : events) {
            if (name == identity::kAuthStateEvent)
                states.push_back(payload);
        }
        return states;
    }

    std::vector<std::string> statuses()
    {
        std::vector<std::string> list;
        for (const auto& state : authEvents())
            list.push_back(state["status"].get<std::string>());
        return list;
    }

    std::optional<identity::AuthSession> session()
    {
        // getSession is wrapped in a coroutine so that runSync runs it on the loop and not on the
        // test thread.
        return application->loop().runSync(
            [](app::Application* app) -> Task<std::optional<identity::AuthSession>> {
                co_return app->service<identity::IdentityService>().getSession();
            }(application.get()));
    }

    DemoPlatform platform;
    // Initialised from platform, which is declared just above and so is built first.
    std::optional<std::string> identityOverride = platform.url();
    test::TempDir dir;
    KeyringStore* store = nullptr;
    std::unique_ptr<app::Application> application;
    std::unique_ptr<test::RunningLoop> running;
    std::mutex eventsMutex;
    std::vector<std::pair<std::string, Json>> events;
};

} // namespace identity_bridge_test

using namespace identity_bridge_test;

TEST_F(IdentityBridgeTest, TheStateIsKnownOnceTheDatabaseIsOpenAndFollowsSignInAndOut)
{
    ASSERT_TRUE(call("database.open").ok());
    // The session restored (none), then the trust of this device applied.
    EXPECT_EQ(statuses(), (std::vector<std::string> {"signed_out", "signed_out"}));
    auto state = call("identity.state");
    ASSERT_TRUE(state.ok()) << state.error().message;
    // The signed-out state still carries every key: a null session and error, an empty permission
    // list and the device's restricted trust.
    EXPECT_EQ(state.value(), (Json {{"status", "signed_out"}, {"session", nullptr}, {"deviceTrust", "restricted"},
                                 {"permissions", Json::array()}, {"error", nullptr}, {"isDemo", false}, {"notice", nullptr},
                                 {"locked", false}, {"pinSetupRequired", false}, {"persisted", false}}));

    auto refused = call("identity.login", {{"email", kBridgeDana}, {"password", "wrong-password"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Invalid email or password");
    // The refusal's message stays in the state; the successful sign-in below shows it cleared.
    EXPECT_EQ(call("identity.state")->at("error"), "Invalid email or password");

    auto signedIn = call("identity.login", {{"email", kBridgeDana}, {"password", kDemoPassword}});
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
    EXPECT_EQ(signedIn->at("status"), "signed_in");
    EXPECT_EQ(signedIn->at("error"), nullptr);
    EXPECT_EQ(signedIn->at("isDemo"), false);
    EXPECT_EQ(signedIn->at("session"),
        (Json {{"provider", "velmora"},
            {"user", {{"id", "usr-dana-whitlock"}, {"email", kBridgeDana}, {"name", "Dana Whitlock"}, {"roles", {"estimator", "admin"}}}},
            {"organization", {{"id", "org-example"}, {"name", ""}}}, {"tenantId", "org-example"}}));
    // An administrator holds every key but device and trust management on
    // a desktop that registered itself restricted.
    EXPECT_EQ(signedIn->at("permissions").size(), permissions::kPermissionCount - 2);
    // Each login publishes signing_in and then its outcome, so the failed and the successful
    // attempt add two states each after the two from opening the database.
    EXPECT_EQ(statuses(),
        (std::vector<std::string> {"signed_out", "signed_out", "signing_in", "signed_out", "signing_in", "signed_in"}));

    // Trust is the core's to set; the page cannot lift or lower it.
    auto refusedTrust = call("identity.setDeviceTrust", {{"trust", "trusted"}});
    ASSERT_FALSE(refusedTrust.ok());
    // Refused for lack of a grant, not for a bad value.
    EXPECT_EQ(refusedTrust.error().code, ErrorCode::Permission);

    // The device's trust narrows the permissions at once.
    application->service<identity::AuthState>().setDeviceTrust(policy::DeviceTrust::BrowserOnly);
    auto browserOnly = call("identity.state");
    ASSERT_TRUE(browserOnly.ok()) << browserOnly.error().message;
    EXPECT_EQ(browserOnly->at("deviceTrust"), "browser_only");
    auto keys = browserOnly->at("permissions").get<std::vector<std::string>>();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "CAN_VIEW"), 1);
    for (const char* gone : {"projects:write", "settings:manage", "CAN_EDIT", "CAN_DELETE", "CAN_SYNC_OFFLINE"})
        EXPECT_EQ(std::count(keys.begin(), keys.end(), gone), 0) << gone;
    // The trust change itself publishes a state equal to what identity.state returns.
    EXPECT_EQ(authEvents().back(), browserOnly.value());

    auto tenants = call("identity.myTenants");
    ASSERT_TRUE(tenants.ok()) << tenants.error().message;
    EXPECT_EQ(tenants.value(), (Json::array({{{"id", "org-example"}, {"name", "Example Company"}, {"slug", "example"},
                                   {"roles", {"estimator", "admin"}}, {"current", true}}})));

    auto signedOut = call("identity.logout");
    ASSERT_TRUE(signedOut.ok()) << signedOut.error().message;
    EXPECT_EQ(signedOut->at("status"), "signed_out");
    EXPECT_EQ(signedOut->at("permissions"), Json::array());
    EXPECT_EQ(signedOut->at("deviceTrust"), "browser_only") << "the trust belongs to the device, not the session";

    // The audit list gives the newest entry first, so logout comes before login here.
    auto audit = application->repositories().value()->audit.list();
    ASSERT_TRUE(audit.ok());
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& event : audit->items) {
        if (event.action.starts_with("auth."))
            entries.emplace_back(event.action, event.actor.value_or(""));
    }
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>> {
                           {"auth.logout", "usr-dana-whitlock"}, {"auth.login", "usr-dana-whitlock"}}));
    for (const auto& event : audit->items) {
        if (event.action == "auth.login")
            EXPECT_EQ(Json::parse(event.metadata.value_or("null")), (Json {{"provider", "velmora"}, {"tenant", "org-example"}}));
    }
}

TEST_F(IdentityBridgeTest, TokensAndPasswordsReachNoLogNoEventAndNoFile)
{
    ASSERT_TRUE(call("database.open").ok());
    auto signedIn = call("identity.login", {{"email", kBridgeDana}, {"password", kDemoPassword}});
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;

    // Every token this session has held: the first pair and the rotated one.
    std::vector<std::string> secrets {kDemoPassword};
    auto first = session();
    ASSERT_TRUE(first);
    // The password and every token go into one list, so each later search covers all of them.
    secrets.push_back(first->tokens.accessToken);
    secrets.push_back(first->tokens.refreshToken);
    // refresh rotates both tokens, so the session now holds a second pair, and both pairs must
    // stay out of every sink.
    auto rotated = application->loop().runSync(
        [](app::Application* app) -> Task<std::optional<std::string>> { co_return co_await app->service<identity::IdentityService>().refresh(); }(
            application.get()));
    ASSERT_TRUE(rotated);
    auto second = session();
    secrets.push_back(second->tokens.accessToken);
    secrets.push_back(second->tokens.refreshToken);
    ASSERT_TRUE(call("identity.myTenants").ok());
    ASSERT_TRUE(call("identity.state").ok());
    // The page's own secure-store commands cannot reach the session's keys:
    // neither reading the tokens nor planting a session for the next start.
    for (const std::string& key : {std::string(identity::kSessionVaultKey), std::string(identity::kSessionVaultKey) + ".x.0",
             std::string("security.pin.hash")}) {
        auto read = call("secure_store_get", {{"key", key}});
        ASSERT_FALSE(read.ok()) << key << " was readable from the page: " << dumpJson(read.value());
        EXPECT_EQ(read.error().code, ErrorCode::Permission);
        EXPECT_FALSE(call("secure_store_set", {{"key", key}, {"value", "{\"forged\":true}"}}).ok()) << key;
        EXPECT_FALSE(call("secure_store_delete", {{"key", key}}).ok()) << key;
    }
    // Read straight from the test keyring, past the application, to confirm the refused delete
    // left the entry in place.
    auto stillThere = store->get(std::string(identity::kSessionVaultKey));
    ASSERT_TRUE(stillThere.ok());
    EXPECT_TRUE(stillThere.value().has_value()) << "a refused delete removed the session";

    ASSERT_TRUE(call("identity.logout").ok());
    // A refused sign-in's password must not be echoed either.
    ASSERT_FALSE(call("identity.login", {{"email", kBridgeDana}, {"password", "Wr0ng-but-secret"}}).ok());
    secrets.push_back("Wr0ng-but-secret");

    auto paths = call("app_paths");
    ASSERT_TRUE(paths.ok());
    // The log directory comes from the app_paths command, so the test reads the file the
    // application writes.
    std::ifstream file(std::filesystem::path(paths->at("appLogDir").get<std::string>()) / "halvern.log");
    ASSERT_TRUE(file) << "no host log file";
    std::stringstream logFile;
    logFile << file.rdbuf();

    // Both the exported text and each recent record as JSON are searched, since a secret could
    // appear in either form.
    std::string ring = logging::LogRegistry::instance().exportText();
    for (const auto& record : logging::LogRegistry::instance().recent())
        ring += dumpJson(logging::toJson(record));
    // Guards against an empty pass: if nothing were logged, finding no secret would prove nothing.
    ASSERT_NE(ring.find("signed in"), std::string::npos) << "the sign-in was not logged at all";

    std::string published;
    std::size_t count = 0;
    {
        std::lock_guard lock(eventsMutex);
        for (const auto& [name, payload] : events) {
            published += name + " " + dumpJson(payload) + "\n";
            ++count;
        }
    }
    // Several events and the user id among them show the bus carried session data, so the search
    // below has something to search.
    ASSERT_GE(count, 4u);
    ASSERT_NE(published.find("usr-dana-whitlock"), std::string::npos);

    for (const auto& secret : secrets) {
        // Each secret is long enough that a match in unrelated text could not be chance.
        ASSERT_GE(secret.size(), 10u);
        EXPECT_EQ(logFile.str().find(secret), std::string::npos) << "the host log file holds a secret";
        EXPECT_EQ(ring.find(secret), std::string::npos) << "the log ring holds a secret";
        EXPECT_EQ(published.find(secret), std::string::npos) << "an event holds a secret";
    }
    // And nothing in the data folder holds one either (the session lives in the keyring).
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file())
            continue;
        // Each file is read whole in binary, so the database and every other file are searched
        // byte for byte.
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& secret : secrets)
            EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds a secret";
    }
}

TEST_F(IdentityBridgeTest, TheStartUpRestoresTheSessionOfTheLastLaunch)
{
    ASSERT_TRUE(call("database.open").ok());
    // A demo sign-in; the restored state must later match this one in every field, isDemo
    // included.
    auto demo = call("identity.login", {{"email", "jane.citizen@example.org"}, {"password", "demo"}, {"demoOnly", true}});
    ASSERT_TRUE(demo.ok()) << demo.error().message;
    EXPECT_EQ(demo->at("isDemo"), true);
    EXPECT_EQ(demo->at("session")["user"]["name"], "jane citizen");

    // The same keyring entries, a new application.
    auto keyring = store->sibling();
    running.reset();
    application.reset();
    {
        std::lock_guard lock(eventsMutex);
        // Cleared so the checks below see only the new application's events.
        events.clear();
    }
    SetUpWith(std::move(keyring));
    // Creating the application publishes nothing; the restored state appears only once the
    // database opens, as a single signed_in event.
    EXPECT_TRUE(authEvents().empty()) << "the state was published before the start-up";
    ASSERT_TRUE(call("database.open").ok());
    EXPECT_EQ(statuses(), (std::vector<std::string> {"signed_in"}));
    auto restored = call("identity.state");
    ASSERT_TRUE(restored.ok());
    // Equal to the login's state, so the restored session keeps its demo flag, permissions and
    // trust.
    EXPECT_EQ(restored.value(), demo.value());

    // Signing out here means the launch after this one starts signed out.
    ASSERT_TRUE(call("identity.logout").ok());
    // Logout removes the keyring entry itself, not just the session in memory.
    EXPECT_EQ(store->get(std::string(identity::kSessionVaultKey)).value(), std::nullopt);
}

TEST_F(IdentityBridgeTest, SignInGoesToTheIdentityServiceTheSettingsName)
{
    // Rebuilds the application with no override, so the identity URL has to come from settings.
    auto keyring = store->sibling();
    running.reset();
    application.reset();
    identityOverride.reset();
    SetUpWith(std::move(keyring));
    ASSERT_TRUE(call("database.open").ok());

    // Run as the operator, since the page may not change settings; a value that is not a URL is
    // rejected with InvalidArgument.
    auto refused = asOperator("settings.setSection", {{"section", "general"}, {"patch", {{"identityBaseUrl", "not a url"}}}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);

    ASSERT_TRUE(asOperator("settings.setSection", {{"section", "general"}, {"patch", {{"identityBaseUrl", platform.url()}}}}).ok());
    // Sign-in can reach the reference server only through the URL just saved.
    auto signedIn = call("identity.login", {{"email", kBridgeDana}, {"password", kDemoPassword}});
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
    EXPECT_EQ(signedIn->at("session")["user"]["id"], "usr-dana-whitlock");
}

TEST_F(IdentityBridgeTest, WithoutAKeyringTheUserIsSignedInForThisLaunchAndToldWhy)
{
    ASSERT_TRUE(call("database.open").ok());
    // Every keyring write now fails whatever the key, and the notice must quote the test keyring's
    // reason.
    store->failWrites = [](const std::string&) { return true; };
    auto signedIn = call("identity.login", {{"email", kBridgeDana}, {"password", kDemoPassword}});
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
    EXPECT_EQ(signedIn->at("status"), "signed_in");
    EXPECT_EQ(signedIn->at("error"), nullptr);
    auto notice = signedIn->at("notice");
    ASSERT_TRUE(notice.is_string());
    EXPECT_NE(notice.get<std::string>().find("signed in for this session only"), std::string::npos) << notice;
    EXPECT_NE(notice.get<std::string>().find("refused by the test"), std::string::npos) << "the reason is given";
    // Nothing was stored, so the next launch would start signed out.
    EXPECT_EQ(store->get(std::string(identity::kSessionVaultKey)).value(), std::nullopt);
    ASSERT_TRUE(call("identity.myTenants").ok()) << "the session works";

    ASSERT_TRUE(call("identity.logout").ok());
    // Signing out clears the notice along with the session.
    EXPECT_EQ(call("identity.state")->at("notice"), nullptr);
}
