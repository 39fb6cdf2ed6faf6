#include "core/identity/IdentityTestSupport.h"
#include "app/Application.h"
#include "support/QueueRows.h"
#include "identity/AuthState.h"
#include "sync/SyncCommands.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace halvern;
using identity_test_support::DemoPlatform;
using identity_test_support::kDemoPassword;
using identity_test_support::KeyringStore;

// Named rather than anonymous: every test file shares one unity build.
namespace sync_engine_commands_test {

// The sync commands as the page calls them: through the registry with the
// page's grants, in the composed application, signed in at the reference
// platform.
class SyncEngineCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        app::Options options;
        options.dataDir = dir.path();
        options.echoLog = false;
        options.identityBaseUrl = platform.url();
        auto created = app::Application::create(options, platform::createPathResolver(dir.path()),
            std::make_unique<KeyringStore>());
        ASSERT_TRUE(created.ok()) << created.error().message;
        application = std::move(created.value());
        application->events().subscribe([this](std::string_view name, const Json& payload) {
            std::lock_guard lock(mutex);
            if (name == sync::kSyncStateEvent)
                states.push_back(payload);
        });
        running = std::make_unique<test::RunningLoop>(application->loop());
    }

    void TearDown() override
    {
        running.reset();
        application.reset();
    }

    Result<Json> call(std::string name, Json args = Json::object())
    {
        return application->loop().runSync(application->call(name, std::move(args), application->uiCapability()));
    }

    Json lastState()
    {
        std::lock_guard lock(mutex);
        return states.empty() ? Json() : states.back();
    }

    DemoPlatform platform;
    test::TempDir dir;
    std::unique_ptr<app::Application> application;
    std::unique_ptr<test::RunningLoop> running;
    std::mutex mutex;
    std::vector<Json> states;
};

} // namespace sync_engine_commands_test

using namespace sync_engine_commands_test;

TEST_F(SyncEngineCommandsTest, EachCommandChecksItsOwnPermissionAndTheStateFollowsTheQueue)
{
    ASSERT_TRUE(call("database.open").ok());

    // Signed out, nobody may read or change the queue.
    for (auto [name, args] : {std::pair {"sync.state", Json::object()}, std::pair {"sync.runNow", Json::object()},
             std::pair {"sync.clearCompleted", Json::object()},
             std::pair {"sync.resolveConflict", Json {{"id", "sq-004"}, {"resolution", "local"}}}}) {
        auto refused = call(name, args);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().code, ErrorCode::Permission) << name;
        EXPECT_EQ(refused.error().reason, reasons::kSignInRequired) << name;
    }

    ASSERT_TRUE(call("identity.login", {{"email", "dana.whitlock@example.com"}, {"password", kDemoPassword}}).ok());
    test::queueCompleteRows(*application, 5);
    auto state = call("sync.state");
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(state->at("counts"),
        (Json {{"PENDING", 0}, {"SYNCING", 0}, {"COMPLETE", 5}, {"FAILED", 0}, {"CONFLICT", 0}}));
    EXPECT_EQ(state->at("items").size(), 5u);
    EXPECT_EQ(state->at("running"), false);
    EXPECT_EQ(lastState().at("items").size(), 5u);

    // The event carries the queue only to a session that may read it: the
    // page hears an empty state when the grant goes, and the queue again
    // when it comes back.
    auto& auth = application->service<identity::AuthState>();
    auth.setDeviceTrust(policy::DeviceTrust::BrowserOnly);
    EXPECT_EQ(lastState().at("items"), Json::array());
    EXPECT_EQ(lastState().at("counts").at("COMPLETE"), 0);
    auth.setDeviceTrust(policy::DeviceTrust::Trusted);
    EXPECT_EQ(lastState().at("items").size(), 5u);

    auto cleared = call("sync.clearCompleted");
    ASSERT_TRUE(cleared.ok()) << cleared.error().message;
    EXPECT_EQ(cleared.value(), (Json {{"removed", 5}}));
    // The state event follows the change once the loop has read it.
    ASSERT_TRUE(call("sync.state").ok());
    EXPECT_EQ(lastState().at("counts").at("COMPLETE"), 0);
    EXPECT_EQ(lastState().at("items"), Json::array());

    auto notInConflict = call("sync.resolveConflict", {{"id", "sq-004"}, {"resolution", "remote"}});
    ASSERT_TRUE(notInConflict.ok()) << notInConflict.error().message;
    EXPECT_EQ(notInConflict.value(), false);
    auto longId = call("sync.retry", {{"id", std::string(5000, 'x')}});
    ASSERT_FALSE(longId.ok());
    EXPECT_EQ(longId.error().code, ErrorCode::InvalidArgument);
    EXPECT_FALSE(call("sync.resolveConflict", {{"id", "sq-004"}, {"resolution", "mine"}}).ok());

    // A browser-only device may not sync offline; deciding conflicts is a
    // separate grant it keeps.
    application->service<identity::AuthState>().setDeviceTrust(policy::DeviceTrust::BrowserOnly);
    auto browserOnly = call("sync.state");
    ASSERT_FALSE(browserOnly.ok());
    EXPECT_EQ(browserOnly.error().reason, reasons::kPermissionDenied);
    EXPECT_EQ(browserOnly.error().details, (Json {{"permission", "CAN_SYNC_OFFLINE"}}));
    EXPECT_TRUE(call("sync.resolveConflict", {{"id", "sq-004"}, {"resolution", "local"}}).ok());
}
