/*
 * Starts the whole application on an in-memory credential store, opens the database, signs in a
 * demo user, sets an app PIN, saves one task and then locks, so each test begins on the lock
 * screen. The first test walks every page-allowed command in the manifest and checks that only
 * those pin::answeredWhileLocked names get past the lock. It then checks that the command-line
 * capability meets the same refusal and that the right PIN restores access to the saved task. The
 * second test checks that signing out clears the lock.
 */
#include "support/ComposedApplicationTest.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "pin/AppLockGate.h"
#include "pin/PinLock.h"
#include "Platform.h"

#include <gtest/gtest.h>

using namespace halvern;

namespace app_lock_gate_test {

// The whole application with a demo session whose app PIN is set, locked
// as the inactivity watch or a restored session locks it.
class AppLockGateTest : public test::ComposedApplicationTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start(app::Options {}, platform::createMemoryCredentialStore()).ok());
        ASSERT_TRUE(call("database.open").ok());
        auto demo = call("identity.login", {{"email", "jane.citizen@example.org"}, {"password", "demo"}, {"demoOnly", true}});
        ASSERT_TRUE(demo.ok()) << demo.error().message;
        ASSERT_TRUE(call("pin.set", {{"pin", "2468"}, {"confirm", "2468"}}).ok());
        // The single saved task is what the listing after unlock counts as one item.
        ASSERT_TRUE(call("workspace.saveEntity", {{"input", {{"entityType", "TASK"}, {"entityId", "TSK-1"}, {"name", "Pour slab"}}}}));
        lock();
    }

    void lock()
    {
        auto& pinLock = application->service<pin::PinLock>();
        // The lock is taken inside a coroutine run to completion on the application loop, so it
        // has applied before identity.state is read.
        application->loop().runSync([](pin::PinLock* target) -> Task<bool> {
            target->lock();
            co_return true;
        }(&pinLock));
        ASSERT_EQ(call("identity.state")->at("locked"), true);
    }

    Result<Json> callAsCommandLine(std::string name, Json args)
    {
        // Uses Capability::all() rather than the page's capability, standing for the command line.
        return application->loop().runSync(application->call(std::move(name), std::move(args), commands::Capability::all()));
    }
};

} // namespace app_lock_gate_test

using namespace app_lock_gate_test;

TEST_F(AppLockGateTest, EveryPageCommandButTheLockScreensIsRefusedWhileLocked)
{
    std::size_t refused = 0;
    const Json manifest = application->commands().manifest();
    for (const auto& command : manifest["commands"]) {
        const auto name = command["name"].get<std::string>();
        // Commands the page may not call are skipped. Logout is skipped too, because the second
        // test shows it ends the lock, which would let every later command through.
        if (!application->uiCapability().allows(name) || name == "identity.logout")
            continue;
        SCOPED_TRACE(name);
        // Arguments left empty: the lock is checked before anything else
        // about the call, so none of these can act.
        auto answer = call(name, Json::object());
        const bool lockedOut = !answer && answer.error().reason == identity::kAppLockedReason;
        // Refused for the lock exactly when the command is not one answered while locked.
        EXPECT_EQ(lockedOut, !pin::answeredWhileLocked(name));
        if (lockedOut) {
            ++refused;
            EXPECT_EQ(answer.error().code, ErrorCode::Permission);
            EXPECT_NE(answer.error().message.find("locked"), std::string::npos);
        }
    }
    // Guards against an empty walk passing vacuously.
    EXPECT_GT(refused, 50u) << "the manifest was not walked";
    EXPECT_EQ(call("identity.state")->at("locked"), true) << "a refused command unlocked the app";

    // The command line meets the same lock.
    auto setting = callAsCommandLine("settings.setSection", {{"section", "security"}, {"patch", {{"requirePin", false}}}});
    ASSERT_FALSE(setting);
    EXPECT_EQ(setting.error().reason, identity::kAppLockedReason);

    // The right PIN opens it again.
    EXPECT_EQ(call("pin.unlock", {{"pin", "1111"}}).error().reason, pin::kIncorrectPinReason);
    ASSERT_TRUE(call("pin.unlock", {{"pin", "2468"}}));
    auto listed = call("workspace.listEntities", {{"filter", {{"entityType", "TASK"}}}});
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->at("items").size(), 1u);
}

TEST_F(AppLockGateTest, SigningOutFromTheLockScreenEndsTheLock)
{
    ASSERT_TRUE(call("identity.logout"));
    auto state = call("identity.state");
    EXPECT_EQ(state->at("locked"), false);
    EXPECT_EQ(state->at("session"), nullptr);
}
