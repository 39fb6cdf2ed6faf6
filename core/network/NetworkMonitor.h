#pragma once

#include "base/Task.h"
#include "network/NetworkSignal.h"
#include "network/NetworkState.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halvern {
class Clock;
class EventLoop;
}
namespace halvern::http {
class HttpClient;
}
namespace halvern::settings {
class SettingsService;
}

namespace halvern::network {

// How long a health probe may take before the platform counts as unreachable.
inline constexpr std::chrono::milliseconds kProbeTimeout {8000};

// The health URL of an identity service: its base URL without a trailing
// "/", followed by "/health".
std::string healthUrlFor(std::string_view identityBaseUrl);

// The connectivity monitor. It follows the operating system's network signal
// and probes the platform's health URL at start, every interval, and whenever
// the network comes back, publishing the observable NetworkState. A probe is
// skipped while the network is down or while another probe is in flight; a
// failed probe is a state (the platform unreachable), never an error.
//
// It lives on the core thread: every method is called there, and the
// signal's reports are moved there before they are acted on.
class NetworkMonitor {
public:
    using Listener = std::function<void(const NetworkState&)>;
    using StopFunction = std::function<void()>;

    // The initial state takes the signal's current answer. Without a signal
    // the network counts as present (the system cannot be asked). Probes are
    // stamped (lastCheckedAt) by the clock, which must outlive the monitor.
    NetworkMonitor(EventLoop& loop, http::HttpClient& http, const Clock& clock, std::unique_ptr<INetworkSignal> signal);
    // Stops the monitor; a probe still in flight finishes unheard.
    ~NetworkMonitor();

    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    const NetworkState& state() const;
    std::uint64_t subscribe(Listener listener);
    void unsubscribe(std::uint64_t id);

    // Where and how often to probe. While the monitor runs, a new URL is
    // probed at once (the state shown must be about the platform configured
    // now) and a new interval starts a fresh wait.
    void configure(std::string healthUrl, std::chrono::milliseconds interval);
    const std::string& healthUrl() const;
    std::chrono::milliseconds interval() const;
    // The probe's time-out; kProbeTimeout unless a test shortens it.
    void setProbeTimeout(std::chrono::milliseconds timeout);

    // Takes the health URL and interval from the settings now and on every
    // change of the settings state. The settings service must outlive the monitor.
    void followSettings(settings::SettingsService& settings);

    // Starts watching the network signal, probes at once and then every
    // interval. Starting a running monitor changes nothing. Returns the
    // function that stops it (the destructor stops it too); call it on the
    // core thread.
    StopFunction start();
    // Removes the signal's listener and the timer. A probe in flight still
    // completes and publishes its result.
    void stop();
    bool running() const;

    // Probes now and returns the state after the probe. While the network is
    // down nothing is probed and the current state is returned; a probe
    // already in flight is joined rather than doubled.
    Task<NetworkState> probeNow();

    struct Shared;

private:
    std::unique_ptr<INetworkSignal> m_signal;
    std::shared_ptr<Shared> m_shared;
    settings::SettingsService* m_settings = nullptr;
    std::uint64_t m_settingsSubscription = 0;
};

} // namespace halvern::network
