#pragma once

#include "base/Clock.h"
#include "base/Json.h"
#include "logging/HostLog.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::logging {

// One record of the in-memory ring. Data is a small object of named values,
// never record contents or secrets.
struct LogRecord {
    std::string ts; // ISO-8601 UTC
    Level level = Level::Info;
    std::string scope;
    std::string msg;
    Json data; // null when the record has none
};

Json toJson(const LogRecord& record);
// "debug", "info", "warn", "error": the level as records carry it.
std::string_view levelKey(Level level);

// The session's log: a ring of the newest records, a minimum level, and
// listeners. Records at Info and above are forwarded to the host log file.
class LogRegistry {
public:
    static constexpr std::size_t kRingSize = 500;

    static LogRegistry& instance();

    void write(Level level, std::string_view scope, std::string_view msg, Json data = nullptr);

    // The newest records, oldest first.
    std::vector<LogRecord> recent(std::size_t limit = kRingSize) const;
    std::uint64_t onRecord(std::function<void(const LogRecord&)> listener);
    void removeListener(std::uint64_t id);
    void setMinLevel(Level level);
    Level minLevel() const;
    // One line per record, oldest first: ts, level padded to 5, scope, message, data.
    std::string exportText() const;
    // Empties the ring (tests).
    void clear();
    // The clock records are stamped with; the system clock until the
    // application (or a test) sets its own. Null restores the system clock.
    void setClock(std::shared_ptr<const Clock> clock);

private:
    // Loggers are used from the core thread and, rarely, the GTK thread.
    mutable std::mutex m_mutex;
    std::shared_ptr<const Clock> m_clock = std::make_shared<SystemClock>();
    std::deque<LogRecord> m_ring;
    Level m_minimum = Level::Debug;
    std::map<std::uint64_t, std::function<void(const LogRecord&)>> m_listeners;
    std::uint64_t m_next = 1;
};

// A named logger: createLogger("settings").info("settings updated", {{"section", "general"}}).
class Logger {
public:
    explicit Logger(std::string scope) : m_scope(std::move(scope)) {}

    void debug(std::string_view msg, Json data = nullptr) const { write(Level::Debug, msg, std::move(data)); }
    void info(std::string_view msg, Json data = nullptr) const { write(Level::Info, msg, std::move(data)); }
    void warn(std::string_view msg, Json data = nullptr) const { write(Level::Warn, msg, std::move(data)); }
    void error(std::string_view msg, Json data = nullptr) const { write(Level::Error, msg, std::move(data)); }
    const std::string& scope() const { return m_scope; }

private:
    void write(Level level, std::string_view msg, Json data) const
    {
        LogRegistry::instance().write(level, m_scope, msg, std::move(data));
    }
    std::string m_scope;
};

inline Logger createLogger(std::string scope) { return Logger(std::move(scope)); }

} // namespace halvern::logging
