#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "base/Observable.h"
#include "database/Repositories.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern {
class EventLoop;
}

namespace halvern::sync {

class SyncEngine;

// What the sync centre, the conflict centre and the shell's counters read:
// the newest queue items and history lines, the count per status and
// whether a cycle runs.
struct SyncStateValue {
    // The newest items by their last change. A queue can grow without bound
    // while the device is offline; the screens show this many and the
    // counts tell the whole size.
    static constexpr std::int64_t kItemLimit = 500;
    static constexpr std::int64_t kEventLimit = 100;

    std::vector<database::SyncQueueItem> items;
    std::vector<database::SyncEvent> events;
    database::SyncCounts counts;
    bool running = false;
    std::optional<std::string> lastRefreshedAt;

    // {items, events, counts: {PENDING, SYNCING, COMPLETE, FAILED, CONFLICT}, running, lastRefreshedAt}
    Json toJson() const;
};

// The shared sync state, read again after the engine's changes. Changes come
// in bursts (two per pushed item), so a change schedules one refresh on the
// core loop and the burst is read once.
class SyncState {
public:
    using RepositoriesSource = std::function<Result<database::Repositories*>()>;

    SyncState(EventLoop& loop, SyncEngine& engine, RepositoriesSource repositories, const Clock& clock);
    ~SyncState();
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;

    const SyncStateValue& get() const { return m_state.get(); }
    std::uint64_t subscribe(Observable<SyncStateValue>::Listener listener) { return m_state.subscribe(std::move(listener)); }
    void unsubscribe(std::uint64_t id) { m_state.unsubscribe(id); }

    // Reads the state now and publishes it.
    Result<void> refresh();

private:
    void scheduleRefresh();

    EventLoop& m_loop;
    SyncEngine& m_engine;
    RepositoriesSource m_repositories;
    const Clock& m_clock;
    Observable<SyncStateValue> m_state;
    std::function<void()> m_unsubscribe;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_scheduled = false;
};

} // namespace halvern::sync
