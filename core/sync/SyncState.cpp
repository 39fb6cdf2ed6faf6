/*
 * Keeps a published snapshot of the sync queue, its history lines, the per-status counts and the
 * engine's running flag in step with the engine. Each engine change posts at most one refresh to
 * the core loop; that refresh reads the repositories and sets the observable that screens
 * subscribe to. The shared alive flag lets a refresh posted before destruction do nothing when it
 * runs afterwards.
 */
#include "sync/SyncState.h"

#include "base/EventLoop.h"
#include "logging/Logger.h"
#include "sync/SyncEngine.h"

namespace halvern::sync {

Json SyncStateValue::toJson() const
{
    Json itemList = Json::array();
    for (const auto& item : items)
        itemList.push_back(item.toJson());
    Json eventList = Json::array();
    for (const auto& event : events)
        eventList.push_back(event.toJson());
    return Json {{"items", std::move(itemList)}, {"events", std::move(eventList)}, {"counts", counts.toJson()},
        {"running", running}, {"lastRefreshedAt", lastRefreshedAt ? Json(*lastRefreshedAt) : Json(nullptr)}};
}

SyncState::SyncState(EventLoop& loop, SyncEngine& engine, RepositoriesSource repositories, const Clock& clock)
    : m_loop(loop), m_engine(engine), m_repositories(std::move(repositories)), m_clock(clock)
{
    // The returned unsubscribe function is kept and called in the destructor, so the engine stops
    // calling into a destroyed state.
    m_unsubscribe = m_engine.onChange([this] { scheduleRefresh(); });
}

SyncState::~SyncState()
{
    *m_alive = false;
    if (m_unsubscribe)
        m_unsubscribe();
}

void SyncState::scheduleRefresh()
{
    // Coalesces a burst: a pushed item raises two changes, and the second finds the flag set, so
    // only one refresh is posted.
    if (m_scheduled)
        return;
    m_scheduled = true;
    m_loop.post([this, alive = m_alive] {
        if (!*alive)
            return;
        // Cleared before reading, so a change raised during this refresh posts a fresh one instead
        // of being lost.
        m_scheduled = false;
        if (auto refreshed = refresh(); !refreshed)
            logging::createLogger("sync").warn("sync state not refreshed", Json {{"error", refreshed.error().message}});
    });
}

Result<void> SyncState::refresh()
{
    // Any failing read returns before m_state.set, so subscribers keep the previous value.
    auto repos = HALVERN_TRY(m_repositories());
    SyncStateValue value;
    value.items = HALVERN_TRY(repos->sync.list({}, database::PageRequest::first(SyncStateValue::kItemLimit))).items;
    value.events = HALVERN_TRY(repos->sync.events(database::PageRequest::first(SyncStateValue::kEventLimit))).items;
    value.counts = HALVERN_TRY(repos->sync.counts());
    value.running = m_engine.isRunning();
    value.lastRefreshedAt = m_clock.now().toString();
    m_state.set(std::move(value));
    return {};
}

} // namespace halvern::sync
