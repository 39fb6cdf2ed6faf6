#include "logging/HostLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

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
    return "INFO";
}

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

std::string HostLog::formatLine(std::int64_t unixSeconds, Level level, std::string_view target, std::string_view message)
{
    std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string line;
    line.reserve(48 + target.size() + message.size());
    line += stamp;
    line += '[';
    line += levelName(level);
    line += "][";
    line += target;
    line += "] ";
    // One record is one line: a message with line feeds would otherwise
    // forge further records in the file.
    for (char c : message)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

bool HostLog::openFile(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    auto size = std::filesystem::file_size(path, error);
    bool replace = !error && size > kMaxFileBytes;
    m_file = std::fopen(path.c_str(), replace ? "wb" : "ab");
    if (!m_file)
        return false;
    m_path = path;
    m_fileBytes = (error || replace) ? 0 : size;
    return true;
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
    if (level < m_minimum)
        return;
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    Record record {level, std::string(target), std::string(message), formatLine(seconds, level, target, message)};

    std::vector<std::function<void(const Record&)>> listeners;
    {
        std::lock_guard lock(m_mutex);
        if (m_echo) {
            std::fwrite(record.line.data(), 1, record.line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (m_file) {
            // The file never grows past its maximum: like at start, a full
            // file is replaced by an empty one and only one file is kept.
            if (m_fileBytes + record.line.size() + 1 > kMaxFileBytes) {
                m_file = std::freopen(m_path.c_str(), "wb", m_file);
                m_fileBytes = 0;
            }
            if (m_file) {
                std::fwrite(record.line.data(), 1, record.line.size(), m_file);
                std::fputc('\n', m_file);
                std::fflush(m_file);
                m_fileBytes += record.line.size() + 1;
            }
        }
        listeners = m_listeners;
    }
    for (const auto& listener : listeners)
        listener(record);
}

HostLog& hostLog()
{
    static HostLog log;
    return log;
}

} // namespace halvern::logging
