/*
 * Tests the EventLoop's threading and timing. blocking() runs a callable on another thread and
 * resumes the awaiting coroutine on the core thread with its result or its exception. sleep()
 * timers let detached and awaited coroutines interleave. Values captured by copy in blocking work
 * stay alive until that work runs. Each test runs a loop through test::RunningLoop and drives one
 * coroutine with runSync.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace halvern;

TEST(EventLoop, BlockingWorkRunsOffTheCoreThreadAndResumesOnIt)
{
    EventLoop loop;
    test::RunningLoop running(loop);
    auto threads = loop.runSync([&]() -> Task<std::pair<bool, bool>> {
        // The worker reports whether it ran off the core thread; the check after the co_await
        // shows where the coroutine resumed.
        bool workerOffCore = co_await loop.blocking([&] { return !loop.onCoreThread(); });
        co_return std::pair {workerOffCore, loop.onCoreThread()};
    }());
    EXPECT_TRUE(threads.first) << "blocking work ran on the core thread";
    EXPECT_TRUE(threads.second) << "the coroutine did not resume on the core thread";
}

TEST(EventLoop, ExceptionsFromBlockingWorkReachTheAwaiter)
{
    EventLoop loop;
    test::RunningLoop running(loop);
    auto message = loop.runSync([&]() -> Task<std::string> {
        try {
            // The callable throws on the worker; the exception is rethrown at the co_await and
            // caught below.
            co_await loop.blocking([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::exception& error) {
            co_return std::string(error.what());
        }
        co_return std::string();
    }());
    EXPECT_EQ(message, "disk gone");
}

namespace {
// Coroutine arguments are copied into the frame; lambda captures are not,
// which is why detached work takes what it needs as arguments.
Task<void> appendLater(EventLoop& loop, std::shared_ptr<std::string> log)
{
    co_await loop.sleep(std::chrono::milliseconds(20));
    *log += "slow ";
}
} // namespace

TEST(EventLoop, TimersInterleaveOnOneThread)
{
    EventLoop loop;
    test::RunningLoop running(loop);
    auto order = loop.runSync([&]() -> Task<std::string> {
        auto log = std::make_shared<std::string>();
        // The detached task gets the loop and the log as arguments, so its own frame holds them.
        loop.spawnDetached(appendLater(loop, log));
        co_await loop.sleep(std::chrono::milliseconds(1));
        *log += "fast ";
        // Waits well past the detached task's 20 ms sleep, so its append lands before the log is
        // returned; the order must be fast, then slow.
        co_await loop.sleep(std::chrono::milliseconds(60));
        co_return *log;
    }());
    EXPECT_EQ(order, "fast slow ");
}

TEST(EventLoop, BlockingWorkKeepsWhatItCapturesByValue)
{
    EventLoop loop;
    test::RunningLoop running(loop);
    auto text = loop.runSync([&]() -> Task<std::string> {
        std::string longEnoughToLiveOnTheHeap(100, 'x');
        // The lambda owns its copy of the string, so the worker reads that copy and does not
        // depend on the coroutine's local.
        auto copied = co_await loop.blocking([held = longEnoughToLiveOnTheHeap + "!"]() { return held; });
        co_await loop.blocking([held = std::string("side effect only")]() { (void)held.size(); });
        co_return copied;
    }());
    EXPECT_EQ(text, std::string(100, 'x') + "!");
}
