#pragma once

#include "base/Error.h"
#include "base/Task.h"
#include "module/Module.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvern {
class EventLoop;
}
namespace halvern::database {
class DataLayer;
}
namespace halvern::identity {
class AuthState;
}
namespace halvern::network {
class NetworkMonitor;
struct NetworkState;
}
namespace halvern::settings {
class SettingsService;
}

namespace halvern::sync {

class SyncEngine;
class SyncState;

// One armed wait of the sync timer. The application waits on the loop's
// steady timer; tests drive their waits by hand, so that an interval of a
// minute is crossed without a minute going by.
class IntervalTimer {
public:
    virtual ~IntervalTimer() = default;
    // Returns once the period has passed or the wait was cancelled.
    virtual Task<void> wait(std::chrono::milliseconds period) = 0;
    virtual void cancel() = 0;
};
using IntervalTimerFactory = std::function<std::shared_ptr<IntervalTimer>(EventLoop&)>;

// The loop's steady timer.
std::shared_ptr<IntervalTimer> makeLoopTimer(EventLoop& loop);

// What the platform said when the device was registered under a session.
enum class DeviceVerdict {
    // No answer (offline, unreachable, a failed request): asked again at the
    // next chance.
    Unanswered,
    Usable,
    // Blocked, suspended or revoked: nothing is pulled.
    Refused,
};

// How the device area takes part in the start-up: before the platform's
// history is restored onto this device, the device is registered with the
// platform under the current session and the platform's verdict is applied.
// Offered by the device area.
struct PlatformDeviceCheck {
    std::function<Task<DeviceVerdict>()> registerDevice;
};

// The running part of the start-up that sits on top of the sync engine:
// the timed cycles at `offline.autoSyncIntervalSec` (re-armed when the
// setting changes), the reconnect drain (one cycle, failed operations
// included, for every return of the network when
// `general.autoSyncOnReconnect` is on), the first read of the sync state,
// the platform registration and fresh-device restore on every change of
// session, and the `app.started` entry. Lives on the core thread.
class SyncStartup {
public:
    struct Dependencies {
        EventLoop& loop;
        SyncEngine& engine;
        SyncState& state;
        settings::SettingsService& settings;
        network::NetworkMonitor& network;
        identity::AuthState& auth;
        database::DataLayer& data;
        // Optional: the device area's registration with the platform.
        PlatformDeviceCheck* device = nullptr;
        IntervalTimerFactory timers;
    };

    explicit SyncStartup(Dependencies dependencies);
    ~SyncStartup();
    SyncStartup(const SyncStartup&) = delete;
    SyncStartup& operator=(const SyncStartup&) = delete;

    // Starts everything once; later calls (the page opens the database again
    // after a reload) change nothing.
    Result<void> start();
    bool started() const { return m_started; }
    // The period the timer runs with now, in seconds.
    std::int64_t intervalSec() const { return m_intervalSec; }
    // Whether a restore or a reconnect cycle is still on its way.
    bool busy() const;

private:
    struct TimerRun;

    void arm(std::int64_t intervalSec);
    void onNetwork(const network::NetworkState& state);
    void onSession();
    void requestDrain();
    void requestRestore();
    std::string sessionKey() const;
    Task<void> restoreOnce();
    static Task<void> tick(SyncStartup* self, std::shared_ptr<TimerRun> run);
    static Task<void> drain(SyncStartup* self, std::shared_ptr<bool> alive);
    static Task<void> restore(SyncStartup* self, std::shared_ptr<bool> alive);

    Dependencies m_deps;
    bool m_started = false;
    std::int64_t m_intervalSec = 0;
    std::shared_ptr<TimerRun> m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::uint64_t m_settingsSubscription = 0;
    std::uint64_t m_networkSubscription = 0;
    std::uint64_t m_authSubscription = 0;
    // The reconnect drain: set while the network is away.
    bool m_wasOffline = false;
    bool m_reachable = false;
    int m_drainsWaiting = 0;
    bool m_draining = false;
    // The restore: one at a time, asked again when a trigger comes meanwhile.
    bool m_restoring = false;
    bool m_restoreAgain = false;
    std::string m_sessionKey;
    // The session the platform has answered a registration for.
    std::string m_registeredFor;
    bool m_refused = false;
};

// The start-up's module: installed after the device area, so that its step
// runs once the device is registered locally. Only the front doors that keep
// running (the window and browser mode, which watch the network) start it;
// a single command on the command line does not.
module::Definition startupModule(IntervalTimerFactory timers = {});

} // namespace halvern::sync
