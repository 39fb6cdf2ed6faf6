#include "sync/SyncEngine.h"

#include "audit/Audit.h"
#include "base/BoundedJson.h"
#include "base/EventLoop.h"
#include "base/Uuid.h"
#include "sync/ScopeCheck.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>

namespace halvern::sync {

using database::SyncStatus;
using database::syncStatusKey;

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Json orNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json orNull(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

std::string statusKey(SyncStatus status) { return std::string(syncStatusKey(status)); }

// The JSON object a stored payload text holds, or null when it holds none.
Json payloadObject(const std::optional<std::string>& text)
{
    if (!text)
        return nullptr;
    auto parsed = parseJsonBounded(*text, JsonLimits {});
    if (!parsed || !parsed->is_object())
        return nullptr;
    return std::move(*parsed);
}

// A settings value that holds text; anything else reads as empty.
std::string textSetting(database::Repositories& repos, const std::string& key, Result<void>& error)
{
    auto value = repos.settings.get(key);
    if (!value) {
        error = value.error();
        return {};
    }
    return value->is_string() ? value->get<std::string>() : std::string();
}

// Stores a project as a remote copy: the local project (if any) overlaid
// by the payload's fields. Answers false when the result is not a project.
Result<bool> storeProjectCopy(database::Repositories& repos, database::WriteKey key, const std::string& id,
    const Json& payload, std::int64_t version, const std::string& updatedAt)
{
    auto local = HALVERN_TRY(repos.projects.get(id));
    Json merged = local ? local->toJson() : Json::object();
    for (const auto& [field, value] : payload.items())
        merged[field] = value;
    merged["id"] = id;
    // The platform's version and time of the change, so that the same
    // change arriving again is recognised as already held.
    merged["version"] = version;
    merged["updatedAt"] = updatedAt;
    auto project = database::Project::fromJson(merged);
    if (!project)
        return false;
    HALVERN_TRY(repos.projects.upsertFromSync(key, *project));
    return true;
}

// Stores a workspace entity as a remote copy. Our row keeps its own id; a
// record new to this device gets a fresh one (the sending device's row id
// never replaces ours). Answers false when the payload is not an entity.
Result<bool> storeEntityCopy(database::Repositories& repos, database::WriteKey key,
    const std::optional<database::ModuleEntity>& local, const std::string& entityType, const std::string& entityId,
    const Json& payload, std::int64_t version, const std::string& updatedAt)
{
    if (!payload.is_object() || !payload.contains("entityType") || !payload.contains("entityId")
        || !payload.contains("data"))
        return false;
    Json stored = payload;
    stored["id"] = local ? local->id : uuidV4();
    stored["entityType"] = entityType;
    stored["entityId"] = entityId;
    stored["syncVersion"] = version;
    stored["updatedAt"] = updatedAt;
    if (!stored.contains("createdAt") || stored["createdAt"].is_null())
        stored["createdAt"] = local ? local->createdAt : updatedAt;
    auto entity = database::ModuleEntity::fromJson(stored);
    if (!entity)
        return false;
    HALVERN_TRY(repos.entities.upsertFromSync(key, *entity));
    return true;
}

} // namespace

Json SyncCycleStats::toJson() const
{
    return Json {{"pushed", pushed}, {"failed", failed}, {"conflicts", conflicts}, {"pulled", pulled},
        {"durationMs", durationMs}};
}

struct SyncEngine::TimerState {
    explicit TimerState(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
    boost::asio::steady_timer timer;
    bool stopped = false;
};

SyncEngine::SyncEngine(EventLoop& loop, ChangeQueue& queue, const Clock& clock, SyncEngineOptions options)
    : m_loop(loop), m_queue(queue), m_clock(clock), m_options(std::move(options))
{
    if (!m_options.kinds)
        throw std::logic_error("the sync engine needs the record kinds");
}

const records::RecordKind* SyncEngine::kindOf(std::string_view type) const { return m_options.kinds->find(type); }

SyncEngine::~SyncEngine() { stop(); }

// --- timer ---------------------------------------------------------------------------

void SyncEngine::start(std::optional<std::int64_t> intervalSec)
{
    stop();
    auto interval = std::max<std::int64_t>(1, intervalSec.value_or(m_options.intervalSec.value_or(kDefaultIntervalSec)));
    m_timer = std::make_shared<TimerState>(m_loop.executor());
    m_log.info("sync engine started", Json {{"intervalSec", interval}});
    m_loop.spawnDetached(tick(this, m_timer, interval));
}

void SyncEngine::stop()
{
    if (!m_timer)
        return;
    // The waiting tick wakes, sees the mark and ends without touching the
    // engine, which may be gone by then.
    m_timer->stopped = true;
    m_timer->timer.cancel();
    m_timer.reset();
}

bool SyncEngine::isStarted() const { return m_timer != nullptr; }

Task<void> SyncEngine::tick(SyncEngine* engine, std::shared_ptr<TimerState> timer, std::int64_t intervalSec)
{
    for (;;) {
        timer->timer.expires_after(std::chrono::seconds(intervalSec));
        boost::system::error_code ignored;
        co_await timer->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        if (timer->stopped)
            co_return;
        co_await engine->runOnce({});
        if (timer->stopped)
            co_return;
    }
}

// --- listeners and the queue ---------------------------------------------------------

std::function<void()> SyncEngine::onChange(std::function<void()> listener)
{
    // One channel for every change of the queue: the engine's own and those
    // of writers that queue inside their transaction and call changed().
    auto id = m_queue.onChange(std::move(listener));
    return [queue = &m_queue, id] { queue->removeListener(id); };
}

void SyncEngine::notify() { m_queue.changed(); }

std::function<void()> SyncEngine::onCycleEnd(std::function<void(const SyncCycleStats&)> listener)
{
    auto id = m_nextCycleListener++;
    m_cycleListeners.emplace(id, std::move(listener));
    return [this, id] { m_cycleListeners.erase(id); };
}

bool SyncEngine::syncAllowed() const
{
    return m_queue.syncAllowed() && (!m_options.isSyncAllowed || m_options.isSyncAllowed());
}

Result<SyncQueueItem> SyncEngine::enqueue(const EnqueueInput& input)
{
    auto repos = HALVERN_TRY(m_options.repositories());
    return m_queue.enqueue(*repos, input);
}

Result<std::int64_t> SyncEngine::clearCompleted()
{
    auto repos = HALVERN_TRY(m_options.repositories());
    auto removed = HALVERN_TRY(repos->sync.clearCompleted());
    notify();
    return removed;
}

// --- the cycle -----------------------------------------------------------------------

Task<std::optional<SyncCycleStats>> SyncEngine::runOnce(RunOptions options)
{
    if (m_running)
        co_return std::nullopt;
    if (!m_options.isOnline || !m_options.isOnline()) {
        m_log.debug("sync skipped — offline");
        co_return std::nullopt;
    }
    if (!syncAllowed()) {
        m_log.debug("sync skipped — demo session");
        co_return std::nullopt;
    }

    m_running = true;
    notify();
    auto started = std::chrono::steady_clock::now();
    SyncCycleStats stats;
    try {
        stats = co_await cycle(options);
    } catch (const std::exception& error) {
        m_log.error("sync cycle failed", Json {{"error", error.what()}});
    }
    m_running = false;
    stats.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (m_options.onCycle) {
        try {
            m_options.onCycle(stats);
        } catch (...) {
            // The listener's trouble is its own.
        }
    }
    // A copy: a listener may unsubscribe while it is called.
    auto listeners = m_cycleListeners;
    for (auto& [id, listener] : listeners) {
        try {
            listener(stats);
        } catch (...) {
            // The listener's trouble is its own.
        }
    }
    notify();
    co_return stats;
}

Task<SyncCycleStats> SyncEngine::cycle(RunOptions options)
{
    SyncCycleStats stats;
    auto repositories = m_options.repositories();
    if (!repositories) {
        m_log.warn("sync cycle ended — no database", Json {{"error", repositories.error().message}});
        co_return stats;
    }
    auto& repos = **repositories;
    std::shared_ptr<ISyncTransport> transport = m_options.transport ? m_options.transport() : nullptr;
    if (!transport) {
        m_log.warn("sync cycle ended — no transport");
        co_return stats;
    }

    if (auto recovered = recoverStale(repos); !recovered) {
        m_log.error("sync cycle ended — database error", Json {{"error", recovered.error().message}});
        co_return stats;
    }

    std::vector<SyncStatus> statuses {SyncStatus::Pending};
    if (options.includeFailed)
        statuses.push_back(SyncStatus::Failed);
    auto candidates = repos.sync.oldestFirst(statuses, kMaxAttempts);
    if (!candidates) {
        m_log.error("sync cycle ended — database error", Json {{"error", candidates.error().message}});
        co_return stats;
    }

    for (auto& candidate : *candidates) {
        if (!m_options.isOnline())
            break;
        auto pushed = co_await pushOne(repos, *transport, candidate, stats);
        if (!pushed) {
            m_log.error("sync cycle ended — database error", Json {{"error", pushed.error().message}});
            co_return stats;
        }
    }

    if (transport->canPull() && m_options.getDeviceId && m_options.isOnline()) {
        if (auto deviceId = m_options.getDeviceId(); deviceId && !deviceId->empty()) {
            auto pulled = co_await pullShared(transport, *deviceId);
            if (pulled) {
                stats.pulled += pulled->pulled;
            } else {
                m_log.warn("pull failed", Json {{"error", pulled.error().message}});
                if (auto recorded = recordPullFailure(repos, pulled.error().message); !recorded)
                    m_log.error("could not record the pull failure", Json {{"error", recorded.error().message}});
            }
        }
    }
    co_return stats;
}

Result<void> SyncEngine::recoverStale(database::Repositories& repos)
{
    auto syncing = HALVERN_TRY(repos.sync.oldestFirst({SyncStatus::Syncing}, std::numeric_limits<std::int64_t>::max()));
    auto now = m_clock.now();
    bool changed = false;
    for (const auto& item : syncing) {
        auto updated = Timestamp::parse(item.updatedAt);
        // A stamp that cannot be read could never become stale: recover it.
        if (updated && now - *updated <= kStaleAfter)
            continue;
        HALVERN_TRY(repos.sync.update(item.id,
            Json {{"status", statusKey(SyncStatus::Pending)}, {"error", kStaleRecoveredError}}));
        changed = true;
    }
    if (changed)
        notify();
    return {};
}

Task<Result<void>> SyncEngine::pushOne(database::Repositories& repos, ISyncTransport& transport, SyncQueueItem item,
    SyncCycleStats& stats)
{
    // The list was taken at the start of the cycle: an item superseded or
    // decided since then is no longer to be sent.
    auto current = HALVERN_CO_TRY(repos.sync.get(item.id));
    if (!current || (current->status != syncStatusKey(SyncStatus::Pending)
                        && current->status != syncStatusKey(SyncStatus::Failed)))
        co_return Result<void> {};
    item = std::move(*current);

    HALVERN_CO_TRY(repos.sync.update(item.id, Json {{"status", statusKey(SyncStatus::Syncing)}}));
    item.status = statusKey(SyncStatus::Syncing);
    item.updatedAt = m_clock.now().toString();
    notify();

    PushResult result;
    try {
        result = co_await transport.push(item);
    } catch (const std::exception& error) {
        result = PushFailed {error.what()};
    }
    HALVERN_CO_TRY(recordPushOutcome(repos, item, result, stats));
    notify();
    co_return Result<void> {};
}

Result<void> SyncEngine::recordPushOutcome(database::Repositories& repos, const SyncQueueItem& item,
    const PushResult& result, SyncCycleStats& stats)
{
    // The item's outcome, its history line and the local record's version
    // are stored together: a process that dies before the commit leaves the
    // item SYNCING with the record untouched, and the item is sent again
    // (the platform answers the repeat with the version it gave).
    auto scope = HALVERN_TRY(repos.transaction());
    auto now = m_clock.now().toString();
    database::SyncEvent event;
    event.id = uuidV4();
    event.queueId = item.id;
    event.direction = "push";
    event.recordType = item.recordType;
    event.recordId = item.recordId;
    event.createdAt = now;
    enum class Counted { Pushed, Conflict, Failed } counted = Counted::Failed;

    if (const auto* complete = std::get_if<PushComplete>(&result)) {
        HALVERN_TRY(repos.sync.update(item.id,
            Json {{"status", statusKey(SyncStatus::Complete)}, {"syncedAt", now}, {"error", nullptr},
                {"attempts", item.attempts + 1}, {"remoteVersion", orNull(complete->remoteVersion)},
                {"conflictId", nullptr}, {"conflictLevel", nullptr}, {"remotePayload", nullptr}}));
        if (complete->remoteVersion || complete->assignedNumber)
            advanceLocalRecord(repos, item, *complete);
        event.status = "COMPLETE";
        event.message = fmt::format("{} {}/{} pushed (v{})", item.operation, item.recordType, item.recordId, item.version);
        HALVERN_TRY(repos.sync.logEvent(event));
        stampDevice(repos);
        counted = Counted::Pushed;
    } else if (const auto* conflict = std::get_if<PushConflict>(&result)) {
        HALVERN_TRY(repos.sync.update(item.id,
            Json {{"status", statusKey(SyncStatus::Conflict)}, {"error", conflict->message},
                {"attempts", item.attempts + 1}, {"conflictId", orNull(conflict->conflictId)},
                {"conflictLevel",
                    conflict->conflictLevel ? Json(kConflictLevelKeys.key(*conflict->conflictLevel)) : Json(nullptr)},
                {"remoteVersion", conflict->remoteVersion}, {"remotePayload", orNull(conflict->remotePayload)}}));
        event.status = "CONFLICT";
        event.message = conflict->message;
        HALVERN_TRY(repos.sync.logEvent(event));
        audit::audit(&repos, "sync.conflict",
            {item.userId.value_or("system"), item.recordType, item.recordId,
                Json {{"remoteVersion", conflict->remoteVersion}, {"localVersion", item.version}}});
        counted = Counted::Conflict;
    } else {
        const auto& failed = std::get<PushFailed>(result);
        HALVERN_TRY(repos.sync.update(item.id,
            Json {{"status", statusKey(SyncStatus::Failed)}, {"error", failed.message}, {"attempts", item.attempts + 1}}));
        event.status = "FAILED";
        event.message = failed.message;
        HALVERN_TRY(repos.sync.logEvent(event));
    }
    HALVERN_TRY(scope.commit());

    switch (counted) {
    case Counted::Pushed:
        ++stats.pushed;
        break;
    case Counted::Conflict:
        ++stats.conflicts;
        break;
    case Counted::Failed:
        ++stats.failed;
        break;
    }
    return {};
}

// The version a record holds once a push of it was taken. Local edits count
// up the local version one by one, but edits folded into one queued change
// reach the platform as one operation, so the local count can run ahead of
// the platform's. With nothing else of the record waiting, the record takes
// the platform's version: a local version ahead of it would skip the next
// pulled change of the record and hide other devices' edits from conflict
// checks. A later local change still waiting keeps the higher version.
static std::int64_t settledVersion(std::int64_t local, std::optional<std::int64_t> remote, bool laterChange)
{
    if (!remote)
        return local;
    return laterChange ? std::max(local, *remote) : *remote;
}

void SyncEngine::advanceLocalRecord(database::Repositories& repos, const SyncQueueItem& item, const PushComplete& complete)
{
    // A savepoint of its own: a record that cannot be advanced is logged and
    // leaves the queue item's outcome as it is.
    auto attempt = [&]() -> Result<void> {
        auto scope = HALVERN_TRY(repos.transaction());
        // The pushed item is already COMPLETE here, so anything still
        // waiting to be sent is a later change of the same record. A change
        // in CONFLICT is not: it was refused before this one was sent, and
        // keeping the platform's copy for it must leave this later state.
        auto waiting = HALVERN_TRY(repos.sync.itemsForRecord(item.recordType, item.recordId,
            {SyncStatus::Pending, SyncStatus::Syncing, SyncStatus::Failed}));
        bool laterChange = !waiting.empty();
        const auto* kind = kindOf(item.recordType);
        if (!kind)
            return {};
        if (kind->ownTable) {
            auto project = HALVERN_TRY(repos.projects.get(item.recordId));
            if (!project)
                return {};
            auto version = settledVersion(project->version, complete.remoteVersion, laterChange);
            if (project->version == version && !complete.assignedNumber)
                return {};
            project->version = version;
            if (complete.assignedNumber && kind->numbering) {
                auto stamped = database::Project::fromJson(
                    records::withAssignedNumber(*kind->numbering, project->toJson(), *complete.assignedNumber));
                if (stamped)
                    project = std::move(*stamped);
            }
            HALVERN_TRY(repos.projects.upsertFromSync({}, *project));
        } else {
            auto entity = HALVERN_TRY(repos.entities.get(kind->type, database::EntityId(item.recordId)));
            if (!entity)
                return {};
            auto version = settledVersion(entity->syncVersion, complete.remoteVersion, laterChange);
            if (entity->syncVersion == version && !complete.assignedNumber)
                return {};
            entity->syncVersion = version;
            // The platform's number replaces a provisional one in the kind's
            // number field (and the name, when it was the old number).
            if (complete.assignedNumber && kind->numbering && records::numberIsProvisional(entity->toJson())) {
                auto stamped = database::ModuleEntity::fromJson(
                    records::withAssignedNumber(*kind->numbering, entity->toJson(), *complete.assignedNumber));
                if (stamped)
                    entity = std::move(*stamped);
            }
            HALVERN_TRY(repos.entities.upsertFromSync({}, *entity));
        }
        return scope.commit();
    };
    if (auto advanced = attempt(); !advanced) {
        m_log.warn("failed to apply remote version locally",
            Json {{"recordType", item.recordType}, {"recordId", item.recordId}, {"error", advanced.error().message}});
    }
}

void SyncEngine::stampDevice(database::Repositories& repos)
{
    auto device = repos.devices.current();
    if (device && *device) {
        if (auto touched = repos.devices.touchSync((*device)->id, m_clock.now()); !touched)
            m_log.warn("could not stamp the device's last sync", Json {{"error", touched.error().message}});
    }
}

// --- retry and conflicts -------------------------------------------------------------

Task<Result<void>> SyncEngine::retry(std::string id)
{
    auto repos = HALVERN_CO_TRY(m_options.repositories());
    auto item = HALVERN_CO_TRY(repos->sync.get(id));
    if (!item)
        co_return Error::notFound("That queued operation no longer exists");
    Json patch {{"status", statusKey(SyncStatus::Pending)}, {"error", nullptr}};
    // A person asked for it again: an item that used its attempts gets a
    // fresh set, or no cycle would ever pick it up.
    if (item->attempts >= kMaxAttempts)
        patch["attempts"] = 0;
    HALVERN_CO_TRY(repos->sync.update(id, patch));
    notify();
    co_await runOnce({});
    co_return Result<void> {};
}

Result<bool> SyncEngine::resolveConflict(const std::string& id, ConflictResolutionChoice resolution)
{
    auto repos = HALVERN_TRY(m_options.repositories());
    auto item = HALVERN_TRY(repos->sync.get(id));
    if (!item || item->status != syncStatusKey(SyncStatus::Conflict))
        return false;

    auto scope = HALVERN_TRY(repos->transaction());
    auto now = m_clock.now().toString();
    auto word = kConflictResolutionChoiceKeys.key(resolution);
    std::string queueId = id;
    if (resolution == ConflictResolutionChoice::Local) {
        // Above the platform's version too, so the device copy is sent as
        // the newer one and not refused again as stale.
        // The copy goes out as a new operation: the platform answers an
        // operation id it has seen with the answer it gave, so the same id
        // would meet the same conflict however often it was sent.
        auto renewed = uuidV4();
        HALVERN_TRY(repos->sync.renewId(id, renewed));
        Json patch {{"status", statusKey(SyncStatus::Pending)}, {"error", nullptr},
            {"version", std::max(item->version, item->remoteVersion.value_or(item->version)) + 1}};
        if (item->attempts >= kMaxAttempts)
            patch["attempts"] = 0;
        HALVERN_TRY(repos->sync.update(renewed, patch));
        queueId = renewed;
    } else {
        // The platform's copy replaces the local record before the local
        // change is dropped: the pull that carried it was held back while
        // the conflict was open (a newer change held back since is applied
        // at the next pull).
        // A later change of the record that this device pushed after the
        // conflict was raised was given a newer platform version than the
        // copy the conflict saw: the record already holds that later state,
        // and the older copy must not overwrite it.
        bool pushedSince = false;
        auto done = HALVERN_TRY(repos->sync.itemsForRecord(item->recordType, item->recordId, {SyncStatus::Complete}));
        for (const auto& other : done) {
            if (other.id != item->id && other.error != kResolvedRemoteError && other.remoteVersion
                && item->remoteVersion && *other.remoteVersion > *item->remoteVersion)
                pushedSince = true;
        }
        if (!pushedSince)
            HALVERN_TRY(writeRemoteCopy(*repos, *item));
        HALVERN_TRY(repos->sync.update(id,
            Json {{"status", statusKey(SyncStatus::Complete)}, {"error", kResolvedRemoteError}, {"syncedAt", now}}));
    }
    database::SyncEvent event;
    event.id = uuidV4();
    event.queueId = queueId;
    event.direction = "push";
    event.status = "RESOLVED";
    event.message = fmt::format("Conflict resolved — kept {} copy", word);
    event.recordType = item->recordType;
    event.recordId = item->recordId;
    event.createdAt = now;
    HALVERN_TRY(repos->sync.logEvent(event));
    audit::audit(repos, "sync.conflict_resolved",
        {item->userId.value_or("system"), item->recordType, item->recordId, Json {{"resolution", word}}});
    HALVERN_TRY(scope.commit());
    notify();
    return true;
}

Result<void> SyncEngine::writeRemoteCopy(database::Repositories& repos, const SyncQueueItem& item)
{
    Json payload = payloadObject(item.remotePayload);
    if (payload.is_null()) {
        m_log.warn("conflict kept remote without a remote copy — local record left as it is",
            Json {{"recordType", item.recordType}, {"recordId", item.recordId}});
        return {};
    }
    auto version = item.remoteVersion.value_or(item.version);
    auto now = m_clock.now().toString();
    bool stored = false;
    const auto* kind = kindOf(item.recordType);
    if (!kind)
        return Error::failed(fmt::format("\"{}\" is not a kind of record, so its platform copy cannot be kept.", item.recordType));
    if (kind->ownTable) {
        stored = HALVERN_TRY(storeProjectCopy(repos, {}, item.recordId, payload, version, now));
    } else {
        const auto& type = kind->type;
        auto local = HALVERN_TRY(repos.entities.get(type, database::EntityId(item.recordId)));
        stored = HALVERN_TRY(storeEntityCopy(repos, {}, local, type, item.recordId, payload, version, now));
    }
    if (!stored)
        return Error::failed(fmt::format("The platform's copy of {}/{} could not be read, so the conflict stays open",
            item.recordType, item.recordId));
    return {};
}

// --- pull ----------------------------------------------------------------------------

Result<PullDecision> SyncEngine::applyPulled(database::Repositories& repos, const PulledOperation& op)
{
    // A local change in flight wins until it is pushed or decided.
    auto inFlight = HALVERN_TRY(repos.sync.itemsForRecord(lower(op.entityType), op.entityId,
        {SyncStatus::Pending, SyncStatus::Syncing, SyncStatus::Conflict, SyncStatus::Failed}));
    if (!inFlight.empty())
        return PullDecision::Conflict;

    auto stamp = op.timestamp.toString();
    const auto* kind = kindOf(op.entityType);
    // A kind this build does not know is never stored.
    if (!kind)
        return PullDecision::Skipped;
    if (kind->ownTable) {
        auto local = HALVERN_TRY(repos.projects.get(op.entityId));
        if ((local ? local->version : 0) >= op.entityVersion)
            return PullDecision::Skipped;
        // Remote deletions of projects are not applied.
        if (op.operationType == SyncOperation::Delete || !op.payload.is_object())
            return PullDecision::Skipped;
        bool stored = HALVERN_TRY(storeProjectCopy(repos, {}, op.entityId, op.payload, op.entityVersion, stamp));
        return stored ? PullDecision::Applied : PullDecision::Skipped;
    }

    const auto& type = kind->type;
    auto local = HALVERN_TRY(repos.entities.get(type, database::EntityId(op.entityId)));
    if ((local ? local->syncVersion : 0) >= op.entityVersion)
        return PullDecision::Skipped;
    if (op.operationType == SyncOperation::Delete) {
        if (!local)
            return PullDecision::Skipped;
        auto deleted = *local;
        deleted.deleted = true;
        deleted.syncVersion = op.entityVersion;
        deleted.updatedAt = stamp;
        HALVERN_TRY(repos.entities.upsertFromSync({}, deleted));
        return PullDecision::Applied;
    }
    bool stored = HALVERN_TRY(storeEntityCopy(repos, {}, local, type, op.entityId, op.payload, op.entityVersion, stamp));
    return stored ? PullDecision::Applied : PullDecision::Skipped;
}

Task<Result<PullOutcome>> SyncEngine::pull(std::string deviceId)
{
    std::shared_ptr<ISyncTransport> transport = m_options.transport ? m_options.transport() : nullptr;
    if (!transport || !transport->canPull())
        co_return PullOutcome {0, "0"};
    co_return co_await pullShared(std::move(transport), std::move(deviceId));
}

Task<Result<PullOutcome>> SyncEngine::pullShared(std::shared_ptr<ISyncTransport> transport, std::string deviceId)
{
    // One pull at a time: a second caller shares the run in flight.
    co_return co_await m_pullFlight.run(pullPages(std::move(transport), std::move(deviceId)));
}

Task<Result<PullOutcome>> SyncEngine::pullPages(std::shared_ptr<ISyncTransport> transport, std::string deviceId)
{
    auto repos = HALVERN_CO_TRY(m_options.repositories());
    HALVERN_CO_TRY(applyHeldBack(*repos));
    Result<void> readError;
    std::string cursor = textSetting(*repos, kPullCursorKey, readError);
    HALVERN_CO_TRY(readError);
    if (cursor.empty())
        cursor = "0";
    std::int64_t pulled = 0;

    for (;;) {
        auto page = HALVERN_CO_TRY(co_await transport->pull(cursor, deviceId));
        SyncSessionIdentity session = m_options.session ? m_options.session() : SyncSessionIdentity {};

        // The page's records, its history lines and the cursor after it are
        // stored together, so a page is taken in whole or not at all.
        auto scope = HALVERN_CO_TRY(repos->transaction());
        if (page.grantedScopes) {
            Json scopes = Json::array();
            for (const auto& grant : *page.grantedScopes)
                scopes.push_back(grant);
            HALVERN_CO_TRY(repos->settings.set(kGrantedScopesKey, scopes));
        }
        std::vector<std::string> granted;
        auto storedScopes = HALVERN_CO_TRY(repos->settings.get(kGrantedScopesKey));
        if (storedScopes.is_array()) {
            for (const auto& entry : storedScopes)
                if (entry.is_string())
                    granted.push_back(entry.get<std::string>());
        }

        Json heldBack = HALVERN_CO_TRY(repos->settings.get(kHeldBackKey));
        if (!heldBack.is_object())
            heldBack = Json::object();
        bool heldBackChanged = false;
        std::vector<std::string> operationIds;
        auto now = m_clock.now().toString();
        for (const auto& op : page.operations) {
            ++pulled;
            operationIds.push_back(op.operationId);
            PullDecision decision;
            if (op.deviceId == deviceId) {
                decision = PullDecision::Self;
            } else if (!mayStoreOp(op, granted, session.userId, session.roles)) {
                decision = PullDecision::ScopeFiltered;
                m_log.warn("pulled op outside granted scope — not stored",
                    Json {{"entityType", op.entityType}, {"entityId", op.entityId}});
            } else {
                decision = HALVERN_CO_TRY(applyPulled(*repos, op));
                if (decision == PullDecision::Conflict) {
                    // Kept until the local change is settled: the cursor
                    // moves on, so the platform will not send it again.
                    auto key = lower(op.entityType) + "/" + op.entityId;
                    auto kept = heldBack.find(key);
                    if (kept == heldBack.end() || kept->value("entity_version", 0) < op.entityVersion) {
                        heldBack[key] = op.toJson();
                        heldBackChanged = true;
                    }
                }
            }
            database::SyncEvent event;
            event.id = uuidV4();
            event.direction = "pull";
            event.status = decision == PullDecision::Conflict ? "CONFLICT" : "RECEIVED";
            event.message = fmt::format("{} {}/{} (v{}) — {}", kSyncOperationKeys.key(op.operationType), op.entityType,
                op.entityId, op.entityVersion, kPullDecisionKeys.key(decision));
            event.recordType = op.entityType;
            event.recordId = op.entityId;
            event.createdAt = now;
            HALVERN_CO_TRY(repos->sync.logEvent(event));
        }
        if (heldBackChanged)
            HALVERN_CO_TRY(repos->settings.set(kHeldBackKey, heldBack));
        bool advanced = page.syncToken != cursor;
        if (!page.syncToken.empty())
            cursor = page.syncToken;
        HALVERN_CO_TRY(repos->settings.set(kPullCursorKey, cursor));
        HALVERN_CO_TRY(scope.commit());

        if (!operationIds.empty())
            HALVERN_CO_TRY(co_await transport->ack(std::move(operationIds), deviceId));
        // A platform that reports more without moving the cursor would keep
        // this loop going for ever.
        if (!page.hasMore || !advanced)
            break;
    }

    Result<void> lastError;
    if (!textSetting(*repos, kLastPullErrorKey, lastError).empty())
        HALVERN_CO_TRY(repos->settings.set(kLastPullErrorKey, ""));
    HALVERN_CO_TRY(lastError);
    stampDevice(*repos);
    notify();
    co_return PullOutcome {pulled, cursor};
}

Result<void> SyncEngine::applyHeldBack(database::Repositories& repos)
{
    auto heldBack = HALVERN_TRY(repos.settings.get(kHeldBackKey));
    if (!heldBack.is_object() || heldBack.empty())
        return {};
    auto scope = HALVERN_TRY(repos.transaction());
    Json still = Json::object();
    for (const auto& [key, stored] : heldBack.items()) {
        auto op = PulledOperation::fromJson(stored);
        if (!op) {
            m_log.warn("dropped a held-back operation that cannot be read", Json {{"error", op.error().message}});
            continue;
        }
        // applyPulled keeps holding it back while a local change of the
        // record waits; once none does, the platform's newer copy is taken
        // (or skipped when the local record is already as new).
        auto decision = HALVERN_TRY(applyPulled(repos, *op));
        if (decision == PullDecision::Conflict)
            still[key] = stored;
    }
    HALVERN_TRY(repos.settings.set(kHeldBackKey, still));
    return scope.commit();
}

Result<void> SyncEngine::recordPullFailure(database::Repositories& repos, const std::string& message)
{
    // One history line per distinct failure: an endpoint that keeps failing
    // the same way does not grow the history every interval.
    Result<void> readError;
    auto last = textSetting(repos, kLastPullErrorKey, readError);
    HALVERN_TRY(readError);
    if (last == message)
        return {};
    auto scope = HALVERN_TRY(repos.transaction());
    HALVERN_TRY(repos.settings.set(kLastPullErrorKey, message));
    database::SyncEvent event;
    event.id = uuidV4();
    event.direction = "pull";
    event.status = "FAILED";
    event.message = "Pull failed — " + message;
    event.createdAt = m_clock.now().toString();
    HALVERN_TRY(repos.sync.logEvent(event));
    HALVERN_TRY(scope.commit());
    notify();
    return {};
}

Task<Result<RestoreOutcome>> SyncEngine::bootstrapRestore(std::string deviceId)
{
    // Restores asked for while one runs share it.
    co_return co_await m_restoreFlight.run(restore(std::move(deviceId)));
}

Task<Result<RestoreOutcome>> SyncEngine::restore(std::string deviceId)
{
    auto repos = HALVERN_CO_TRY(m_options.repositories());
    auto done = HALVERN_CO_TRY(repos->settings.get(kBootstrappedKey));
    if (done.is_string() && !done.get<std::string>().empty())
        co_return RestoreOutcome {false, 0};
    std::shared_ptr<ISyncTransport> transport = m_options.transport ? m_options.transport() : nullptr;
    // Without a transport that pulls there is nothing to restore from; the
    // restore is not marked done, so it runs once one is configured.
    if (!transport || !transport->canPull())
        co_return RestoreOutcome {false, 0};

    // A pull already running started from the stored cursor, which may skip
    // history: let it finish (sharing its result), then pull from the start.
    while (m_pullFlight.inFlight())
        (void)co_await m_pullFlight.run(pullPages(transport, deviceId));
    HALVERN_CO_TRY(repos->settings.set(kPullCursorKey, "0"));
    auto pulled = HALVERN_CO_TRY(co_await m_pullFlight.run(pullPages(transport, deviceId)));
    HALVERN_CO_TRY(repos->settings.set(kBootstrappedKey, m_clock.now().toString()));
    co_return RestoreOutcome {true, pulled.pulled};
}

} // namespace halvern::sync
