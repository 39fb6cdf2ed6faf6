/*
 * Tests run the secure-store commands through a full Application built on a temporary directory,
 * its path resolver and the platform credential store, calling each command synchronously on the
 * application's loop with the UI capability. SetUp builds the application, starts a RunningLoop
 * over its loop and picks a key unique to the process and test. TearDown deletes that key so no
 * entry outlives a test.
 */
#include "TestSupport.h"

#include "Platform.h"
#include "app/Application.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace halvern;

namespace {

// The credential commands run against the real Secret Service of the
// session (the test script starts gnome-keyring in its own D-Bus session).
class SecureStoreCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto created = app::Application::create(app::Options {dir.path(), false, false},
            platform::createPathResolver(dir.path()), platform::createCredentialStore());
        ASSERT_TRUE(created.ok()) << created.error().message;
        application = std::move(created.value());
        running = std::make_unique<halvern::test::RunningLoop>(application->loop());
        // Process id plus test name, e.g. "test-key-4242-SetGetOverwriteAndDelete", keeps parallel
        // runs and the two tests from sharing one keyring entry.
        key = "test-key-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // The result is ignored: cleanup runs even after the test deleted the key, which succeeds
    // since deleting an absent key is not an error.
    void TearDown() override { (void)call("secure_store_delete", {{"key", key}}); }

    Result<Json> call(std::string name, Json args)
    {
        // runSync waits on the loop until the command's result is ready.
        return application->loop().runSync(application->call(name, std::move(args), application->uiCapability()));
    }

    halvern::test::TempDir dir;
    std::unique_ptr<app::Application> application;
    std::unique_ptr<halvern::test::RunningLoop> running;
    std::string key;
};

} // namespace

TEST_F(SecureStoreCommands, SetGetOverwriteAndDelete)
{
    // Failing rather than skipping keeps a run without a keyring from passing unnoticed.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_FAIL() << "no D-Bus session: run the tests through scripts/test.sh, which starts a keyring";

    auto missing = call("secure_store_get", {{"key", key}});
    ASSERT_TRUE(missing.ok()) << missing.error().message;
    EXPECT_TRUE(missing->is_null());
    EXPECT_TRUE(call("secure_store_delete", {{"key", key}}).ok()) << "deleting an absent key succeeds";

    ASSERT_TRUE(call("secure_store_set", {{"key", key}, {"value", "first"}}).ok());
    // Non-ASCII text checks that the overwritten value comes back byte for byte.
    auto second = call("secure_store_set", {{"key", key}, {"value", "sécond ✓"}});
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(call("secure_store_get", {{"key", key}}).value(), "sécond ✓");

    ASSERT_TRUE(call("secure_store_delete", {{"key", key}}).ok());
    EXPECT_TRUE(call("secure_store_get", {{"key", key}})->is_null());
}

TEST_F(SecureStoreCommands, ArgumentsAreCheckedBeforeTheStoreIsTouched)
{
    // A number where text is expected must be rejected by the argument check, with this exact
    // message.
    auto result = call("secure_store_set", {{"key", key}, {"value", 42}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "invalid args `value` for command `secure_store_set`: expected text");
}
