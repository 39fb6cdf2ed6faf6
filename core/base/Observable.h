#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace halvern {

// One observable state per concern (settings, network, authentication, sync
// counts): read synchronously, replaced as a whole, and subscribed to. It
// lives on the core thread like the services that own it, so it holds no lock.
template <typename T>
class Observable {
public:
    using Listener = std::function<void(const T&)>;

    explicit Observable(T initial = T {}) : m_value(std::move(initial)) {}

    const T& get() const { return m_value; }

    // Replaces the state and tells every subscriber, in subscription order.
    void set(T value)
    {
        m_value = std::move(value);
        auto listeners = m_listeners; // a listener may unsubscribe itself
        for (const auto& [id, listener] : listeners)
            listener(m_value);
    }

    // Subscribes; returns the id to unsubscribe with.
    std::uint64_t subscribe(Listener listener)
    {
        auto id = m_next++;
        m_listeners.emplace(id, std::move(listener));
        return id;
    }
    void unsubscribe(std::uint64_t id) { m_listeners.erase(id); }

private:
    T m_value;
    std::map<std::uint64_t, Listener> m_listeners;
    std::uint64_t m_next = 1;
};

} // namespace halvern
