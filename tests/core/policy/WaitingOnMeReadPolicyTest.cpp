/*
 * Checks that the action queue's count of claims waiting on the user matches the number of
 * progress claims the entity list shows, as the device's trust goes from Trusted to BrowserOnly
 * and back. SetUp starts the composed application on an in-memory credential store, opens the
 * database and signs in a demo-only session. onDevice changes trust on the running application,
 * and claimsSeen reads both views after each change.
 */
#include "support/ComposedApplicationTest.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "identity/AuthState.h"
#include "Platform.h"

#include <gtest/gtest.h>

using namespace halvern;

namespace waiting_on_me_read_policy_test {

// "Waiting on me" and the lists, as the page reads them, over the same
// records on a device whose trust changes.
class WaitingOnMeReadPolicyTest : public test::ComposedApplicationTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(start(app::Options {}, platform::createMemoryCredentialStore()).ok());
        ASSERT_TRUE(call("database.open").ok());
        ASSERT_TRUE(call("identity.login", {{"email", "dana.whitlock@example.com"}, {"password", "demo"}, {"demoOnly", true}}));
    }

    void onDevice(policy::DeviceTrust trust)
    {
        auto& auth = application->service<identity::AuthState>();
        // The state pointer and the trust are coroutine parameters rather than captures, so they
        // are copied into the coroutine frame; runSync then runs the coroutine to completion on
        // the application's loop.
        application->loop().runSync([](identity::AuthState* state, policy::DeviceTrust to) -> Task<bool> {
            state->setDeviceTrust(to);
            co_return true;
        }(&auth, trust));
    }

    // How many claims the list shows and the queue names.
    std::pair<std::size_t, std::int64_t> claimsSeen()
    {
        auto listed = call("workspace.listEntities", {{"filter", {{"entityType", "PROGRESS_CLAIM"}}}});
        auto waiting = call("actionQueue.waitingOnMe");
        EXPECT_TRUE(listed) << listed.error().message;
        EXPECT_TRUE(waiting) << waiting.error().message;
        // {0, -1} never equals an expected pair, so a failed call also fails the comparison in the
        // test.
        if (!listed || !waiting)
            return {0, -1};
        return {listed->at("items").size(), waiting->at("byKind")["claim"].get<std::int64_t>()};
    }
};

} // namespace waiting_on_me_read_policy_test

using namespace waiting_on_me_read_policy_test;

TEST_F(WaitingOnMeReadPolicyTest, TheQueueNamesOnlyTheRecordsTheListsMayShow)
{
    for (const char* id : {"CLM-1", "CLM-2", "CLM-3"}) {
        // Each claim is saved and then submitted, and after the loop all three show in both the
        // list and the queue, giving {3, 3}.
        ASSERT_TRUE(call("workspace.saveEntity", {{"input", {{"entityType", "PROGRESS_CLAIM"}, {"entityId", id}, {"name", id}}}}));
        auto submitted = call("workspace.runWorkflowAction",
            {{"entityType", "PROGRESS_CLAIM"}, {"entityId", id}, {"action", "submitted"}});
        ASSERT_TRUE(submitted) << submitted.error().message;
    }
    EXPECT_EQ(claimsSeen(), (std::pair<std::size_t, std::int64_t> {3, 3}));

    // A browser-only device holds no records, so nothing is waiting on it.
    onDevice(policy::DeviceTrust::BrowserOnly);
    EXPECT_EQ(claimsSeen(), (std::pair<std::size_t, std::int64_t> {0, 0}));

    onDevice(policy::DeviceTrust::Trusted);
    EXPECT_EQ(claimsSeen(), (std::pair<std::size_t, std::int64_t> {3, 3}));
}
