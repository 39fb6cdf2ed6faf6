#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::logging {

enum class Level { Debug, Info, Warn, Error };

// "DEBUG", "INFO", "WARN", "ERROR": the level as the log file spells it.
std::string_view levelName(Level level);
std::optional<Level> parseLevel(std::string_view text);

struct Record {
    Level level;
    std::string target;
    std::string message;
    std::string line; // the formatted line, without a line feed
};

// The host's log: one file of at most kMaxFileBytes, standard output, and
// listeners (the page receives host records as log://log events). Records
// below the minimum level are dropped. Writes may come from the GTK thread
// and the core thread, so the sink serialises them.
//
// The file stays writable through trouble: a full file is emptied in place
// (no new descriptor is needed, so running out of them cannot end the log),
// and a file that could not be opened is tried again on a write at least
// kReopenDelay later.
class HostLog {
public:
    static constexpr std::uintmax_t kMaxFileBytes = 40000;
    static constexpr std::chrono::milliseconds kReopenDelay {5000};

    // Opens (or creates) the file. A file above the maximum is replaced by an
    // empty one before the first line is written. On failure the path is
    // kept and later writes try again.
    bool openFile(const std::filesystem::path& path);
    void setEcho(bool echoToStdout) { m_echo = echoToStdout; }
    void setMinimumLevel(Level level) { m_minimum = level; }
    Level minimumLevel() const { return m_minimum; }
    void setReopenDelay(std::chrono::milliseconds delay);

    void write(Level level, std::string_view target, std::string_view message);
    void addListener(std::function<void(const Record&)> listener);

    std::filesystem::path filePath() const;

    // The line format: [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message, in UTC.
    // Both fields are cleaned first (see cleanField).
    static std::string formatLine(std::int64_t unixSeconds, Level level, std::string_view target, std::string_view message);
    // One record is one line whose brackets are the format's own: control
    // characters (line feeds above all) become spaces, and in a target,
    // which sits inside brackets, "[" and "]" become "(" and ")".
    // Otherwise a caller could write what reads as further records.
    static std::string cleanField(std::string_view text, bool isTarget);

private:
    bool openLocked(bool replaceWhenFull);
    void rollOverLocked();

    mutable std::mutex m_mutex;
    std::filesystem::path m_path;
    std::FILE* m_file = nullptr;
    std::uintmax_t m_fileBytes = 0;
    std::chrono::milliseconds m_reopenDelay = kReopenDelay;
    std::chrono::steady_clock::time_point m_retryAt;
    bool m_echo = true;
    Level m_minimum = Level::Info;
    std::vector<std::function<void(const Record&)>> m_listeners;
};

// The process-wide host log.
HostLog& hostLog();

inline void logDebug(std::string_view target, std::string_view message) { hostLog().write(Level::Debug, target, message); }
inline void logInfo(std::string_view target, std::string_view message) { hostLog().write(Level::Info, target, message); }
inline void logWarn(std::string_view target, std::string_view message) { hostLog().write(Level::Warn, target, message); }
inline void logError(std::string_view target, std::string_view message) { hostLog().write(Level::Error, target, message); }

} // namespace halvern::logging
