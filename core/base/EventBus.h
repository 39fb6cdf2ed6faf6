#pragma once

#include "base/Json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace halvern {

// Core-to-page events (observable states, host log records). Both front
// doors subscribe and forward what they receive to their pages. Emitting is
// safe from any thread: host log records can come from the GTK thread.
class EventBus {
public:
    using Listener = std::function<void(std::string_view name, const Json& payload)>;

    std::uint64_t subscribe(Listener listener);
    void unsubscribe(std::uint64_t id);
    void emit(std::string_view name, const Json& payload);

private:
    std::mutex m_mutex;
    std::map<std::uint64_t, Listener> m_listeners;
    std::uint64_t m_next = 1;
};

} // namespace halvern
