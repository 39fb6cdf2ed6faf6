#pragma once

#include "records/RecordKind.h"

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "base/KeyTable.h"
#include "base/SingleFlight.h"
#include "base/Task.h"
#include "database/Repositories.h"
#include "logging/Logger.h"
#include "policy/Classification.h"
#include "sync/ChangeQueue.h"
#include "sync/SyncRecords.h"
#include "sync/Transport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace halvern {
class EventLoop;
}

namespace halvern::sync {

// What one drain cycle did: counts only, never record ids.
struct SyncCycleStats {
    std::int64_t pushed = 0;
    std::int64_t failed = 0;
    std::int64_t conflicts = 0;
    std::int64_t pulled = 0;
    std::int64_t durationMs = 0;

    Json toJson() const;
    bool operator==(const SyncCycleStats&) const = default;
};

struct RunOptions {
    // Also push FAILED items (the sync centre's and the top bar's "sync now").
    bool includeFailed = false;
};

struct PullOutcome {
    std::int64_t pulled = 0;
    std::string cursor;
};

struct RestoreOutcome {
    bool applied = false;
    std::int64_t pulled = 0;
};

// Which copy a conflict keeps.
enum class ConflictResolutionChoice { Local, Remote };
inline constexpr auto kConflictResolutionChoiceKeys = keyTable<ConflictResolutionChoice>({
    {ConflictResolutionChoice::Local, "local"},
    {ConflictResolutionChoice::Remote, "remote"},
});
static_assert(kConflictResolutionChoiceKeys.isOneToOne());

// What became of one pulled operation.
enum class PullDecision { Self, ScopeFiltered, ClassificationFiltered, Applied, Skipped, Conflict, Parked };
inline constexpr auto kPullDecisionKeys = keyTable<PullDecision>({
    {PullDecision::Self, "self"},
    {PullDecision::ScopeFiltered, "scope_filtered"},
    {PullDecision::ClassificationFiltered, "classification_filtered"},
    {PullDecision::Parked, "parked"},
    {PullDecision::Applied, "applied"},
    {PullDecision::Skipped, "skipped"},
    {PullDecision::Conflict, "conflict"},
});
static_assert(kPullDecisionKeys.isOneToOne());

// The signed-in user as the scope check of pulled records sees them.
struct SyncSessionIdentity {
    std::string userId;
    std::vector<std::string> roles;
};

// What the engine is built from. Only `repositories`, `transport` and
// `isOnline` are required.
struct SyncEngineOptions {
    using RepositoriesSource = std::function<Result<database::Repositories*>()>;
    using TransportFactory = std::function<std::shared_ptr<ISyncTransport>()>;

    RepositoriesSource repositories;
    // Called at the start of every cycle (and of a pull outside one), so a
    // change of the configured transport takes effect at the next cycle.
    TransportFactory transport;
    std::function<bool()> isOnline;
    // The timer's period when start() is given none (else 60 s).
    std::optional<std::int64_t> intervalSec;
    // This device's id; without it the engine never pulls.
    std::function<std::optional<std::string>()> getDeviceId;
    // False keeps everything local (a demo session): cycles do nothing.
    std::function<bool()> isSyncAllowed;
    // Hears the statistics of every cycle; what it throws is ignored.
    std::function<void(const SyncCycleStats&)> onCycle;
    // The signed-in user for the scope check; nobody when absent.
    std::function<SyncSessionIdentity()> session;
    // What this device may hold: a pulled record whose classification the
    // trust does not allow is never written. Trusted when absent.
    std::function<policy::DeviceTrust()> deviceTrust;
    // The record kinds (required): which kinds live in a table of their own,
    // where a numbered kind's assigned number is written back; operations of
    // an unknown kind are never stored.
    const records::KindCatalogue* kinds = nullptr;
};

// Drains the sync queue to the platform and brings the platform's changes
// back. Every local change waits in sync_queue; a cycle pushes the waiting
// items one at a time, oldest first, records every outcome in sync_events,
// leaves conflicts for a person to decide and then pulls. Runs on the core
// thread; one cycle at a time, and one pull at a time (a restore or a pull
// asked for while another pull runs waits for it or shares its result, so
// no page is replayed twice).
class SyncEngine {
public:
    static constexpr std::int64_t kMaxAttempts = 5;
    static constexpr std::chrono::seconds kStaleAfter {60};
    static constexpr std::int64_t kDefaultIntervalSec = 60;

    inline static const std::string kPullCursorKey = "sync.pull_cursor";
    inline static const std::string kGrantedScopesKey = "sync.granted_scopes";
    inline static const std::string kLastPullErrorKey = "sync.last_pull_error";
    inline static const std::string kBootstrappedKey = "sync.bootstrapped";
    // Pulled operations held back over a local change of their record, the
    // newest of each record, applied once that change is settled.
    inline static const std::string kHeldBackKey = "sync.held_back";
    // The device trust under which a pull last left out records for their
    // classification; once the trust rises above it, the next pull starts
    // again from the beginning to bring them.
    inline static const std::string kFilteredAtTrustKey = "sync.filtered_at_trust";

    inline static const std::string kStaleRecoveredError = "Recovered stale SYNCING item";
    inline static const std::string kResolvedRemoteError = "Resolved: kept remote version";
    inline static const std::string kDecidedOnPlatformError = "Resolved on the platform";

    SyncEngine(EventLoop& loop, ChangeQueue& queue, const Clock& clock, SyncEngineOptions options);
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Stops any running timer, then runs a cycle every intervalSec seconds
    // (the configured interval, else 60). Called on the core thread.
    void start(std::optional<std::int64_t> intervalSec = std::nullopt);
    void stop();
    bool isStarted() const;

    // Listeners hear of every change the engine (or the change queue) makes.
    // Returns the function that unsubscribes.
    std::function<void()> onChange(std::function<void()> listener);

    // Listeners hear the statistics of every cycle that ran, after the
    // construction's onCycle; what they throw is ignored. Returns the
    // function that unsubscribes.
    std::function<void()> onCycleEnd(std::function<void(const SyncCycleStats&)> listener);

    Result<SyncQueueItem> enqueue(const EnqueueInput& input);
    bool isRunning() const { return m_running; }

    // One drain cycle: push, then pull. Answers nothing when the cycle was
    // skipped (one already running, offline, a demo session).
    Task<std::optional<SyncCycleStats>> runOnce(RunOptions options = {});
    // Puts the item back to PENDING with a fresh set of attempts, then runs
    // one cycle. An unknown id is not_found.
    Task<Result<void>> retry(std::string id);
    // Decides a conflict. Answers whether the item was in CONFLICT (nothing
    // happens otherwise). Keeping the local copy queues it again under a new
    // operation id, above the platform's version.
    // Keeping the remote copy needs the platform's copy at hand: without it
    // the conflict stays open (a cycle fetches the copy) and the answer is
    // an error saying so.
    Result<bool> resolveConflict(const std::string& id, ConflictResolutionChoice resolution);
    // Settles a conflict the platform decided: the decided record (its
    // payload, its platform version) replaces the local one, unless a later
    // local change of the record waits to be sent, and the item is complete.
    // Answers whether the item was in CONFLICT.
    Result<bool> settleDecided(const std::string& id, const Json& decidedPayload, std::int64_t decidedVersion,
        std::string_view decision);
    // A parked pulled operation taken again (the scope and classification
    // checks as in a pull): answers what became of it; it stays parked
    // unless it was taken or passed over. Discarding removes it.
    Result<PullDecision> retryParked(const std::string& id);
    Result<bool> discardParked(const std::string& id);
    Task<Result<PullOutcome>> pull(std::string deviceId);
    Task<Result<RestoreOutcome>> bootstrapRestore(std::string deviceId);
    Result<std::int64_t> clearCompleted();

    // Applies one pulled operation to the local records (no event, no
    // scope check): the step every pulled operation that passed those goes
    // through.
    Result<PullDecision> applyPulled(database::Repositories& repos, const PulledOperation& op);

private:
    const records::RecordKind* kindOf(std::string_view type) const;
    struct TimerState;

    void notify();
    bool syncAllowed() const;
    Task<SyncCycleStats> cycle(RunOptions options);
    Result<void> recoverStale(database::Repositories& repos);
    Task<Result<void>> pushOne(database::Repositories& repos, ISyncTransport& transport, SyncQueueItem item,
        SyncCycleStats& stats);
    Result<void> recordPushOutcome(database::Repositories& repos, const SyncQueueItem& item, const PushResult& result,
        SyncCycleStats& stats);
    void advanceLocalRecord(database::Repositories& repos, const SyncQueueItem& item, const PushComplete& complete);
    Result<void> writeRemoteCopy(database::Repositories& repos, const SyncQueueItem& item);
    Result<void> writeRecordCopy(database::Repositories& repos, const std::string& recordType,
        const std::string& recordId, const Json& payload, std::int64_t version);
    Task<void> fetchConflictCopies(database::Repositories& repos, ISyncTransport& transport);
    // Why this item may not be sent yet (an earlier change of its record is
    // still in flight), after folding earlier unsent changes of the record
    // into it; nothing when it may go.
    Result<bool> waitsForEarlierChange(database::Repositories& repos, SyncQueueItem& item);
    Result<PullDecision> takePulled(database::Repositories& repos, const PulledOperation& op, Json& heldBack,
        bool& heldBackChanged);
    std::optional<PullDecision> screen(const PulledOperation& op, const std::string& deviceId, const std::vector<std::string>& granted,
        const SyncSessionIdentity& session, policy::DeviceTrust trust) const;
    policy::DeviceTrust currentTrust() const;
    Task<Result<PullOutcome>> pullShared(std::shared_ptr<ISyncTransport> transport, std::string deviceId);
    Task<Result<PullOutcome>> pullPages(std::shared_ptr<ISyncTransport> transport, std::string deviceId);
    Task<Result<RestoreOutcome>> restore(std::string deviceId);
    Result<void> applyHeldBack(database::Repositories& repos);
    Result<void> recordPullFailure(database::Repositories& repos, const std::string& message);
    void stampDevice(database::Repositories& repos);
    static Task<void> tick(SyncEngine* engine, std::shared_ptr<TimerState> timer, std::int64_t intervalSec);

    EventLoop& m_loop;
    ChangeQueue& m_queue;
    const Clock& m_clock;
    SyncEngineOptions m_options;
    logging::Logger m_log {"sync"};
    bool m_running = false;
    SingleFlight<Result<PullOutcome>> m_pullFlight;
    SingleFlight<Result<RestoreOutcome>> m_restoreFlight;
    std::shared_ptr<TimerState> m_timer;
    std::map<std::uint64_t, std::function<void(const SyncCycleStats&)>> m_cycleListeners;
    std::uint64_t m_nextCycleListener = 1;
};

} // namespace halvern::sync
