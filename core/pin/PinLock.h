#pragma once

#include "base/Error.h"
#include "base/Task.h"
#include "identity/AuthState.h"
#include "identity/SecureVault.h"
#include "identity/SignInRules.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern {
class EventLoop;
}

namespace halvern::database {
class Repositories;
}

namespace halvern::pin {

// The vault keys of the PIN. The hash key holds the Argon2id hash string (a
// PIN exists when it holds a value); the salt key holds the salt inside it,
// new with every PIN. Both are the core's own: the credential-store commands
// refuse `security.*` keys to every caller.
inline constexpr std::string_view kPinSaltKey = "security.pin.salt";
inline constexpr std::string_view kPinHashKey = "security.pin.hash";

// The reason of an unlock with the wrong PIN.
inline constexpr std::string_view kIncorrectPinReason = "pin.incorrect";

// The app lock: the PIN (set, checked, cleared), the lock over a restored
// session, and the watch that locks the app after a stretch without activity.
// The flags themselves live in the authentication state, so that commands
// needing a session are refused while the app is locked. Runs on the core
// thread; hashing runs on the worker pool.
class PinLock {
public:
    using RepositoriesSource = std::function<database::Repositories*()>;

    // `minute` is how long a minute of the inactivity watch lasts (tests
    // shorten it).
    PinLock(EventLoop& loop, identity::ISecureVault& vault, identity::AuthState& auth, RepositoriesSource repositories,
        std::chrono::milliseconds minute = std::chrono::minutes(1));
    ~PinLock();

    PinLock(const PinLock&) = delete;
    PinLock& operator=(const PinLock&) = delete;

    Task<Result<bool>> hasPin();
    // Refuses anything but 4 to 8 digits ("PIN must be 4–8 digits"). Stores
    // the hash in the vault; when the vault refuses (no keyring), the PIN
    // lasts for this launch only, as the session then does. Audits
    // "security.pin_set" and ends a pending PIN setup.
    Task<Result<void>> setPin(std::string pin);
    // False when no PIN is stored. One check at a time: a second one while a
    // check runs is refused, so the worker pool cannot be used to try many
    // PINs at once.
    Task<Result<bool>> verifyPin(std::string pin);
    // Deletes both keys, ignoring failures.
    Task<void> clearPin();

    // Locks the session (audit "security.locked"); unlocks it (audit
    // "security.unlocked"). Without a session nothing happens.
    void lock();
    void unlock();
    void setPinSetupRequired(bool required);

    // Starting first stops a running watch; 0 minutes or less starts nothing.
    void startInactivityWatch(std::int64_t minutes);
    void stopInactivityWatch();
    // Keyboard or pointer activity on the page: restarts the watch's timer.
    void activity();
    bool watching() const { return m_watchMinutes > 0; }

    // A PIN required but not set asks for the PIN setup; a lock after
    // inactivity starts (or stops) the watch.
    Task<void> applySecurityPrefs(identity::SecurityPrefs prefs);
    // The start-up after the session restore: a restored session is locked
    // when a PIN is required and stored, or asks for the PIN setup when none
    // is; the watch starts; a device the user does not want remembered is a
    // browser-only device again. Runs once.
    Task<void> startup(identity::SecurityPrefs prefs);

    // Sign-out: the watch stops and both flags clear.
    void signedOut();

private:
    struct Alive;
    Task<Result<std::optional<std::string>>> storedHash();
    void restartTimer();
    static Task<void> idle(std::shared_ptr<Alive> alive, PinLock* self, std::uint64_t generation);
    void auditAction(std::string_view action);

    EventLoop& m_loop;
    identity::ISecureVault& m_vault;
    identity::AuthState& m_auth;
    RepositoriesSource m_repositories;
    std::chrono::milliseconds m_minute;
    boost::asio::steady_timer m_timer;
    std::int64_t m_watchMinutes = 0;
    std::uint64_t m_timerGeneration = 0;
    // Whether a PIN exists, once known (the vault is read once).
    std::optional<bool> m_known;
    // The hash of a PIN the vault would not keep: it lasts for this launch.
    std::optional<std::string> m_memoryHash;
    bool m_verifying = false;
    bool m_started = false;
    std::shared_ptr<Alive> m_alive;
};

} // namespace halvern::pin
