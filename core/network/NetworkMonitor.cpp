#include "network/NetworkMonitor.h"

#include "base/AppInfo.h"
#include "base/EventLoop.h"
#include "base/Observable.h"
#include "base/SingleFlight.h"
#include "base/Clock.h"
#include "http/HttpClient.h"
#include "logging/Logger.h"
#include "settings/SettingsService.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cmath>

namespace halvern::network {

// Everything a probe, the timer and the signal's reports touch. Coroutines
// hold it by shared pointer, so a probe that outlives the monitor finishes
// against valid memory and is simply not heard.
struct NetworkMonitor::Shared {
    Shared(EventLoop& loop, http::HttpClient& http, const Clock& clock, INetworkSignal& signal)
        : loop(loop)
        , http(http)
        , clock(clock)
        , signal(&signal)
    {
    }

    EventLoop& loop;
    http::HttpClient& http;
    // Read only while the monitor is alive: the clock outlives the monitor,
    // not the probes it leaves in flight.
    const Clock& clock;
    // Owned by the monitor; null once the monitor is gone.
    INetworkSignal* signal;
    Observable<NetworkState> state;
    std::string healthUrl;
    std::chrono::milliseconds interval {std::chrono::seconds(app::kHealthcheckIntervalSec)};
    std::chrono::milliseconds probeTimeout = kProbeTimeout;
    // False once the monitor is destroyed: nothing is published after that.
    bool alive = true;
    bool running = false;
    // Which start() the running timer belongs to, so that a timer of an
    // earlier run that wakes late ends instead of ticking alongside.
    std::uint64_t run = 0;
    // Counts the signal's offline reports: a probe that saw another count
    // when it started was overtaken by a network change.
    std::uint64_t offlineReports = 0;
    std::shared_ptr<boost::asio::steady_timer> timer;
    SingleFlight<NetworkState> flight;
};

// Helpers of this file live in a named namespace: the core is a unity build.
namespace network_monitor_detail {

using SharedPtr = std::shared_ptr<NetworkMonitor::Shared>;

const logging::Logger& networkLog()
{
    static const logging::Logger logger = logging::createLogger("network");
    return logger;
}

void publishState(NetworkMonitor::Shared& shared, NetworkState next)
{
    if (shared.alive)
        shared.state.set(std::move(next));
}

Task<void> probeInFlight(SharedPtr shared);

// One probe: GET the health URL within the time-out. Any accepted answer
// (200 to 299) makes the platform reachable; anything else makes it
// unreachable and is logged.
Task<NetworkState> runProbe(SharedPtr shared)
{
    std::uint64_t offlineReports = shared->offlineReports;
    std::string url = shared->healthUrl;
    if (!shared->alive)
        co_return shared->state.get();

    NetworkState checking = shared->state.get();
    checking.checking = true;
    publishState(*shared, checking);

    http::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutMs = static_cast<long>(shared->probeTimeout.count());
    auto started = std::chrono::steady_clock::now();
    http::HttpResult result = co_await shared->http.send(std::move(request));
    double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    NetworkState next = shared->state.get();
    next.checking = false;
    if (!shared->alive)
        co_return next;

    // An answer that arrives after the network went down, or after the
    // health URL changed, describes a network or a platform we are no
    // longer looking at: reporting it would show the platform reachable
    // while offline. It is dropped and, if the network is back by now, the
    // probe the reconnect could not start (this one was in flight) runs.
    bool overtaken = shared->offlineReports != offlineReports || shared->healthUrl != url || !next.isOnline;
    if (!overtaken) {
        next.lastCheckedAt = shared->clock.now().toString();
        if (result.ok()) {
            next.isPlatformReachable = true;
            next.latencyMs = std::llround(elapsedMs);
        } else {
            networkLog().warn("platform health probe failed", Json {{"url", url}, {"error", result.error().message}});
            next.isPlatformReachable = false;
            next.latencyMs.reset();
        }
    }
    publishState(*shared, next);
    if (overtaken && next.isOnline && shared->running)
        shared->loop.spawnDetached(probeInFlight(shared));
    co_return next;
}

// Spawned, so it runs once the probe that asked for it has left the guard.
Task<void> probeInFlight(SharedPtr shared)
{
    if (!shared->alive || !shared->state.get().isOnline)
        co_return;
    co_await shared->flight.run(runProbe(shared));
}

// Starts a probe in the background unless the network is down or a probe is
// already in flight.
void probeInBackground(const SharedPtr& shared)
{
    if (!shared->alive || !shared->state.get().isOnline || shared->flight.inFlight())
        return;
    shared->loop.spawnDetached(probeInFlight(shared));
}

Task<void> tickLoop(SharedPtr shared, std::uint64_t run, std::shared_ptr<boost::asio::steady_timer> timer)
{
    auto current = [&] { return shared->alive && shared->running && shared->run == run; };
    while (current()) {
        timer->expires_after(shared->interval);
        boost::system::error_code error;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, error));
        if (!current())
            co_return;
        // A cancelled wait means the interval changed: wait again with the new one.
        if (error)
            continue;
        probeInBackground(shared);
    }
}

// An operating-system report, on the core thread.
void takeSignal(const SharedPtr& shared, bool online)
{
    if (!shared->alive || !shared->running)
        return;
    NetworkState next = shared->state.get();
    if (next.isOnline == online)
        return;
    next.isOnline = online;
    if (!online) {
        ++shared->offlineReports;
        next.isPlatformReachable = false;
        networkLog().info("network offline");
        publishState(*shared, std::move(next));
        return;
    }
    networkLog().info("network online");
    publishState(*shared, std::move(next));
    probeInBackground(shared);
}

void stopMonitor(NetworkMonitor::Shared& shared)
{
    if (!shared.running)
        return;
    shared.running = false;
    if (shared.signal)
        shared.signal->unwatch();
    if (shared.timer) {
        shared.timer->cancel();
        shared.timer.reset();
    }
}

} // namespace network_monitor_detail

using namespace network_monitor_detail;

std::string healthUrlFor(std::string_view identityBaseUrl)
{
    std::string base(identityBaseUrl);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/health";
}

NetworkMonitor::NetworkMonitor(
    EventLoop& loop, http::HttpClient& http, const Clock& clock, std::unique_ptr<INetworkSignal> signal)
    : m_signal(signal ? std::move(signal) : std::make_unique<ManualNetworkSignal>())
{
    m_shared = std::make_shared<Shared>(loop, http, clock, *m_signal);
    m_shared->healthUrl = healthUrlFor(app::kDefaultIdentityBaseUrl);
    NetworkState initial;
    initial.isOnline = m_signal->isOnline();
    m_shared->state.set(initial);
}

NetworkMonitor::~NetworkMonitor()
{
    if (m_settings)
        m_settings->unsubscribe(m_settingsSubscription);
    stopMonitor(*m_shared);
    m_shared->alive = false;
    m_shared->signal = nullptr;
}

const NetworkState& NetworkMonitor::state() const { return m_shared->state.get(); }

std::uint64_t NetworkMonitor::subscribe(Listener listener) { return m_shared->state.subscribe(std::move(listener)); }

void NetworkMonitor::unsubscribe(std::uint64_t id) { m_shared->state.unsubscribe(id); }

void NetworkMonitor::configure(std::string healthUrl, std::chrono::milliseconds interval)
{
    auto& shared = *m_shared;
    bool urlChanged = healthUrl != shared.healthUrl;
    bool intervalChanged = interval != shared.interval;
    shared.healthUrl = std::move(healthUrl);
    shared.interval = interval;
    if (!shared.running)
        return;
    if (intervalChanged && shared.timer)
        shared.timer->cancel();
    if (urlChanged)
        probeInBackground(m_shared);
}

const std::string& NetworkMonitor::healthUrl() const { return m_shared->healthUrl; }

std::chrono::milliseconds NetworkMonitor::interval() const { return m_shared->interval; }

void NetworkMonitor::setProbeTimeout(std::chrono::milliseconds timeout) { m_shared->probeTimeout = timeout; }

void NetworkMonitor::followSettings(settings::SettingsService& settings)
{
    if (m_settings)
        m_settings->unsubscribe(m_settingsSubscription);
    auto apply = [this](const settings::SettingsState& state) {
        auto seconds = state.settings.autoSyncIntervalSec();
        if (seconds <= 0)
            seconds = app::kHealthcheckIntervalSec;
        configure(healthUrlFor(state.settings.identityBaseUrl()), std::chrono::seconds(seconds));
    };
    apply(settings.state());
    m_settings = &settings;
    m_settingsSubscription = settings.subscribe(apply);
}

NetworkMonitor::StopFunction NetworkMonitor::start()
{
    auto shared = m_shared;
    std::weak_ptr<Shared> weak = shared;
    StopFunction stopper = [weak] {
        if (auto held = weak.lock(); held && held->alive)
            stopMonitor(*held);
    };
    if (shared->running)
        return stopper;

    shared->running = true;
    auto run = ++shared->run;
    // Reports may come from the signal's own thread; they are acted on only
    // on the core thread. The loop outlives the monitor, and the monitor
    // stops the signal before it goes, so the pointer stays valid.
    m_signal->watch([loop = &shared->loop, weak](bool online) {
        loop->post([weak, online] {
            if (auto held = weak.lock())
                takeSignal(held, online);
        });
    });
    // Asked after watching, so that no change falls between the two.
    NetworkState now = shared->state.get();
    now.isOnline = m_signal->isOnline();
    publishState(*shared, now);

    shared->timer = std::make_shared<boost::asio::steady_timer>(shared->loop.executor());
    shared->loop.spawnDetached(tickLoop(shared, run, shared->timer));
    probeInBackground(shared);
    return stopper;
}

void NetworkMonitor::stop() { stopMonitor(*m_shared); }

bool NetworkMonitor::running() const { return m_shared->running; }

Task<NetworkState> NetworkMonitor::probeNow()
{
    auto shared = m_shared;
    if (!shared->state.get().isOnline)
        co_return shared->state.get();
    co_return co_await shared->flight.run(runProbe(shared));
}

} // namespace halvern::network
