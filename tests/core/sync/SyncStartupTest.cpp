#include "core/identity/IdentityTestSupport.h"
#include "support/FaultProxy.h"
#include "app/Application.h"
#include "base/EventLoop.h"
#include "database/DataLayer.h"
#include "identity/AuthState.h"
#include "network/NetworkMonitor.h"
#include "sync/SyncEngine.h"
#include "sync/SyncStartup.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace halvern;
using identity_test_support::DemoPlatform;
using identity_test_support::kDemoPassword;
using identity_test_support::KeyringStore;
using namespace std::chrono_literals;

// Named rather than anonymous: every test file shares one unity build.
namespace sync_startup_test {

// The sync timer's waits, crossed by hand: the test moves the hand clock and
// every wait whose time has come ends. Touched on the core thread only.
class HandTimers {
public:
    class Timer final : public sync::IntervalTimer {
    public:
        Timer(HandTimers& owner, EventLoop& loop) : m_owner(owner), m_timer(loop.executor()) {}
        ~Timer() override { m_owner.m_armed.erase(this); }

        Task<void> wait(std::chrono::milliseconds period) override
        {
            m_deadline = m_owner.m_now + period;
            m_timer.expires_at(boost::asio::steady_timer::time_point::max());
            m_owner.m_armed.insert(this);
            boost::system::error_code ignored;
            co_await m_timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
            m_owner.m_armed.erase(this);
        }
        void cancel() override { m_timer.cancel(); }
        std::chrono::milliseconds deadline() const { return m_deadline; }

    private:
        HandTimers& m_owner;
        boost::asio::steady_timer m_timer;
        std::chrono::milliseconds m_deadline {0};
    };

    sync::IntervalTimerFactory factory()
    {
        return [this](EventLoop& loop) { return std::make_shared<Timer>(*this, loop); };
    }

    void advance(std::chrono::milliseconds by)
    {
        m_now += by;
        for (auto* timer : std::set<Timer*>(m_armed)) {
            if (timer->deadline() <= m_now)
                timer->cancel();
        }
    }

    // A wait is armed for a time still to come: the timer is back to waiting.
    bool waiting() const
    {
        for (auto* timer : m_armed) {
            if (timer->deadline() > m_now)
                return true;
        }
        return false;
    }

private:
    std::chrono::milliseconds m_now {0};
    std::set<Timer*> m_armed;
};

// The operating system's network signal, switched by the test.
class SharedSignal final : public network::INetworkSignal {
public:
    explicit SharedSignal(std::shared_ptr<network::ManualNetworkSignal> signal) : m_signal(std::move(signal)) {}
    bool isOnline() override { return m_signal->isOnline(); }
    void watch(Listener listener) override { m_signal->watch(std::move(listener)); }
    void unwatch() override { m_signal->unwatch(); }

private:
    std::shared_ptr<network::ManualNetworkSignal> m_signal;
};

// The composed application as the window runs it (it watches the network),
// over a real halvern.db, signed in at the reference platform, whose sync
// API is reached through a fault proxy. The sync timer runs on hand timers.
class SyncStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        app::Options options;
        options.dataDir = dir.path();
        options.echoLog = false;
        options.identityBaseUrl = platform.url();
        options.networkSignal = [signal = signal] { return std::make_unique<SharedSignal>(signal); };
        auto modules = app::coreModules();
        for (auto& definition : modules) {
            if (definition.area == "bootstrap")
                definition = sync::startupModule(timers.factory());
        }
        auto created = app::Application::create(options, platform::createPathResolver(dir.path()),
            std::make_unique<KeyringStore>(), modules);
        ASSERT_TRUE(created.ok()) << created.error().message;
        application = std::move(created.value());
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

    // The command line, the machine's operator: it configures the machine
    // without a session, which the page may not.
    Result<Json> asOperator(std::string name, Json args)
    {
        return application->loop().runSync(application->call(name, std::move(args), commands::Capability::all()));
    }

    // Runs fn on the core thread, where the services live.
    template <typename F>
    auto onCore(F fn)
    {
        return application->loop().runSync([&]() -> Task<decltype(fn())> { co_return fn(); }());
    }

    bool eventually(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 1000; ++i) {
            if (onCore(condition))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    sync::SyncStartup& startup() { return application->service<sync::SyncStartup>(); }
    sync::SyncEngine& engine() { return application->service<sync::SyncEngine>(); }
    network::NetworkMonitor& network() { return application->service<network::NetworkMonitor>(); }
    identity::AuthState& auth() { return application->service<identity::AuthState>(); }
    database::Repositories& repos() { return *application->repositories().value(); }

    bool reachable()
    {
        return eventually([this] {
            const auto& state = network().state();
            return state.isOnline && state.isPlatformReachable == true && !state.checking;
        });
    }

    // Nothing on its way: no restore or reconnect cycle, no cycle running,
    // no probe out, the timer waiting for its next turn.
    bool settled()
    {
        return eventually([this] {
            return !startup().busy() && !engine().isRunning() && timers.waiting() && !network().state().checking;
        });
    }

    // Opens the database (the start-up runs) and points the application at
    // the reference platform, its sync API behind the proxy.
    void boot(bool autoSyncOnReconnect = true)
    {
        ASSERT_TRUE(call("database.open").ok());
        auto changed = asOperator("settings.setSection",
            {{"section", "general"},
                {"patch",
                    {{"identityBaseUrl", platform.url()}, {"platformApiUrl", proxy.url()},
                        {"autoSyncOnReconnect", autoSyncOnReconnect}}}});
        ASSERT_TRUE(changed.ok()) << changed.error().message;
        ASSERT_TRUE(reachable());
    }

    void signIn(const std::string& email)
    {
        auto signedIn = call("identity.login", {{"email", email}, {"password", kDemoPassword}});
        ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
        ASSERT_TRUE(settled());
    }

    void signOut()
    {
        ASSERT_TRUE(call("identity.logout").ok());
        ASSERT_TRUE(settled());
    }

    std::string enqueue(const std::string& recordId)
    {
        return onCore([&] {
            sync::EnqueueInput input {"project", recordId, sync::SyncOperation::Create, 1, std::nullopt,
                Json {{"id", recordId}, {"name", "Startup test " + recordId}}};
            return engine().enqueue(input).value().id;
        });
    }

    std::int64_t attemptsOf(const std::string& id)
    {
        return onCore([&] { return repos().sync.get(id).value().value().attempts; });
    }

    // Every push and pull the proxy sees is answered 503 by the proxy itself.
    void platformApiDown() { proxy.setFaults(test::FaultProxy::Faults {.unavailable = 1.0}); }
    void platformApiUp() { proxy.setFaults({}); }

    void reconnect()
    {
        signal->setOnline(false);
        ASSERT_TRUE(eventually([this] { return !network().state().isOnline; }));
        signal->setOnline(true);
        ASSERT_TRUE(reachable());
    }

    std::string bootstrapped()
    {
        return onCore([&] {
            auto value = repos().settings.get(sync::SyncEngine::kBootstrappedKey).value();
            return value.is_string() ? value.get<std::string>() : std::string();
        });
    }

    std::size_t auditCount(std::string_view action)
    {
        return onCore([&] {
            auto events = database::readAllPages<database::AuditEvent>(
                [&](const database::PageRequest& page) { return repos().audit.list(page); });
            std::size_t count = 0;
            for (const auto& event : events.value())
                count += event.action == action ? 1 : 0;
            return count;
        });
    }

    DemoPlatform platform;
    test::FaultProxy proxy {platform.port(), 7};
    test::TempDir dir;
    HandTimers timers;
    std::shared_ptr<network::ManualNetworkSignal> signal = std::make_shared<network::ManualNetworkSignal>(true);
    std::unique_ptr<app::Application> application;
    std::unique_ptr<test::RunningLoop> running;
};

} // namespace sync_startup_test

using namespace sync_startup_test;

TEST_F(SyncStartupTest, EveryReconnectRunsOneCycleWithFailedItemsOnlyWhenAutoSyncIsOn)
{
    boot(false);
    signIn("dana.whitlock@example.com");
    platformApiDown();
    auto id = enqueue("prj-reconnect");

    struct Case {
        bool autoSync;
        int reconnects;
        std::int64_t cycles;
    };
    // Each reconnect cycle pushes the item once more (it fails each time, so
    // only cycles that include failed items pick it up again).
    for (const auto& c : {Case {false, 1, 0}, Case {true, 1, 1}, Case {true, 2, 2}, Case {false, 2, 0}}) {
        ASSERT_TRUE(call("settings.setSection", {{"section", "general"}, {"patch", {{"autoSyncOnReconnect", c.autoSync}}}})
                        .ok());
        auto before = attemptsOf(id);
        for (int i = 0; i < c.reconnects; ++i)
            reconnect();
        ASSERT_TRUE(settled());
        EXPECT_EQ(attemptsOf(id) - before, c.cycles) << "auto-sync " << c.autoSync << ", " << c.reconnects << " reconnects";
    }
}

TEST_F(SyncStartupTest, TheTimerRunsACycleEveryIntervalAndFollowsTheSetting)
{
    boot();
    signIn("dana.whitlock@example.com");
    platformApiDown();
    ASSERT_EQ(onCore([&] { return startup().intervalSec(); }), 60);

    auto first = enqueue("prj-timer-1");
    onCore([&] { timers.advance(59s); return true; });
    ASSERT_TRUE(settled());
    EXPECT_EQ(attemptsOf(first), 0);
    onCore([&] { timers.advance(1s); return true; });
    ASSERT_TRUE(settled());
    EXPECT_EQ(attemptsOf(first), 1);

    // A new interval starts a fresh wait at once.
    ASSERT_TRUE(call("settings.setSection", {{"section", "offline"}, {"patch", {{"autoSyncIntervalSec", 120}}}}).ok());
    EXPECT_EQ(onCore([&] { return startup().intervalSec(); }), 120);
    auto second = enqueue("prj-timer-2");
    onCore([&] { timers.advance(119s); return true; });
    ASSERT_TRUE(settled());
    EXPECT_EQ(attemptsOf(second), 0);
    onCore([&] { timers.advance(1s); return true; });
    ASSERT_TRUE(settled());
    EXPECT_EQ(attemptsOf(second), 1);
    // Timed cycles leave failed items to the sync button and the reconnect.
    EXPECT_EQ(attemptsOf(first), 1);
}

TEST_F(SyncStartupTest, ADemoSessionPushesNothing)
{
    boot();
    signIn("dana.whitlock@example.com");
    auto id = enqueue("prj-demo");
    signOut();
    auto demo = call("identity.login", {{"email", "demo@example.com"}, {"password", "demo"}, {"demoOnly", true}});
    ASSERT_TRUE(demo.ok()) << demo.error().message;
    ASSERT_TRUE(settled());

    onCore([&] { timers.advance(60s); return true; });
    reconnect();
    ASSERT_TRUE(settled());
    EXPECT_EQ(attemptsOf(id), 0);
}

TEST_F(SyncStartupTest, AFreshDeviceIsRestoredOnceAfterASignInThatReachesThePlatform)
{
    boot();
    // The platform's sync API is down at the first sign-in: the restore
    // fails and is tried again at the next session.
    platformApiDown();
    signIn("dana.whitlock@example.com");
    EXPECT_EQ(bootstrapped(), "");
    signOut();

    platformApiUp();
    signIn("marco.feeney@example.com");
    auto restoredAt = bootstrapped();
    EXPECT_NE(restoredAt, "");

    // Another user on the same device: restored already.
    signOut();
    signIn("dana.whitlock@example.com");
    EXPECT_EQ(bootstrapped(), restoredAt);
}

TEST_F(SyncStartupTest, ThePlatformsVerdictSetsTheDeviceTrustAndThePermissions)
{
    boot();
    // Before anyone signs in the device holds the trust it registered itself with.
    EXPECT_EQ(onCore([&] { return auth().get().deviceTrust; }), policy::DeviceTrust::Restricted);

    // A builder's new device is restricted on the platform: no device or
    // trust management, but the request for elevation is open to it.
    signIn("marco.feeney@example.com");
    auto marco = onCore([&] { return auth().get(); });
    EXPECT_EQ(marco.deviceTrust, policy::DeviceTrust::Restricted);
    EXPECT_FALSE(marco.permissions.contains(permissions::Permission::CAN_MANAGE_DEVICES));
    EXPECT_FALSE(marco.permissions.contains(permissions::Permission::CAN_MANAGE_TRUST));
    EXPECT_TRUE(marco.permissions.contains(permissions::Permission::CAN_EDIT));
    EXPECT_FALSE(call("devices.list").ok());
    auto requested = call("devices.requestTrustElevation");
    ASSERT_TRUE(requested.ok()) << requested.error().message;

    // The owner approves the device on the platform: the next session on it
    // is trusted, and so is the device registry.
    auto deviceId = onCore([&] { return repos().devices.current().value().value().id; });
    signOut();
    auto dana = server::harness::post(platform.port(), "/auth/login",
        Json {{"email", "dana.whitlock@example.com"}, {"password", kDemoPassword},
            {"client_id", platform.config().clientId}});
    ASSERT_EQ(dana.status, 200) << dana.text;
    auto approved = server::harness::post(platform.port(), "/api/devices/" + deviceId + "/approve", Json::object(),
        dana.body["access_token"].get<std::string>());
    ASSERT_EQ(approved.status, 200) << approved.text;
    signIn("marco.feeney@example.com");
    auto trusted = onCore([&] { return auth().get(); });
    EXPECT_EQ(trusted.deviceTrust, policy::DeviceTrust::Trusted);
    EXPECT_TRUE(trusted.permissions.contains(permissions::Permission::CAN_MANAGE_DEVICES));
    EXPECT_EQ(onCore([&] { return repos().devices.current().value().value().trustStatus; }), "trusted");
    EXPECT_TRUE(call("devices.list").ok());
    EXPECT_EQ(auditCount("device.trust_downgraded"), 0u);
}

TEST_F(SyncStartupTest, ASuspendedDeviceIsBlockedWithOneAuditEntry)
{
    boot();
    signIn("marco.feeney@example.com");
    auto deviceId = onCore([&] { return repos().devices.current().value().value().id; });
    signOut();
    // Suspension is the platform operator's act; it is written where the
    // platform keeps its devices.
    ASSERT_EQ(platform
                  .syncRows("UPDATE sync_devices SET status = 'SUSPENDED' WHERE device_id = ? RETURNING device_id",
                      {deviceId})
                  .size(),
        1u);

    signIn("marco.feeney@example.com");
    auto blocked = onCore([&] { return auth().get(); });
    EXPECT_EQ(blocked.deviceTrust, policy::DeviceTrust::Blocked);
    EXPECT_TRUE(blocked.permissions.empty());
    EXPECT_EQ(auditCount("device.trust_downgraded"), 1u);
    // The registry keeps a trust it can hold; the block is the session's.
    EXPECT_EQ(onCore([&] { return repos().devices.current().value().value().trustStatus; }), "restricted");

    // The platform says the same again: nothing more is written.
    reconnect();
    signOut();
    signIn("marco.feeney@example.com");
    EXPECT_EQ(onCore([&] { return auth().get().deviceTrust; }), policy::DeviceTrust::Blocked);
    EXPECT_EQ(auditCount("device.trust_downgraded"), 1u);
}
