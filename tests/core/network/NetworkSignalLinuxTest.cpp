#include "network/NetworkSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <string>
#include <mutex>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvern;

// Named rather than anonymous: every test file shares one unity build.
namespace network_signal_linux_test {

// What the child reports through its exit code.
enum SignalOutcome {
    kPassed = 0,
    kOnlineWithoutInterfaces = 10,
    kInterfaceNotCreated = 11,
    kOnlineNotReported = 12,
    kOnlineNotAnswered = 13,
    kOfflineNotReported = 14,
    kCannotIsolate = 77,
};

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    file.close();
    return !file.fail();
}

bool becomeRootOfFreshNetwork()
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // Mapped to root, so that the `ip` commands we start keep the rights.
    return writeFile("/proc/self/setgroups", "deny")
        && writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
        && writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Runs in a child process with a network of its own, empty but for a
// loopback that is down: the signal must answer offline, then report the
// change when a real interface (a veth pair) comes up with an address, and
// again when it goes down.
int watchAFreshNetwork()
{
    if (std::system("command -v ip >/dev/null 2>&1") != 0)
        return kCannotIsolate;
    // As root a network namespace is enough; otherwise a user namespace in
    // which we are root grants the rights inside it, where the machine allows that.
    if (unshare(CLONE_NEWNET) != 0 && !becomeRootOfFreshNetwork())
        return kCannotIsolate;

    auto signal = network::createSystemNetworkSignal();
    if (signal->isOnline())
        return kOnlineWithoutInterfaces;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> reports;
    signal->watch([&](bool online) {
        std::lock_guard lock(mutex);
        reports.push_back(online);
        changed.notify_all();
    });
    auto waitFor = [&](bool wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
            [&] { return !reports.empty() && reports.back() == wanted; });
    };

    if (std::system("ip link add hvtest0 type veth peer name hvtest1 && ip addr add 10.91.0.1/24 dev hvtest0"
                    " && ip link set hvtest1 up && ip link set hvtest0 up")
        != 0)
        return kInterfaceNotCreated;
    if (!waitFor(true))
        return kOnlineNotReported;
    if (!signal->isOnline())
        return kOnlineNotAnswered;

    if (std::system("ip link set hvtest0 down") != 0)
        return kInterfaceNotCreated;
    if (!waitFor(false))
        return kOfflineNotReported;
    signal->unwatch();
    return kPassed;
}

} // namespace network_signal_linux_test

using namespace network_signal_linux_test;

TEST(NetworkSignalLinux, ReportsAnInterfaceComingUpAndGoingDown)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(watchAFreshNetwork());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended abnormally";
    int outcome = WEXITSTATUS(status);
    if (outcome == kCannotIsolate)
        GTEST_SKIP() << "this machine allows no private network namespace (or has no `ip`)";
    EXPECT_EQ(outcome, kPassed) << "outcome " << outcome
                                << " (10 online without interfaces, 11 interface not created, 12 online not reported, "
                                   "13 online not answered, 14 offline not reported)";
}

TEST(NetworkSignalLinux, WatchingStartsAndStopsCleanly)
{
    auto signal = network::createSystemNetworkSignal();
    for (int round = 0; round < 3; ++round) {
        signal->watch([](bool) {});
        signal->unwatch();
    }
    signal->unwatch();
    signal->watch([](bool) {});
    // Destroying a watching signal stops its thread.
}
