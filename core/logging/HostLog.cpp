/*
 * Sends the host's log records to one size-capped file, to standard output and to listeners. write
 * drops records below the minimum and cleans and formats the rest outside the lock. Then, under
 * m_mutex, it echoes the line, reopens a missing file once m_retryAt has passed, rolls the file
 * over when the line would push it past kMaxFileBytes, and appends. openFile sets the path and
 * opens the file, emptying it if it is oversized. Listeners are copied under the lock and called
 * after it is released, so a listener can call back into the log without deadlocking on m_mutex.
 */
#include "logging/HostLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace halvern::logging {

std::string_view levelName(Level level)
{
    switch (level) {
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return "INFO";
    case Level::Warn:
        return "WARN";
    case Level::Error:
        return "ERROR";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer; it
    // is named as Info.
    return "INFO";
}

// Exact lower-case words only: "Debug" or " info" give nullopt, while "trace" maps to Debug and
// "warning" to Warn.
std::optional<Level> parseLevel(std::string_view text)
{
    if (text == "debug" || text == "trace")
        return Level::Debug;
    if (text == "info")
        return Level::Info;
    if (text == "warn" || text == "warning")
        return Level::Warn;
    if (text == "error")
        return Level::Error;
    return std::nullopt;
}

std::string HostLog::cleanField(std::string_view text, bool isTarget)
{
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // C0 controls and DEL become one space each, so "a\nb" becomes "a b" and a record never
        // spans two lines.
        if (c < 0x20 || c == 0x7F) {
            clean += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
            && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // The C1 controls in UTF-8 (NEL among them, a line break to some readers).
            clean += ' ';
            // Skips the continuation byte as well, so the two-byte sequence becomes a single
            // space; a lone 0xC2 at the end, or one followed by any other byte, is copied
            // unchanged.
            ++i;
        } else if (isTarget && c == '[') {
            clean += '(';
        } else if (isTarget && c == ']') {
            clean += ')';
        } else {
            clean += static_cast<char>(c);
        }
    }
    return clean;
}

std::string HostLog::formatLine(std::int64_t unixSeconds, Level level, std::string_view target, std::string_view message)
{
    // gmtime_r makes the stamp UTC: 86400 gives [1970-01-02][00:00:00].
    std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string line;
    // Only a reservation: the stamp is 22 characters, the level and brackets at most 10 more, and
    // cleaning never lengthens a field.
    line.reserve(48 + target.size() + message.size());
    line += stamp;
    line += '[';
    line += levelName(level);
    line += "][";
    line += cleanField(target, true);
    line += "] ";
    line += cleanField(message, false);
    return line;
}

bool HostLog::openLocked(bool replaceWhenFull)
{
    // The current stream is closed first, so a reopen does not leave the old one open.
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    std::error_code error;
    std::filesystem::create_directories(m_path.parent_path(), error);
    auto size = std::filesystem::file_size(m_path, error);
    // A missing file leaves error set, so it is neither replaced nor sized. Only openFile asks for
    // replacement; the retry in write appends, and its next line then triggers a roll-over.
    bool replace = replaceWhenFull && !error && size > kMaxFileBytes;
    m_file = std::fopen(m_path.c_str(), replace ? "wb" : "ab");
    if (!m_file) {
        // The next attempt is scheduled m_reopenDelay from now; write compares against m_retryAt.
        m_retryAt = std::chrono::steady_clock::now() + m_reopenDelay;
        return false;
    }
    m_fileBytes = (error || replace) ? 0 : size;
    return true;
}

bool HostLog::openFile(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    m_path = path;
    return openLocked(true);
}

void HostLog::setReopenDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_reopenDelay = delay;
    // Taking the minimum only ever brings a pending retry forward: shortening the delay from 5000
    // ms to 10 ms lets the next write retry within 10 ms instead of waiting out the old deadline.
    m_retryAt = std::min(m_retryAt, std::chrono::steady_clock::now() + delay);
}

// Only one file is kept: a full one is emptied through the descriptor it is
// already open on. Should that fail, it is replaced by a fresh file, and if
// even that cannot be opened, a later write tries again.
void HostLog::rollOverLocked()
{
    std::fflush(m_file);
    // Truncating keeps the same descriptor; rewind moves the stream position back to 0 so the next
    // line starts the file.
    if (::ftruncate(::fileno(m_file), 0) == 0) {
        std::rewind(m_file);
        m_fileBytes = 0;
        return;
    }
    std::fclose(m_file);
    // "wb" also empties the file, so the count restarts at 0 either way.
    m_file = std::fopen(m_path.c_str(), "wb");
    m_fileBytes = 0;
    if (!m_file)
        m_retryAt = std::chrono::steady_clock::now() + m_reopenDelay;
}

std::filesystem::path HostLog::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

void HostLog::addListener(std::function<void(const Record&)> listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

void HostLog::write(Level level, std::string_view target, std::string_view message)
{
    // Checked before any formatting, so a dropped record costs no string work.
    if (level < m_minimum)
        return;
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // line is what goes to stdout and the file; the cleaned target and message are what listeners
    // receive.
    Record record {level, cleanField(target, true), cleanField(message, false),
        formatLine(seconds, level, target, message)};

    std::vector<std::function<void(const Record&)>> listeners;
    {
        std::lock_guard lock(m_mutex);
        if (m_echo) {
            std::fwrite(record.line.data(), 1, record.line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        // A file that failed to open is retried only once m_retryAt has passed.
        if (!m_file && !m_path.empty() && std::chrono::steady_clock::now() >= m_retryAt)
            openLocked(false);
        if (m_file) {
            // The file never grows past its maximum: like at start, a full
            // file is emptied and only one file is kept.
            if (m_fileBytes + record.line.size() + 1 > kMaxFileBytes)
                rollOverLocked();
            // rollOverLocked leaves m_file null if its fallback open fails; the line then reaches
            // only stdout and the listeners.
            if (m_file) {
                std::fwrite(record.line.data(), 1, record.line.size(), m_file);
                std::fputc('\n', m_file);
                std::fflush(m_file);
                // The +1 counts the line feed, as the check above does: with 39990 bytes written,
                // a 10-byte line gives 39990 + 10 + 1 = 40001 > 40000, so the file is emptied
                // first.
                m_fileBytes += record.line.size() + 1;
            }
        }
        // A copy, so listeners added while callbacks run do not disturb this loop.
        listeners = m_listeners;
    }
    for (const auto& listener : listeners)
        listener(record);
}

HostLog& hostLog()
{
    // Built on first use; the language makes that initialisation thread-safe.
    static HostLog log;
    return log;
}

} // namespace halvern::logging
