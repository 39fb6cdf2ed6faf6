/*
 * Tests SingleFlight<int>, where callers who call run while a run is in flight await that run's
 * result rather than starting their own. countedRun and failingRun record each start in a shared
 * FlightCounter and sleep, so later callers arrive mid-flight. joinFlight and joinFailingFlight
 * are detached callers that store what they got in shared vectors. The test coroutine polls those
 * vectors until every caller has reported.
 */
#include "TestSupport.h"
#include "base/SingleFlight.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace halvern;

// Named rather than anonymous: every test file shares one unity build.
namespace single_flight_test {

struct FlightCounter {
    int runs = 0;
};

// The work of one run: counts itself, then waits so that later callers
// arrive while it is in flight.
Task<int> countedRun(EventLoop& loop, std::shared_ptr<FlightCounter> counter)
{
    // The run number is taken before the sleep, so every caller that joined this run gets the same
    // number.
    int run = ++counter->runs;
    co_await loop.sleep(std::chrono::milliseconds(30));
    co_return run;
}

Task<void> joinFlight(SingleFlight<int>& flight, EventLoop& loop, std::shared_ptr<FlightCounter> counter,
    std::shared_ptr<std::vector<int>> results)
{
    // Each detached caller hands in its own countedRun, but the counter shows that only one of
    // them starts while the flight is shared.
    results->push_back(co_await flight.run(countedRun(loop, counter)));
}

Task<int> failingRun(EventLoop& loop, std::shared_ptr<FlightCounter> counter)
{
    ++counter->runs;
    co_await loop.sleep(std::chrono::milliseconds(10));
    throw std::runtime_error("identity service unreachable");
}

Task<void> joinFailingFlight(SingleFlight<int>& flight, EventLoop& loop, std::shared_ptr<FlightCounter> counter,
    std::shared_ptr<std::vector<std::string>> errors)
{
    try {
        co_await flight.run(failingRun(loop, counter));
        errors->push_back("no error");
    } catch (const std::exception& error) {
        errors->push_back(error.what());
    }
}

} // namespace single_flight_test

using namespace single_flight_test;

TEST(SingleFlight, CallersDuringARunShareItAndALaterCallStartsAFreshOne)
{
    EventLoop loop;
    test::RunningLoop running(loop);
    SingleFlight<int> flight;
    auto counter = std::make_shared<FlightCounter>();
    auto results = std::make_shared<std::vector<int>>();

    loop.runSync([&]() -> Task<bool> {
        for (int i = 0; i < 3; ++i)
            loop.spawnDetached(joinFlight(flight, loop, counter, results));
        // Polls every 5 ms until all three callers have a result; by then the shared run has
        // ended.
        while (results->size() < 3)
            co_await loop.sleep(std::chrono::milliseconds(5));
        EXPECT_FALSE(flight.inFlight());
        // A call after the flight has ended starts a new run, which counts itself as run 2.
        results->push_back(co_await flight.run(countedRun(loop, counter)));
        co_return true;
    }());

    EXPECT_EQ(*results, (std::vector<int> {1, 1, 1, 2}));
    EXPECT_EQ(counter->runs, 2);
}

TEST(SingleFlight, AFailedRunReachesEveryWaiterAndIsNotKept)
{
    EventLoop loop;
    test::RunningLoop running(loop);
    SingleFlight<int> flight;
    auto counter = std::make_shared<FlightCounter>();
    auto errors = std::make_shared<std::vector<std::string>>();

    loop.runSync([&]() -> Task<bool> {
        loop.spawnDetached(joinFailingFlight(flight, loop, counter, errors));
        loop.spawnDetached(joinFailingFlight(flight, loop, counter, errors));
        while (errors->size() < 2)
            co_await loop.sleep(std::chrono::milliseconds(5));
        co_return true;
    }());
    EXPECT_EQ(*errors, (std::vector<std::string> {"identity service unreachable", "identity service unreachable"}));
    // Both callers got the one failure, and the failing run started once.
    EXPECT_EQ(counter->runs, 1);

    auto counter2 = std::make_shared<FlightCounter>();
    // A fresh counter gives 1 only if this call started a new run rather than receiving the stored
    // exception.
    EXPECT_EQ(loop.runSync(flight.run(countedRun(loop, counter2))), 1) << "the failure was kept for later callers";
}
