/*
 * Keeps the core's session log. Under m_mutex, LogRegistry::write filters by m_minimum, stamps the
 * record with the current clock, appends it to a ring capped at kRingSize and copies the
 * listeners. Outside the lock it then forwards a one-line rendering to the host log under the
 * target "core" and calls each listener. recent and exportText read the ring oldest first, and
 * toJson gives the lower-case form the page uses.
 */
#include "logging/Logger.h"

namespace halvern::logging {

std::string_view levelKey(Level level)
{
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Warn:
        return "warn";
    case Level::Error:
        return "error";
    }
    // Fallback for a value outside the enumeration, as in levelName.
    return "info";
}

Json toJson(const LogRecord& record)
{
    Json json {{"ts", record.ts}, {"level", levelKey(record.level)}, {"scope", record.scope}, {"msg", record.msg}};
    // The "data" key is left out, not written as null, when the record has none.
    if (!record.data.is_null())
        json["data"] = record.data;
    return json;
}

LogRegistry& LogRegistry::instance()
{
    static LogRegistry registry;
    return registry;
}

void LogRegistry::write(Level level, std::string_view scope, std::string_view msg, Json data)
{
    LogRecord record;
    std::vector<std::function<void(const LogRecord&)>> listeners;
    {
        std::lock_guard lock(m_mutex);
        if (level < m_minimum)
            return;
        // The clock is read under the lock, so a concurrent setClock cannot swap it mid-call.
        record = LogRecord {m_clock->now().toString(), level, std::string(scope), std::string(msg), std::move(data)};
        m_ring.push_back(record);
        // The 501st record pushes out the oldest, keeping 500.
        while (m_ring.size() > kRingSize)
            m_ring.pop_front();
        for (const auto& [id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    // The host log keeps Info and above; it drops the rest itself.
    std::string line = record.scope + ": " + record.msg;
    // Scope "settings" and msg "updated" give "settings: updated", followed by a space and the
    // dumped data when there is any.
    if (!record.data.is_null())
        line += " " + dumpJson(record.data);
    hostLog().write(level, "core", line);
    for (const auto& listener : listeners)
        listener(record);
}

std::vector<LogRecord> LogRegistry::recent(std::size_t limit) const
{
    std::lock_guard lock(m_mutex);
    auto count = std::min(limit, m_ring.size());
    // A limit above the ring size is clamped and 0 gives an empty vector; the slice is the newest
    // count records.
    return std::vector<LogRecord>(m_ring.end() - static_cast<std::ptrdiff_t>(count), m_ring.end());
}

std::uint64_t LogRegistry::onRecord(std::function<void(const LogRecord&)> listener)
{
    std::lock_guard lock(m_mutex);
    // Ids count up from 1, so removing an id that was already removed erases nothing else.
    auto id = m_next++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void LogRegistry::removeListener(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}

void LogRegistry::setMinLevel(Level level)
{
    std::lock_guard lock(m_mutex);
    m_minimum = level;
}

Level LogRegistry::minLevel() const
{
    std::lock_guard lock(m_mutex);
    return m_minimum;
}

std::string LogRegistry::exportText() const
{
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const auto& record : m_ring) {
        if (!text.empty())
            text += '\n';
        std::string level(levelName(record.level));
        // Pads "INFO" and "WARN" to five characters to line up with "DEBUG" and "ERROR"; this uses
        // the upper-case host spelling, not levelKey.
        level.resize(5, ' ');
        text += record.ts + " " + level + " " + record.scope + " " + record.msg;
        if (!record.data.is_null())
            text += " " + dumpJson(record.data);
    }
    return text;
}

void LogRegistry::clear()
{
    std::lock_guard lock(m_mutex);
    m_ring.clear();
}

void LogRegistry::setClock(std::shared_ptr<const Clock> clock)
{
    std::lock_guard lock(m_mutex);
    // After this m_clock is never null, which write relies on when it calls now().
    m_clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

} // namespace halvern::logging
