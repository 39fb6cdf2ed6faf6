/*
 * Thread-safe publish and subscribe: ids start at 1 and are never reused.
 */
#include "base/EventBus.h"

#include <vector>

namespace halvern {

std::uint64_t EventBus::subscribe(Listener listener)
{
    std::lock_guard lock(m_mutex);
    auto id = m_next++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void EventBus::unsubscribe(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}

void EventBus::emit(std::string_view name, const Json& payload)
{
    // Listeners are copied under the lock and called outside it, in ascending id order, so a
    // listener may subscribe or unsubscribe without deadlocking.
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener(name, payload);
}

} // namespace halvern
