#include "sync/SyncStartup.h"

#include "audit/Audit.h"
#include "base/EventLoop.h"
#include "database/DataLayer.h"
#include "identity/AuthState.h"
#include "logging/Logger.h"
#include "network/NetworkMonitor.h"
#include "policy/Classification.h"
#include "settings/SettingsService.h"
#include "sync/SyncEngine.h"
#include "sync/SyncState.h"

#include <boost/asio/redirect_error.hpp>

namespace halvern::sync {

namespace {

const logging::Logger& bootstrapLog()
{
    static const logging::Logger logger = logging::createLogger("bootstrap");
    return logger;
}

const logging::Logger& syncLog()
{
    static const logging::Logger logger = logging::createLogger("sync");
    return logger;
}

class LoopTimer final : public IntervalTimer {
public:
    explicit LoopTimer(EventLoop& loop) : m_timer(loop.executor()) {}

    Task<void> wait(std::chrono::milliseconds period) override
    {
        m_timer.expires_after(period);
        boost::system::error_code ignored;
        co_await m_timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }

    void cancel() override { m_timer.cancel(); }

private:
    boost::asio::steady_timer m_timer;
};

// How long the reconnect drain looks again while a cycle it must not join
// is still running.
constexpr std::chrono::milliseconds kBusyPoll {25};

} // namespace

std::shared_ptr<IntervalTimer> makeLoopTimer(EventLoop& loop) { return std::make_shared<LoopTimer>(loop); }

// One arming of the timer. A new arming (or the end of the start-up) marks
// the old one stopped and cancels its wait; the waiting coroutine then ends
// without touching anything else.
struct SyncStartup::TimerRun {
    std::shared_ptr<IntervalTimer> timer;
    std::chrono::milliseconds period {0};
    bool stopped = false;
};

SyncStartup::SyncStartup(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    if (!m_deps.timers)
        m_deps.timers = makeLoopTimer;
}

SyncStartup::~SyncStartup()
{
    *m_alive = false;
    if (m_timer) {
        m_timer->stopped = true;
        m_timer->timer->cancel();
    }
    if (m_settingsSubscription)
        m_deps.settings.unsubscribe(m_settingsSubscription);
    if (m_networkSubscription)
        m_deps.network.unsubscribe(m_networkSubscription);
    if (m_authSubscription)
        m_deps.auth.unsubscribe(m_authSubscription);
}

bool SyncStartup::busy() const { return m_draining || m_restoring; }

Result<void> SyncStartup::start()
{
    if (m_started)
        return {};
    auto* repos = HALVERN_TRY(m_deps.data.repositories());
    m_started = true;

    // The timed cycles, re-armed whenever the interval setting changes. The
    // transport is chosen by the engine at each cycle and a demo session's
    // cycles do nothing, so neither needs watching here.
    arm(m_deps.settings.current().autoSyncIntervalSec());
    m_settingsSubscription = m_deps.settings.subscribe([this](const settings::SettingsState& state) {
        auto interval = state.settings.autoSyncIntervalSec();
        if (interval != m_intervalSec)
            arm(interval);
    });

    // The reconnect drain remembers whether the network was away at start.
    const auto& network = m_deps.network.state();
    m_wasOffline = !network.isOnline;
    m_reachable = network.isOnline && network.isPlatformReachable == true;
    m_networkSubscription = m_deps.network.subscribe([this](const network::NetworkState& state) { onNetwork(state); });

    if (auto refreshed = m_deps.state.refresh(); !refreshed)
        syncLog().warn("sync state refresh failed", Json {{"error", refreshed.error().message}});

    // The platform registration and the fresh-device restore: now, and on
    // every change of session.
    m_sessionKey = sessionKey();
    m_authSubscription = m_deps.auth.subscribe([this](const identity::AuthStateValue&) { onSession(); });
    requestRestore();

    auto device = repos->devices.current();
    std::string deviceId;
    std::string deviceName;
    if (device && *device) {
        deviceId = (*device)->id;
        deviceName = (*device)->name;
    }
    audit::audit(repos, "app.started",
        {std::nullopt, std::nullopt, std::nullopt,
            Json {{"device", deviceId}, {"trust", policy::formatDeviceTrust(m_deps.auth.get().deviceTrust)}}});
    bootstrapLog().info("bootstrap complete",
        Json {{"device", deviceName}, {"kind", database::repositoryKindName(repos->kind)}});
    return {};
}

void SyncStartup::arm(std::int64_t intervalSec)
{
    if (m_timer) {
        m_timer->stopped = true;
        m_timer->timer->cancel();
    }
    m_intervalSec = std::max<std::int64_t>(1, intervalSec);
    m_timer = std::make_shared<TimerRun>();
    m_timer->timer = m_deps.timers(m_deps.loop);
    m_timer->period = std::chrono::seconds(m_intervalSec);
    syncLog().info("sync engine started", Json {{"intervalSec", m_intervalSec}});
    m_deps.loop.spawnDetached(tick(this, m_timer));
}

Task<void> SyncStartup::tick(SyncStartup* self, std::shared_ptr<TimerRun> run)
{
    for (;;) {
        co_await run->timer->wait(run->period);
        if (run->stopped)
            co_return;
        co_await self->m_deps.engine.runOnce({});
        if (run->stopped)
            co_return;
    }
}

void SyncStartup::onNetwork(const network::NetworkState& state)
{
    if (!state.isOnline) {
        m_wasOffline = true;
    } else if (m_wasOffline && state.isPlatformReachable != false) {
        m_wasOffline = false;
        if (m_deps.settings.current().autoSyncOnReconnect())
            requestDrain();
    }
    // A platform that becomes reachable is a chance for a restore that could
    // not run before (a session restored while the first probe was out).
    bool reachable = state.isOnline && state.isPlatformReachable == true;
    bool cameBack = reachable && !m_reachable;
    m_reachable = reachable;
    if (cameBack)
        requestRestore();
}

std::string SyncStartup::sessionKey() const
{
    const auto& value = m_deps.auth.get();
    if (!value.session)
        return {};
    return value.session->provider + "\n" + value.session->tenantId + "\n" + value.session->user.id;
}

void SyncStartup::onSession()
{
    // Token refreshes and trust changes publish the state too; only a new
    // session (another user, tenant or provider) counts.
    auto key = sessionKey();
    if (key == m_sessionKey)
        return;
    m_sessionKey = key;
    // Every new session registers the device again: the platform may have
    // approved, lowered or blocked it since.
    m_registeredFor.clear();
    m_refused = false;
    if (!key.empty())
        requestRestore();
}

// Every return of the network earns one cycle of its own. One asked for
// while a cycle runs waits for that cycle to end instead of being swallowed
// by it: the running cycle took its candidates before the network came back.
void SyncStartup::requestDrain()
{
    ++m_drainsWaiting;
    if (m_draining)
        return;
    m_draining = true;
    m_deps.loop.spawnDetached(drain(this, m_alive));
}

Task<void> SyncStartup::drain(SyncStartup* self, std::shared_ptr<bool> alive)
{
    while (*alive && self->m_drainsWaiting > 0) {
        while (*alive && self->m_deps.engine.isRunning())
            co_await self->m_deps.loop.sleep(kBusyPoll);
        if (!*alive)
            co_return;
        --self->m_drainsWaiting;
        co_await self->m_deps.engine.runOnce(RunOptions {.includeFailed = true});
    }
    if (*alive)
        self->m_draining = false;
}

void SyncStartup::requestRestore()
{
    if (m_restoring) {
        m_restoreAgain = true;
        return;
    }
    m_restoring = true;
    m_deps.loop.spawnDetached(restore(this, m_alive));
}

Task<void> SyncStartup::restore(SyncStartup* self, std::shared_ptr<bool> alive)
{
    do {
        self->m_restoreAgain = false;
        co_await self->restoreOnce();
        if (!*alive)
            co_return;
    } while (self->m_restoreAgain);
    self->m_restoring = false;
}

Task<void> SyncStartup::restoreOnce()
{
    auto signedIn = [this] {
        const auto& value = m_deps.auth.get();
        return value.session && !value.isDemo;
    };
    if (!signedIn() || !m_deps.network.state().isOnline)
        co_return;

    // The platform hears of the device under each session once, before
    // anything is pulled: a restore pulls under the device's id, and a
    // device the platform refuses pulls nothing.
    auto key = sessionKey();
    if (m_deps.device && m_deps.device->registerDevice && key != m_registeredFor) {
        auto verdict = co_await m_deps.device->registerDevice();
        if (sessionKey() != key)
            co_return;
        if (verdict != DeviceVerdict::Unanswered) {
            m_registeredFor = key;
            m_refused = verdict == DeviceVerdict::Refused;
        }
    }
    if (m_refused || !signedIn())
        co_return;
    if (m_deps.network.state().isPlatformReachable != true)
        co_return;

    auto repos = m_deps.data.repositories();
    if (!repos)
        co_return;
    // Restored once per device: most triggers stop here.
    auto restored = (*repos)->settings.get(SyncEngine::kBootstrappedKey);
    if (!restored || (restored->is_string() && !restored->get<std::string>().empty()))
        co_return;
    auto device = (*repos)->devices.current();
    if (!device || !*device)
        co_return;

    auto outcome = co_await m_deps.engine.bootstrapRestore((*device)->id);
    if (!outcome) {
        bootstrapLog().warn("fresh-device restore failed", Json {{"error", outcome.error().message}});
        co_return;
    }
    if (outcome->applied)
        bootstrapLog().info("fresh-device restore complete", Json {{"pulled", outcome->pulled}});
}

module::Definition startupModule(IntervalTimerFactory timers)
{
    module::Definition definition;
    definition.area = "bootstrap";
    definition.provides = {module::ServiceKey::of<SyncStartup>("sync::SyncStartup")};
    definition.needs = {module::ServiceKey::of<SyncEngine>("sync::SyncEngine"),
        module::ServiceKey::of<SyncState>("sync::SyncState"),
        module::ServiceKey::of<settings::SettingsService>("settings::SettingsService"),
        module::ServiceKey::of<network::NetworkMonitor>("network::NetworkMonitor"),
        module::ServiceKey::of<identity::AuthState>("identity::AuthState"),
        module::ServiceKey::of<database::DataLayer>("database::DataLayer"),
        module::ServiceKey::of<network::NetworkSignalSource>("network::NetworkSignalSource"),
        module::ServiceKey::of<PlatformDeviceCheck>("sync::PlatformDeviceCheck")};
    definition.install = [timers](module::ModuleContext& context) {
        auto& startup = context.provide(std::make_unique<SyncStartup>(SyncStartup::Dependencies {context.loop(),
            context.need<SyncEngine>(), context.need<SyncState>(), context.need<settings::SettingsService>(),
            context.need<network::NetworkMonitor>(), context.need<identity::AuthState>(),
            context.need<database::DataLayer>(), &context.need<PlatformDeviceCheck>(), timers}));
        if (context.need<network::NetworkSignalSource>().make) {
            context.startup().add("bootstrap", [&startup]() -> Task<Result<void>> { co_return startup.start(); });
        }
    };
    return definition;
}

} // namespace halvern::sync
