#include "TestSupport.h"

#include "base/EventBus.h"
#include "commands/CommandRegistry.h"
#include "database/Repositories.h"
#include "http/HttpClient.h"
#include "logging/Logger.h"
#include "network/NetworkCommands.h"
#include "network/NetworkMonitor.h"
#include "settings/SettingsService.h"
#include "support/MigratedDatabase.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace halvern;
using namespace std::chrono_literals;
using network::ManualNetworkSignal;
using network::NetworkMonitor;
using network::NetworkState;
using test::RecordedRequest;
using test::TestResponse;

// Named rather than anonymous: every test file shares one unity build.
namespace network_monitor_test {

std::vector<logging::LogRecord> networkRecords(std::string_view msg)
{
    std::vector<logging::LogRecord> found;
    for (const auto& record : logging::LogRegistry::instance().recent())
        if (record.scope == "network" && record.msg == msg)
            found.push_back(record);
    return found;
}

// The monitor over a real HTTP client and a health endpoint on loopback,
// with the operating system's signal replaced by one the test sets. The
// monitor is built and destroyed on the core thread, where it lives.
class NetworkMonitorTest : public ::testing::Test {
public:
    NetworkMonitorTest()
    {
        logging::LogRegistry::instance().clear();
        server.on("/health", [this](const RecordedRequest&) {
            TestResponse response = TestResponse::json(status.load(), Json {{"status", "ok"}});
            if (hang.load())
                return TestResponse::hanging();
            response.delay = std::chrono::milliseconds(delayMs.load());
            return response;
        });
    }

    ~NetworkMonitorTest() override
    {
        onCore([this] { monitor.reset(); });
    }

    void build(bool online = true, std::chrono::milliseconds interval = 1h)
    {
        auto owned = std::make_unique<ManualNetworkSignal>(online);
        signal = owned.get();
        onCore([&] {
            monitor = std::make_unique<NetworkMonitor>(loop, client, clock, std::move(owned));
            monitor->configure(server.url("/health"), interval);
            monitor->setProbeTimeout(400ms);
            monitor->subscribe([this](const NetworkState& state) {
                std::lock_guard lock(mutex);
                published.push_back(state);
            });
        });
    }

    // Runs fn on the core thread and waits for it; everything posted to the
    // core before it (the signal's reports) has run by then.
    template <typename F>
    void onCore(F fn)
    {
        loop.runSync([](F body) -> Task<bool> {
            body();
            co_return true;
        }(std::move(fn)));
    }

    NetworkState current()
    {
        NetworkState state;
        onCore([&] { state = monitor->state(); });
        return state;
    }

    NetworkState probeNow() { return loop.runSync(monitor->probeNow()); }

    // Waits until the state satisfies the condition; false after two seconds.
    template <typename P>
    bool waitForState(P condition)
    {
        auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            if (condition(current()))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::vector<NetworkState> publishedStates()
    {
        std::lock_guard lock(mutex);
        return published;
    }

    EventLoop loop;
    test::RunningLoop running {loop};
    test::TestHttpServer server;
    http::HttpClient client {"halvern.cloud"};
    std::atomic<int> status {200};
    std::atomic<bool> hang {false};
    std::atomic<int> delayMs {0};
    ManualNetworkSignal* signal = nullptr;
    // Probes are stamped with this clock's time.
    ManualClock clock {*Timestamp::parse("2026-05-04T08:00:00Z")};
    std::unique_ptr<NetworkMonitor> monitor;
    std::mutex mutex;
    std::vector<NetworkState> published;
};

} // namespace network_monitor_test

using namespace network_monitor_test;

TEST(NetworkHealthUrl, IsTheIdentityBaseUrlWithoutTrailingSlashPlusHealth)
{
    EXPECT_EQ(network::healthUrlFor("https://identity.halvern.cloud"), "https://identity.halvern.cloud/health");
    EXPECT_EQ(network::healthUrlFor("https://identity.halvern.cloud/"), "https://identity.halvern.cloud/health");
    EXPECT_EQ(network::healthUrlFor("http://127.0.0.1:8700/v1//"), "http://127.0.0.1:8700/v1/health");
}

TEST_F(NetworkMonitorTest, ProbeAnswersDecideReachability)
{
    build();
    struct Case {
        const char* name;
        int status;
        bool hang;
        bool reachable;
        const char* errorPart;
    };
    const Case cases[] = {
        {"200", 200, false, true, ""},
        {"503", 503, false, false, "503"},
        {"no answer", 200, true, false, "timed out"},
        {"202 after an outage", 202, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logging::LogRegistry::instance().clear();
        status = c.status;
        hang = c.hang;
        delayMs = c.reachable ? 40 : 0;
        clock.advance(std::chrono::minutes(1));
        NetworkState state = probeNow();
        EXPECT_FALSE(state.checking);
        ASSERT_TRUE(state.isPlatformReachable.has_value());
        EXPECT_EQ(*state.isPlatformReachable, c.reachable);
        EXPECT_EQ(state.lastCheckedAt, clock.now().toString());
        auto failures = networkRecords("platform health probe failed");
        if (c.reachable) {
            ASSERT_TRUE(state.latencyMs.has_value());
            EXPECT_GE(*state.latencyMs, 40) << "the latency is not the round trip";
            EXPECT_LT(*state.latencyMs, 2000);
            EXPECT_TRUE(failures.empty()) << (failures.empty() ? Json() : failures[0].data);
        } else {
            EXPECT_FALSE(state.latencyMs.has_value());
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].level, logging::Level::Warn);
            EXPECT_EQ(failures[0].data["url"], server.url("/health"));
            EXPECT_NE(failures[0].data["error"].get<std::string>().find(c.errorPart), std::string::npos)
                << failures[0].data["error"];
        }
    }
    EXPECT_EQ(server.requests().front().method, "GET");
    EXPECT_EQ(server.requests().front().path, "/health");

    // Every probe was shown in flight, then settled.
    auto states = publishedStates();
    ASSERT_EQ(states.size(), 8u);
    for (std::size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(states[i].checking, i % 2 == 0) << "state " << i;
}

TEST_F(NetworkMonitorTest, GoingOfflineDropsReachabilityAtOnceAndOnlyASuccessfulProbeRestoresIt)
{
    build();
    onCore([this] { monitor->start(); });
    ASSERT_TRUE(waitForState([](const NetworkState& s) { return s.isPlatformReachable == true; }))
        << "the start did not probe";

    status = 503;
    signal->setOnline(false);
    NetworkState offline = current();
    EXPECT_FALSE(offline.isOnline);
    EXPECT_EQ(offline.isPlatformReachable, false);
    EXPECT_EQ(networkRecords("network offline").size(), 1u);

    signal->setOnline(true);
    NetworkState back = current();
    EXPECT_TRUE(back.isOnline);
    EXPECT_EQ(back.isPlatformReachable, false) << "reachability came back before a probe succeeded";
    EXPECT_EQ(networkRecords("network online").size(), 1u);
    // The reconnect probes; the platform still answers 503.
    ASSERT_TRUE(server.waitForRequests(2, 2s)) << "coming back online did not probe";
    ASSERT_TRUE(waitForState([](const NetworkState& s) { return !s.checking; }));
    EXPECT_EQ(current().isPlatformReachable, false);
    EXPECT_EQ(networkRecords("platform health probe failed").size(), 1u);

    // A shorter interval takes effect at once; its next tick finds the platform back.
    status = 200;
    onCore([this] { monitor->configure(server.url("/health"), 50ms); });
    ASSERT_TRUE(waitForState([](const NetworkState& s) { return s.isPlatformReachable == true; }));
    EXPECT_TRUE(current().latencyMs.has_value());

    // Stopped, the monitor no longer hears the signal or ticks.
    onCore([this] { monitor->stop(); });
    std::size_t requests = server.requestCount();
    signal->setOnline(false);
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(current().isOnline);
    EXPECT_LE(server.requestCount(), requests + 1) << "ticks went on after stop";
}

TEST_F(NetworkMonitorTest, ProbesAreSkippedWhileOfflineAndNeverDoubled)
{
    build(false, 20ms);
    onCore([this] { monitor->start(); });
    NetworkState offline = probeNow();
    EXPECT_FALSE(offline.isOnline);
    EXPECT_FALSE(offline.isPlatformReachable.has_value()) << "an offline start is not a probe result";
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(server.requestCount(), 0u) << "probed while offline";

    // Online, with a slow platform: the ticks and a probe asked for meanwhile
    // all find the first probe in flight.
    delayMs = 300;
    signal->setOnline(true);
    ASSERT_TRUE(server.waitForRequests(1, 2s));
    auto [state, requests] = loop.runSync([this]() -> Task<std::pair<NetworkState, std::size_t>> {
        NetworkState joined = co_await monitor->probeNow();
        // Counted before anything else can run on the core thread, then stopped
        // so that no later tick adds to the count.
        std::size_t count = server.requestCount();
        monitor->stop();
        co_return std::pair<NetworkState, std::size_t> {joined, count};
    }());
    EXPECT_EQ(state.isPlatformReachable, true);
    EXPECT_EQ(requests, 1u) << "a probe started while another was in flight";
}

TEST_F(NetworkMonitorTest, AProbeOvertakenByANetworkChangeIsDroppedAndRepeated)
{
    build();
    delayMs = 300;
    onCore([this] { monitor->start(); });
    ASSERT_TRUE(server.waitForRequests(1, 2s));

    // Down and back while the first probe is out: the reconnect cannot
    // probe (one is in flight), and the first answer describes the network
    // before the change.
    signal->setOnline(false);
    signal->setOnline(true);
    delayMs = 0;
    ASSERT_TRUE(server.waitForRequests(2, 2s)) << "the overtaken probe was not repeated";
    ASSERT_TRUE(waitForState([](const NetworkState& s) { return s.isPlatformReachable == true && !s.checking; }));

    // Down while a probe is out and still down when it answers: the platform
    // stays unreachable.
    delayMs = 200;
    auto probing = std::async(std::launch::async, [this] { return probeNow(); });
    ASSERT_TRUE(server.waitForRequests(3, 2s));
    signal->setOnline(false);
    NetworkState dropped = probing.get();
    EXPECT_FALSE(dropped.isOnline);
    EXPECT_EQ(dropped.isPlatformReachable, false);

    for (const auto& state : publishedStates())
        EXPECT_FALSE(!state.isOnline && state.isPlatformReachable == true) << "reachable while offline";
}

TEST_F(NetworkMonitorTest, FollowsTheSettingsAndPublishesToThePage)
{
    test::MigratedDatabase db {clock.now()};
    settings::SettingsService service(settings::AppConfig::fromBuild(),
        [&db]() -> Result<database::Repositories*> { return &db.repositories(); });
    commands::CommandRegistry registry;
    EventBus events;
    std::mutex eventsMutex;
    std::vector<Json> pageEvents;
    events.subscribe([&](std::string_view name, const Json& payload) {
        std::lock_guard lock(eventsMutex);
        if (name == network::kNetworkStateEvent)
            pageEvents.push_back(payload);
    });

    build();
    // The monitor follows the service and publishes on the bus: it goes first.
    struct MonitorFirst {
        NetworkMonitorTest* test;
        ~MonitorFirst()
        {
            test->onCore([this] { test->monitor.reset(); });
        }
    } monitorFirst {this};
    onCore([&] {
        monitor->followSettings(service);
        auto area = registry.area("network");
        network::registerCommands(area, *monitor, events);
    });
    EXPECT_EQ(monitor->healthUrl(), network::healthUrlFor(settings::AppConfig::fromBuild().identityBaseUrl));
    EXPECT_EQ(monitor->interval(), 60s) << "the interval is not offline.autoSyncIntervalSec";

    // Started against one platform, then pointed at another while running:
    // the new one is probed at once rather than at the next tick.
    server.on("/id/health", [](const RecordedRequest&) { return TestResponse::json(200, Json::object()); });
    onCore([&] {
        ASSERT_TRUE(service.setSection("general", Json {{"identityBaseUrl", server.url("/old/")}}).ok());
        monitor->start();
    });
    ASSERT_TRUE(waitForState([](const NetworkState& s) { return s.isPlatformReachable == false; }));
    EXPECT_EQ(server.requests().front().path, "/old/health");
    onCore([&] {
        ASSERT_TRUE(service.setSection("general", Json {{"identityBaseUrl", server.url("/id/")}}).ok());
        ASSERT_TRUE(service.setSection("offline", Json {{"autoSyncIntervalSec", 15}}).ok());
    });
    EXPECT_EQ(monitor->healthUrl(), server.url("/id/health"));
    EXPECT_EQ(monitor->interval(), 15s);
    ASSERT_TRUE(waitForState([](const NetworkState& s) { return s.isPlatformReachable == true; }))
        << "a new identity URL was not probed";

    auto answer = loop.runSync(registry.invoke("network.probeNow", Json::object(), commands::Capability::all()));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ((*answer)["isPlatformReachable"], true);
    EXPECT_TRUE((*answer)["latencyMs"].is_number_integer());
    EXPECT_EQ((*answer)["checking"], false);
    auto stateAnswer = loop.runSync(registry.invoke("network.state", Json::object(), commands::Capability::all()));
    ASSERT_TRUE(stateAnswer.ok());
    EXPECT_EQ(*stateAnswer, current().toJson());
    EXPECT_EQ(server.requests().back().path, "/id/health");

    std::lock_guard lock(eventsMutex);
    ASSERT_FALSE(pageEvents.empty());
    EXPECT_EQ(pageEvents.back(), current().toJson());
    EXPECT_EQ(pageEvents.back().size(), 5u);
}
