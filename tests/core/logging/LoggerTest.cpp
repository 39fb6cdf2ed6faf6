/*
 * Checks that LogRegistry stamps records from the clock it is given: a manual clock fixes and
 * advances the time, and setting the clock back to null returns to the system clock.
 */
#include "base/Clock.h"
#include "logging/Logger.h"

#include <gtest/gtest.h>

using namespace halvern;

TEST(LogRegistry, StampsRecordsWithItsClock)
{
    auto& registry = logging::LogRegistry::instance();
    auto clock = std::make_shared<ManualClock>(*Timestamp::parse("2026-12-13T14:55:01.123Z"));
    registry.setClock(clock);
    // Cleared after the clock is set, so only this test's records are read back.
    registry.clear();
    logging::createLogger("clockTest").info("first");
    // .123 s plus 877 ms lands exactly on the next whole second, .000.
    clock->advance(std::chrono::milliseconds(877));
    logging::createLogger("clockTest").info("second");
    // Back to the system clock before anything can fail, for the tests that follow.
    registry.setClock(nullptr);

    auto records = registry.recent();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].ts, "2026-12-13T14:55:01.123Z");
    EXPECT_EQ(records[1].ts, "2026-12-13T14:55:02.000Z");

    // After the reset the stamp comes from the system clock: no longer the manual time, yet still
    // a valid timestamp.
    logging::createLogger("clockTest").info("third");
    auto third = registry.recent(1).at(0);
    EXPECT_NE(third.ts, "2026-12-13T14:55:02.000Z");
    EXPECT_TRUE(Timestamp::parse(third.ts).has_value()) << third.ts;
}
