#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/Task.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern {
class Clock;
class EventLoop;
} // namespace halvern

namespace halvern::database {
class Repositories;
}

namespace halvern::http {
class HttpClient;
}

namespace halvern::sync {
struct SyncCycleStats;
}

namespace halvern::telemetry {

// Route paths with the record ids taken out: UUIDs, the numbered record
// prefixes ("/prj-2041", "/claim-7a") and all-digit segments become ":id",
// so that a screen view says which screen was seen and never whose record.
std::string normalizePath(std::string_view pathname);

// The text of a web view error with what could name a record or a person
// replaced (ids as in normalizePath, e-mail addresses), cut to its first
// 200 characters; "unknown" when nothing is left.
std::string scrubCrashMessage(std::string_view message);

// Where the service reads what it does not own. Every member is required.
struct TelemetryOptions {
    std::function<Result<database::Repositories*>()> repositories;
    // data.anonymousTelemetry, read at every event.
    std::function<bool()> enabled;
    // Whether the operating system reports a network.
    std::function<bool()> isOnline;
    // The platform API's base URL without a trailing "/".
    std::function<std::string()> baseUrl;
    std::function<bool()> isDemo;
};

// Anonymous usage statistics: a once-a-day heartbeat of this installation
// and a small queue of product-usage events. The only identity either
// carries is the install id, a random UUID that names neither the device
// nor the user nor the workspace. Nothing here ever reports a failure to
// the user or to its caller: what cannot be sent waits for the next try.
// Runs on the core thread.
class TelemetryService {
public:
    static constexpr std::size_t kMaxQueued = 100;
    static constexpr long kTimeoutMs = 6000;
    static constexpr const char* kInstallIdKey = "telemetry.install_id";
    static constexpr const char* kLastHeartbeatKey = "telemetry.last_heartbeat";
    static constexpr const char* kProduct = "halvern-desktop";

    struct Event {
        std::uint64_t sequence = 0;
        std::string type;
        Json metadata;
    };

    TelemetryService(EventLoop& loop, http::HttpClient& http, const Clock& clock, TelemetryOptions options);
    ~TelemetryService();
    TelemetryService(const TelemetryService&) = delete;
    TelemetryService& operator=(const TelemetryService&) = delete;

    // Created and stored on first use.
    Result<std::string> installId();

    // Sends the day's heartbeat unless it went out today already, telemetry
    // is off or there is no network. Answers whether it was sent.
    Task<bool> heartbeat();

    // The web view's language and time zone for the common metadata, and
    // session_start, once per session; later calls only update the two.
    void start(std::string locale, std::string timeZone);
    bool started() const { return m_started; }

    void track(std::string type, Json metadata = Json::object());
    void trackScreen(std::string_view pathname);
    void trackSyncResult(const sync::SyncCycleStats& stats);
    void trackCrash(std::string_view kind, std::string_view message);

    const std::deque<Event>& queue() const { return m_queue; }
    bool flushing() const { return m_flushing; }

private:
    // A running send holds a weak reference, so it stops when the service goes.
    static Task<void> flush(TelemetryService* self, std::weak_ptr<int> alive);
    Json commonMetadata() const;
    void startFlush();

    EventLoop& m_loop;
    http::HttpClient& m_http;
    const Clock& m_clock;
    TelemetryOptions m_options;
    std::deque<Event> m_queue;
    std::uint64_t m_nextSequence = 1;
    bool m_flushing = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    bool m_started = false;
    std::string m_locale;
    std::string m_timeZone;
};

} // namespace halvern::telemetry
