/*
 * Implements the app lock on top of the secure vault and the authentication state. PINs are hashed
 * and checked on the worker pool through the loop's blocking call. Whether a PIN exists is cached
 * in m_known, and if the vault refuses a write, the hash is kept in m_memoryHash. Lock and setup
 * flags live in the authentication state and change only through setLockState. The inactivity
 * timer is guarded by a generation counter that every restart or stop bumps, plus a shared Alive
 * token that the destructor clears, so stale callbacks do nothing.
 */
#include "pin/PinLock.h"

#include "audit/Audit.h"
#include "base/EventLoop.h"
#include "logging/Logger.h"
#include "pin/PinHash.h"

namespace halvern::pin {

namespace pin_lock_detail {

// A function-local static: created on first use and shared by every PinLock.
const logging::Logger& lockLogger()
{
    static const logging::Logger logger = logging::createLogger("security");
    return logger;
}

// Ends a PIN check however the coroutine leaves.
struct VerifyingFlag {
    // Sets the flag now and clears it in the destructor, so verifyPin's one-at-a-time guard is
    // released on every co_return or exception.
    explicit VerifyingFlag(bool& flag)
        : flag(flag)
    {
        flag = true;
    }
    ~VerifyingFlag() { flag = false; }
    bool& flag;
};

} // namespace pin_lock_detail

using namespace pin_lock_detail;

// Shared by pointer with pending timer handlers and idle coroutines, so they can still read it
// after the PinLock is destroyed and return without touching it.
struct PinLock::Alive {
    bool alive = true;
};

PinLock::PinLock(EventLoop& loop, identity::ISecureVault& vault, identity::AuthState& auth,
    RepositoriesSource repositories, std::chrono::milliseconds minute)
    : m_loop(loop)
    , m_vault(vault)
    , m_auth(auth)
    , m_repositories(std::move(repositories))
    , m_minute(minute)
    , m_timer(loop.context())
    , m_alive(std::make_shared<Alive>())
{
}

PinLock::~PinLock()
{
    // Clearing alive and bumping the generation before the cancel make an already queued handler,
    // or an idle coroutine waiting on the vault, return without acting.
    m_alive->alive = false;
    ++m_timerGeneration;
    m_timer.cancel();
}

void PinLock::auditAction(std::string_view action)
{
    audit::AuditOptions options;
    if (const auto& session = m_auth.get().session)
        options.actor = session->user.id;
    // When no source is set, or it yields none, audit receives a null repositories pointer.
    audit::audit(m_repositories ? m_repositories() : nullptr, action, options);
}

Task<Result<std::optional<std::string>>> PinLock::storedHash()
{
    // A hash kept in memory, set only after the vault refused a write, takes precedence over the
    // vault.
    if (m_memoryHash)
        co_return std::optional<std::string>(*m_memoryHash);
    auto stored = co_await m_vault.get(std::string(kPinHashKey));
    if (!stored)
        co_return stored.error();
    // An empty stored value counts as no PIN, the same as a missing key.
    if (*stored && (*stored)->empty())
        co_return std::optional<std::string>();
    co_return std::move(*stored);
}

Task<Result<bool>> PinLock::hasPin()
{
    // Cached after the first successful read; a failed read leaves m_known unset, so the next call
    // asks the vault again.
    if (m_known)
        co_return *m_known;
    auto hash = co_await storedHash();
    if (!hash)
        co_return hash.error();
    m_known = hash->has_value();
    co_return *m_known;
}

Task<Result<void>> PinLock::setPin(std::string pin)
{
    if (!isValidPin(pin))
        co_return Error::invalidArgument("PIN must be 4–8 digits");
    auto hash = co_await m_loop.blocking([pin] { return hashPin(pin); });
    if (!hash)
        co_return hash.error();
    auto salt = saltOfHash(*hash);
    // The salt is written first and the hash only if that worked. Any failure keeps the hash in
    // memory instead, so a new PIN takes effect for this launch either way.
    auto stored = co_await m_vault.set(std::string(kPinSaltKey), salt);
    if (stored)
        stored = co_await m_vault.set(std::string(kPinHashKey), *hash);
    if (stored) {
        // After a successful write, any older in-memory hash is dropped, so storedHash reads the
        // vault.
        m_memoryHash.reset();
    } else {
        // Without a keyring the session itself lasts for this launch only;
        // so does its PIN.
        m_memoryHash = *hash;
        lockLogger().warn("app PIN kept for this launch only", Json {{"reason", stored.error().message}});
    }
    m_known = true;
    auditAction("security.pin_set");
    setPinSetupRequired(false);
    co_return Result<void> {};
}

Task<Result<bool>> PinLock::verifyPin(std::string pin)
{
    // Tested and set before the first suspension; on the single core thread, a second call made
    // while the first awaits sees the flag.
    if (m_verifying)
        co_return Error::conflict("A PIN check is already running.");
    VerifyingFlag verifying(m_verifying);
    // Nothing but a well-formed PIN can match; the rest costs no hashing.
    if (!isValidPin(pin))
        co_return false;
    auto hash = co_await storedHash();
    if (!hash)
        co_return hash.error();
    if (!*hash)
        co_return false;
    // Copied out so the worker-pool lambda owns both strings while this coroutine is suspended.
    std::string stored = **hash;
    co_return co_await m_loop.blocking([stored, pin] { return pinMatchesHash(stored, pin); });
}

Task<void> PinLock::clearPin()
{
    m_memoryHash.reset();
    // Reset before the vault calls, so hasPin answers false at once even if a removal fails.
    m_known = false;
    for (auto key : {kPinHashKey, kPinSaltKey}) {
        if (auto removed = co_await m_vault.remove(std::string(key)); !removed)
            lockLogger().warn("app PIN key could not be deleted", Json {{"key", std::string(key)}, {"error", removed.error().message}});
    }
}

void PinLock::lock()
{
    const auto& state = m_auth.get();
    // Does nothing without a session or when already locked, so no duplicate audit entry is
    // written.
    if (!state.session || state.locked)
        return;
    // setLockState sets both flags together, so the setup flag is passed back unchanged.
    m_auth.setLockState(true, state.pinSetupRequired);
    auditAction("security.locked");
}

void PinLock::unlock()
{
    const auto& state = m_auth.get();
    if (!state.session || !state.locked)
        return;
    m_auth.setLockState(false, state.pinSetupRequired);
    auditAction("security.unlocked");
}

void PinLock::setPinSetupRequired(bool required)
{
    const auto& state = m_auth.get();
    if (state.pinSetupRequired != required)
        m_auth.setLockState(state.locked, required);
}

void PinLock::startInactivityWatch(std::int64_t minutes)
{
    // Stopping first bumps the generation, so a timer armed by an earlier watch cannot fire into
    // this one; with minutes <= 0 the watch stays stopped.
    stopInactivityWatch();
    if (minutes <= 0)
        return;
    m_watchMinutes = minutes;
    restartTimer();
}

void PinLock::stopInactivityWatch()
{
    m_watchMinutes = 0;
    ++m_timerGeneration;
    m_timer.cancel();
}

void PinLock::activity()
{
    if (watching())
        restartTimer();
}

void PinLock::restartTimer()
{
    // Each arm takes a fresh generation. If generation 5 is armed and activity re-arms as 6, the
    // old handler sees 5 != 6 and returns.
    auto generation = ++m_timerGeneration;
    // With the default one-minute unit and 15 watch minutes the wait is 15 minutes; tests shrink
    // m_minute.
    m_timer.expires_after(m_minute * m_watchMinutes);
    m_timer.async_wait([this, alive = m_alive, generation](const boost::system::error_code& error) {
        if (error || !alive->alive || generation != m_timerGeneration)
            return;
        // Reading the vault may suspend, so the lock decision runs as a detached coroutine rather
        // than inside the handler.
        m_loop.spawnDetached(idle(alive, this, generation));
    });
}

// Static and given its own alive reference, so after each suspension it can check that the PinLock
// still exists before using self.
Task<void> PinLock::idle(std::shared_ptr<Alive> alive, PinLock* self, std::uint64_t generation)
{
    auto exists = co_await self->hasPin();
    // Activity, a stopped watch or a sign-out while the vault was read wins.
    if (!alive->alive || generation != self->m_timerGeneration)
        co_return;
    if (!exists) {
        lockLogger().warn("app PIN could not be read", Json {{"error", exists.error().message}});
        co_return;
    }
    // Without a PIN nothing locks; the next activity starts the timer again.
    if (!*exists || !self->m_auth.get().session || self->m_auth.get().locked)
        co_return;
    self->lock();
    lockLogger().info("locked after inactivity", Json {{"minutes", self->m_watchMinutes}});
}

Task<void> PinLock::applySecurityPrefs(identity::SecurityPrefs prefs)
{
    if (prefs.requirePin) {
        auto exists = co_await hasPin();
        // A failed vault read counts as no PIN, so setup is asked for.
        setPinSetupRequired(!exists || !*exists);
    } else {
        setPinSetupRequired(false);
    }
    // Runs on both branches; 0 minutes leaves the watch stopped.
    startInactivityWatch(prefs.lockAfterMinutes);
}

Task<void> PinLock::startup(identity::SecurityPrefs prefs)
{
    if (m_started)
        co_return;
    // Set before the first await, so a second call made while this one is suspended returns at
    // once.
    m_started = true;
    if (m_auth.get().session) {
        if (!prefs.rememberDevice)
            m_auth.limitTrustForSession();
        if (prefs.requirePin) {
            auto exists = co_await hasPin();
            // A read error is only logged; the branch below then asks for PIN setup instead of
            // locking.
            if (!exists)
                lockLogger().warn("app PIN could not be read", Json {{"error", exists.error().message}});
            if (exists && *exists)
                lock();
            else
                setPinSetupRequired(true);
        }
    }
    startInactivityWatch(prefs.lockAfterMinutes);
}

void PinLock::signedOut()
{
    stopInactivityWatch();
    // The authentication state clears both flags with the session.
    m_auth.setLockState(false, false);
}

} // namespace halvern::pin
