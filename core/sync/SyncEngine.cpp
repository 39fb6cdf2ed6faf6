#include "sync/SyncEngine.h"

#include "audit/Audit.h"
#include "base/BoundedJson.h"
#include "base/EventLoop.h"
#include "base/JsonText.h"
#include "base/Uuid.h"
#include "sync/ParkedOperations.h"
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

// How much a device trust lets a device hold, for telling whether it rose.
int trustRank(policy::DeviceTrust trust)
{
    switch (trust) {
    case policy::DeviceTrust::Trusted:
        return 3;
    case policy::DeviceTrust::Restricted:
        return 2;
    case policy::DeviceTrust::BrowserOnly:
        return 1;
    case policy::DeviceTrust::Blocked:
        break;
    }
    return 0;
}

// Whether a device at `trust` may hold the record a pulled operation
// carries. A record names its classification (standard when it names
// none); a level this build cannot read is held by nobody. A deletion
// carries nothing to hold.
bool mayHoldClassification(const PulledOperation& op, policy::DeviceTrust trust)
{
    if (op.operationType == SyncOperation::Delete)
        return true;
    auto level = policy::DataClassification::Standard;
    if (op.payload.is_object()) {
        auto found = op.payload.find("classification");
        if (found != op.payload.end() && !found->is_null()) {
            auto parsed = found->is_string() ? policy::parseClassification(found->get_ref<const std::string&>())
                                             : std::nullopt;
            if (!parsed)
                return false;
            level = *parsed;
        }
    }
    return policy::classificationAllowsDevice(level, trust);
}

// Keeps a pulled operation back until the local change of its record is
// settled (the newest of each record). Answers whether the list changed.
bool holdBack(Json& heldBack, const PulledOperation& op)
{
    auto key = lower(op.entityType) + "/" + op.entityId;
    auto kept = heldBack.find(key);
    if (kept != heldBack.end() && kept->value("entity_version", 0) >= op.entityVersion)
        return false;
    heldBack[key] = op.toJson();
    return true;
}

std::vector<std::string> grantedScopesOf(const Json& stored)
{
    std::vector<std::string> granted;
    if (stored.is_array()) {
        for (const auto& entry : stored)
            if (entry.is_string())
                granted.push_back(entry.get<std::string>());
    }
    return granted;
}

database::SyncEvent pullEvent(const std::string& now, std::string status, std::string message,
    std::optional<std::string> recordType, std::optional<std::string> recordId)
{
    database::SyncEvent event;
    event.id = uuidV4();
    event.direction = "pull";
    event.status = std::move(status);
    event.message = std::move(message);
    event.recordType = std::move(recordType);
    event.recordId = std::move(recordId);
    event.createdAt = now;
    return event;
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

    if (m_options.isOnline())
        co_await fetchConflictCopies(repos, *transport);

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

Task<void> SyncEngine::fetchConflictCopies(database::Repositories& repos, ISyncTransport& transport)
{
    // A conflict met while the platform's copy could not be fetched keeps
    // its place until the copy is here: keeping the remote copy needs it.
    auto deviceId = m_options.getDeviceId ? m_options.getDeviceId() : std::nullopt;
    if (!deviceId || deviceId->empty())
        co_return;
    auto open = repos.sync.oldestFirst({SyncStatus::Conflict}, std::numeric_limits<std::int64_t>::max());
    if (!open) {
        m_log.warn("could not read the open conflicts", Json {{"error", open.error().message}});
        co_return;
    }
    for (const auto& item : *open) {
        if (!item.conflictId || item.remotePayload || !m_options.isOnline())
            continue;
        auto copy = co_await transport.conflictCopy(*item.conflictId, *deviceId);
        if (!copy)
            continue;
        // The item may have been decided while the copy was on its way.
        auto current = repos.sync.get(item.id);
        if (!current || !*current || (*current)->status != syncStatusKey(SyncStatus::Conflict))
            continue;
        if (auto stored = repos.sync.update(item.id, Json {{"remotePayload", *copy}}); !stored)
            m_log.warn("could not keep the platform's copy of a conflict", Json {{"error", stored.error().message}});
        else
            notify();
    }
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
    if (HALVERN_CO_TRY(waitsForEarlierChange(repos, item))) {
        m_log.debug("a change waits for the earlier change of its record in flight",
            Json {{"recordType", item.recordType}, {"recordId", item.recordId}});
        co_return Result<void> {};
    }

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

Result<bool> SyncEngine::waitsForEarlierChange(database::Repositories& repos, SyncQueueItem& item)
{
    // The changes of one record reach the platform in the order they were
    // made. Every queued change carries the whole record, so an earlier
    // change not yet sent is folded into this one; an earlier change whose
    // push is in flight, or was cut off by a crash with its outcome unknown
    // (SYNCING until it is found stale and sent again), goes first, and this
    // one waits for it. Otherwise the earlier copy, sent again later, would
    // land on top of this newer one.
    auto unsettled = HALVERN_TRY(repos.sync.itemsForRecord(item.recordType, item.recordId,
        {SyncStatus::Pending, SyncStatus::Syncing, SyncStatus::Failed}));
    std::vector<SyncQueueItem> earlier;
    for (auto& other : unsettled) {
        if (other.id == item.id)
            break;
        earlier.push_back(std::move(other));
    }
    if (earlier.empty())
        return false;
    for (const auto& other : earlier)
        if (other.status == syncStatusKey(SyncStatus::Syncing))
            return true;

    auto scope = HALVERN_TRY(repos.transaction());
    auto now = m_clock.now().toString();
    const auto create = std::string(kSyncOperationKeys.key(SyncOperation::Create));
    bool created = item.operation == create;
    for (const auto& other : earlier) {
        created = created || other.operation == create;
        HALVERN_TRY(ChangeQueue::markSuperseded(repos, other, now));
    }
    if (created && item.operation != create) {
        HALVERN_TRY(repos.sync.update(item.id, Json {{"operation", create}}));
        item.operation = create;
    }
    HALVERN_TRY(scope.commit());
    return false;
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
        // A repeated operation is answered with the version it was given
        // when first applied; a later change of the record this device
        // pushed since was given a newer one, which the record already
        // holds. A version learnt from the platform never takes the record
        // below one learnt before.
        std::int64_t floor = 0;
        if (complete.duplicate) {
            auto done = HALVERN_TRY(repos.sync.itemsForRecord(item.recordType, item.recordId, {SyncStatus::Complete}));
            for (const auto& other : done)
                if (other.id != item.id && !other.error && other.remoteVersion)
                    floor = std::max(floor, *other.remoteVersion);
        }

        if (kind->ownTable) {
            auto project = HALVERN_TRY(repos.projects.get(item.recordId));
            if (!project)
                return {};
            auto version = std::max(settledVersion(project->version, complete.remoteVersion, laterChange), floor);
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
            auto version = std::max(settledVersion(entity->syncVersion, complete.remoteVersion, laterChange), floor);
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
    // Keeping the platform's copy without having it would keep the local
    // edit under the platform's name, and the platform's version would
    // then be passed over as one already held.
    Json payload = payloadObject(item.remotePayload);
    if (payload.is_null())
        return Error::conflict(
            "The platform's copy of this record has not reached this device yet, so the conflict stays open; "
            "the next sync fetches it.");
    return writeRecordCopy(repos, item.recordType, item.recordId, payload, item.remoteVersion.value_or(item.version));
}

Result<void> SyncEngine::writeRecordCopy(database::Repositories& repos, const std::string& recordType,
    const std::string& recordId, const Json& payload, std::int64_t version)
{
    auto now = m_clock.now().toString();
    bool stored = false;
    const auto* kind = kindOf(recordType);
    if (!kind)
        return Error::failed(fmt::format("\"{}\" is not a kind of record, so its platform copy cannot be kept.", recordType));
    if (kind->ownTable) {
        stored = HALVERN_TRY(storeProjectCopy(repos, {}, recordId, payload, version, now));
    } else {
        const auto& type = kind->type;
        auto local = HALVERN_TRY(repos.entities.get(type, database::EntityId(recordId)));
        stored = HALVERN_TRY(storeEntityCopy(repos, {}, local, type, recordId, payload, version, now));
    }
    if (!stored)
        return Error::failed(fmt::format("The platform's copy of {}/{} could not be read, so the conflict stays open",
            recordType, recordId));
    return {};
}

Result<bool> SyncEngine::settleDecided(const std::string& id, const Json& decidedPayload, std::int64_t decidedVersion,
    std::string_view decision)
{
    auto repos = HALVERN_TRY(m_options.repositories());
    auto item = HALVERN_TRY(repos->sync.get(id));
    if (!item || item->status != syncStatusKey(SyncStatus::Conflict))
        return false;
    auto scope = HALVERN_TRY(repos->transaction());
    auto now = m_clock.now().toString();
    // The decided record is what the platform holds now: the device shows
    // it at once rather than the copy the decision turned down. A later
    // local change still to be sent keeps the local record; it goes to the
    // platform on top of the decision.
    auto later = HALVERN_TRY(repos->sync.itemsForRecord(item->recordType, item->recordId,
        {SyncStatus::Pending, SyncStatus::Syncing, SyncStatus::Failed}));
    if (later.empty() && decidedPayload.is_object())
        HALVERN_TRY(writeRecordCopy(*repos, item->recordType, item->recordId, decidedPayload, decidedVersion));
    HALVERN_TRY(repos->sync.update(id,
        Json {{"status", statusKey(SyncStatus::Complete)}, {"error", kDecidedOnPlatformError}, {"syncedAt", now},
            {"remoteVersion", decidedVersion}}));
    database::SyncEvent event;
    event.id = uuidV4();
    event.queueId = id;
    event.direction = "push";
    event.status = "RESOLVED";
    event.message = fmt::format("Conflict resolved on the platform — {} (v{})", decision, decidedVersion);
    event.recordType = item->recordType;
    event.recordId = item->recordId;
    event.createdAt = now;
    HALVERN_TRY(repos->sync.logEvent(event));
    audit::audit(repos, "sync.conflict_resolved",
        {item->userId.value_or("system"), item->recordType, item->recordId,
            Json {{"resolution", decision}, {"serverVersion", decidedVersion}}});
    HALVERN_TRY(scope.commit());
    notify();
    return true;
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
        if (op.operationType == SyncOperation::Delete)
            return PullDecision::Skipped;
        bool stored = false;
        if (op.payload.is_object())
            stored = HALVERN_TRY(storeProjectCopy(repos, {}, op.entityId, op.payload, op.entityVersion, stamp));
        if (!stored)
            return Error::invalidArgument(fmt::format("The operation's record cannot be read as a {}", kind->type));
        return PullDecision::Applied;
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
    if (!stored)
        return Error::invalidArgument(fmt::format("The operation's record cannot be read as a {}", type));
    return PullDecision::Applied;
}

policy::DeviceTrust SyncEngine::currentTrust() const
{
    return m_options.deviceTrust ? m_options.deviceTrust() : policy::DeviceTrust::Trusted;
}

std::optional<PullDecision> SyncEngine::screen(const PulledOperation& op, const std::string& deviceId,
    const std::vector<std::string>& granted, const SyncSessionIdentity& session, policy::DeviceTrust trust) const
{
    if (op.deviceId == deviceId)
        return PullDecision::Self;
    if (!mayStoreOp(op, granted, session.userId, session.roles)) {
        m_log.warn("pulled op outside granted scope — not stored",
            Json {{"entityType", op.entityType}, {"entityId", op.entityId}});
        return PullDecision::ScopeFiltered;
    }
    // What the device may not hold is never written, rather than written
    // and hidden on reading.
    if (!mayHoldClassification(op, trust))
        return PullDecision::ClassificationFiltered;
    return std::nullopt;
}

Result<PullDecision> SyncEngine::takePulled(database::Repositories& repos, const PulledOperation& op, Json& heldBack,
    bool& heldBackChanged)
{
    // A savepoint of its own: an operation that cannot be stored is undone
    // alone and parked, and the rest of the page is taken.
    auto inner = HALVERN_TRY(repos.transaction());
    auto applied = applyPulled(repos, op);
    if (!applied) {
        HALVERN_TRY(inner.rollback());
        HALVERN_TRY(ParkedOperations::park(repos, op.toJson(), applied.error().message));
        m_log.warn("pulled op parked", Json {{"entityType", op.entityType}, {"entityId", op.entityId},
                                           {"reason", applied.error().message}});
        return PullDecision::Parked;
    }
    HALVERN_TRY(inner.commit());
    if (*applied == PullDecision::Conflict && holdBack(heldBack, op))
        heldBackChanged = true;
    return *applied;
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

    // Records left out for the device's trust come back once it rises.
    auto trust = currentTrust();
    auto filteredAt = HALVERN_CO_TRY(repos->settings.get(kFilteredAtTrustKey));
    if (filteredAt.is_string() && !filteredAt.get<std::string>().empty()) {
        auto was = policy::parseDeviceTrust(filteredAt.get<std::string>());
        if (!was || trustRank(trust) > trustRank(*was)) {
            cursor = "0";
            HALVERN_CO_TRY(repos->settings.set(kPullCursorKey, cursor));
            HALVERN_CO_TRY(repos->settings.set(kFilteredAtTrustKey, ""));
        }
    }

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
        auto granted = grantedScopesOf(HALVERN_CO_TRY(repos->settings.get(kGrantedScopesKey)));

        Json heldBack = HALVERN_CO_TRY(repos->settings.get(kHeldBackKey));
        if (!heldBack.is_object())
            heldBack = Json::object();
        bool heldBackChanged = false;
        bool filteredForTrust = false;
        std::vector<std::string> operationIds;
        auto now = m_clock.now().toString();
        // An entry that is not an operation at all is parked whole; the
        // page goes on without it.
        for (const auto& entry : page.unread) {
            ++pulled;
            HALVERN_CO_TRY(ParkedOperations::park(*repos, entry.raw, entry.reason));
            m_log.warn("pulled entry parked", Json {{"reason", entry.reason}});
            if (auto id = optionalText(entry.raw, "operation_id"))
                operationIds.push_back(*id);
            HALVERN_CO_TRY(repos->sync.logEvent(pullEvent(now, "PARKED",
                "Pulled operation parked — " + entry.reason, optionalText(entry.raw, "entity_type"),
                optionalText(entry.raw, "entity_id"))));
        }
        for (const auto& op : page.operations) {
            ++pulled;
            operationIds.push_back(op.operationId);
            auto screened = screen(op, deviceId, granted, session, trust);
            PullDecision decision = screened ? *screened
                                             : HALVERN_CO_TRY(takePulled(*repos, op, heldBack, heldBackChanged));
            if (decision == PullDecision::ClassificationFiltered)
                filteredForTrust = true;
            auto status = decision == PullDecision::Conflict ? "CONFLICT"
                : decision == PullDecision::Parked           ? "PARKED"
                                                             : "RECEIVED";
            HALVERN_CO_TRY(repos->sync.logEvent(pullEvent(now, status,
                fmt::format("{} {}/{} (v{}) — {}", kSyncOperationKeys.key(op.operationType), op.entityType,
                    op.entityId, op.entityVersion, kPullDecisionKeys.key(decision)),
                op.entityType, op.entityId)));
        }
        if (filteredForTrust)
            HALVERN_CO_TRY(repos->settings.set(kFilteredAtTrustKey, std::string(policy::formatDeviceTrust(trust))));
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
        Json ignored = Json::object();
        bool unused = false;
        auto decision = HALVERN_TRY(takePulled(repos, *op, ignored, unused));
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

Result<PullDecision> SyncEngine::retryParked(const std::string& id)
{
    auto repos = HALVERN_TRY(m_options.repositories());
    auto parked = HALVERN_TRY(ParkedOperations::get(*repos, id));
    if (!parked)
        return Error::notFound("That parked operation no longer exists");
    auto raw = parseJsonBounded(parked->raw, JsonLimits {});
    auto op = raw ? PulledOperation::fromJson(*raw) : Result<PulledOperation>(raw.error());
    if (!op)
        return Error::invalidArgument("The parked operation still cannot be read: " + op.error().message);
    auto deviceId = m_options.getDeviceId ? m_options.getDeviceId().value_or("") : std::string();
    SyncSessionIdentity session = m_options.session ? m_options.session() : SyncSessionIdentity {};

    auto scope = HALVERN_TRY(repos->transaction());
    auto granted = grantedScopesOf(HALVERN_TRY(repos->settings.get(kGrantedScopesKey)));
    auto screened = screen(*op, deviceId, granted, session, currentTrust());
    PullDecision decision;
    if (screened) {
        decision = *screened;
    } else {
        Json heldBack = HALVERN_TRY(repos->settings.get(kHeldBackKey));
        if (!heldBack.is_object())
            heldBack = Json::object();
        auto applied = applyPulled(*repos, *op);
        if (!applied)
            return Error::invalidArgument("The parked operation still cannot be taken: " + applied.error().message);
        decision = *applied;
        if (decision == PullDecision::Conflict && holdBack(heldBack, *op))
            HALVERN_TRY(repos->settings.set(kHeldBackKey, heldBack));
    }
    HALVERN_TRY(ParkedOperations::remove(*repos, id));
    HALVERN_TRY(repos->sync.logEvent(pullEvent(m_clock.now().toString(), "RECEIVED",
        fmt::format("{} {}/{} (v{}) taken from the parked operations — {}", kSyncOperationKeys.key(op->operationType),
            op->entityType, op->entityId, op->entityVersion, kPullDecisionKeys.key(decision)),
        op->entityType, op->entityId)));
    HALVERN_TRY(scope.commit());
    notify();
    return decision;
}

Result<bool> SyncEngine::discardParked(const std::string& id)
{
    auto repos = HALVERN_TRY(m_options.repositories());
    auto removed = HALVERN_TRY(ParkedOperations::remove(*repos, id));
    if (removed)
        notify();
    return removed;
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
