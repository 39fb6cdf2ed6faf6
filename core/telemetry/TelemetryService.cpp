/*
 * Sends anonymous usage statistics. An install id is created once and stored in the settings
 * repository. A heartbeat goes out at most once per calendar day, and only after a successful send
 * is that day recorded. Tracked events go into a queue capped at kMaxQueued, dropping the oldest,
 * and a single detached flush coroutine sends them one at a time. Route paths and crash messages
 * are scrubbed of ids before they are queued. The weak alive pointer lets a coroutine stop after
 * an await if the service has been destroyed.
 */
#include "telemetry/TelemetryService.h"

#include "base/AppInfo.h"
#include "base/Clock.h"
#include "base/EventLoop.h"
#include "base/Uuid.h"
#include "database/Repositories.h"
#include "http/HttpClient.h"
#include "logging/Logger.h"
#include "sync/SyncEngine.h"

#include <regex>

namespace halvern::telemetry {

namespace telemetry_detail {

const std::regex& uuidPattern()
{
    // Compiled once on first use and shared by every later call.
    static const std::regex pattern("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    return pattern;
}

const std::regex& prefixedIdPattern()
{
    // Matches only after a "/" and ignores case, so "/PRJ-12" becomes "/:id" too.
    static const std::regex pattern("/(prj|po|claim|inv|def|var|eot|ts|ncr)-[A-Za-z0-9_-]+", std::regex::icase);
    return pattern;
}

// Cuts UTF-8 text after `count` characters, never inside one.
std::string firstCharacters(std::string_view text, std::size_t count)
{
    std::size_t characters = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; only lead bytes are counted as
        // characters.
        bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation) {
            // Example: "éa" with count 1 counts the two bytes of "é" as one character, stops at
            // "a" with i = 2 and returns "é".
            if (characters == count)
                break;
            ++characters;
        }
    }
    return std::string(text.substr(0, i));
}

// The heartbeat's architecture names: the web view's "ARM64" or the default.
std::string heartbeatArch() { return app::kArch == "aarch64" ? "arm64" : "x86_64"; }

} // namespace telemetry_detail

namespace td = telemetry_detail;

std::string normalizePath(std::string_view pathname)
{
    // UUIDs are replaced wherever they stand, then prefixed ids, then all-digit segments;
    // "/projects/prj-2041/tasks/17" becomes "/projects/:id/tasks/:id".
    std::string path = std::regex_replace(std::string(pathname), td::uuidPattern(), ":id");
    path = std::regex_replace(path, td::prefixedIdPattern(), "/:id");
    // An all-digit segment, up to the next "/" or the end.
    std::string out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            std::size_t end = i + 1;
            while (end < path.size() && path[end] >= '0' && path[end] <= '9')
                ++end;
            // Only a whole segment counts: "/17a" stays as it is, and "//" (no digits) is copied
            // unchanged.
            if (end > i + 1 && (end == path.size() || path[end] == '/')) {
                out += "/:id";
                i = end;
                continue;
            }
        }
        out += path[i++];
    }
    return out;
}

std::string scrubCrashMessage(std::string_view message)
{
    static const std::regex email("[^\\s@<>()\"']+@[^\\s@<>()\"']+");
    static const std::regex prefixedId("\\b(prj|po|claim|inv|def|var|eot|ts|ncr)-[A-Za-z0-9_-]+", std::regex::icase);
    // Ids and addresses are replaced before the cut, so that a half id at
    // the end cannot slip through.
    // The page's text is bounded before a pattern runs over it.
    std::string text = std::regex_replace(td::firstCharacters(message, 2000), td::uuidPattern(), ":id");
    text = std::regex_replace(text, email, ":email");
    text = std::regex_replace(text, prefixedId, ":id");
    text = td::firstCharacters(text, 200);
    // Empty or whitespace-only text after scrubbing becomes "unknown".
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return "unknown";
    return text;
}

TelemetryService::TelemetryService(EventLoop& loop, http::HttpClient& http, const Clock& clock, TelemetryOptions options)
    : m_loop(loop)
    , m_http(http)
    , m_clock(clock)
    , m_options(std::move(options))
{
}

TelemetryService::~TelemetryService() = default;

Result<std::string> TelemetryService::installId()
{
    auto* repos = HALVERN_TRY(m_options.repositories());
    auto stored = HALVERN_TRY(repos->settings.get(kInstallIdKey));
    // A missing, non-string or empty stored value is treated as absent, and a new UUID is
    // generated.
    if (stored.is_string() && !stored.get<std::string>().empty())
        return stored.get<std::string>();
    std::string id = uuidV4();
    // If storing fails the error is returned and the new id is not used, so every id that goes out
    // is one that was stored.
    HALVERN_TRY(repos->settings.set(kInstallIdKey, id));
    return id;
}

Task<bool> TelemetryService::heartbeat()
{
    // Checked before any database access, so telemetry being off or the network missing costs
    // nothing.
    if (!m_options.enabled() || !m_options.isOnline())
        co_return false;
    auto id = installId();
    auto repos = m_options.repositories();
    if (!id || !repos)
        co_return false;
    std::string today = m_clock.today().toString();
    auto last = (*repos)->settings.get(kLastHeartbeatKey);
    // The stored value is the date string from the last successful send; if it equals today,
    // nothing is sent.
    if (last && last->is_string() && last->get<std::string>() == today)
        co_return false;

    http::HttpRequest request;
    request.method = "POST";
    request.url = m_options.baseUrl() + "/api/telemetry/heartbeat";
    request.timeoutMs = kTimeoutMs;
    request.body = Json {{"install_id", *id}, {"product", kProduct}, {"version", std::string(app::kVersion)},
        {"platform", std::string(app::kOsName)}, {"arch", td::heartbeatArch()}, {"demo", m_options.isDemo()},
        {"date", today}};
    // Taken before the await, because the service may be destroyed while the request is out.
    std::weak_ptr<int> alive = m_alive;
    auto sent = co_await m_http.send(std::move(request));
    if (alive.expired() || !sent)
        co_return false;
    // The database may have gone while the request was out.
    auto again = m_options.repositories();
    // The day is recorded only after a successful send, so a failed request is tried again on the
    // next call.
    if (!again || !(*again)->settings.set(kLastHeartbeatKey, today))
        co_return false;
    logging::createLogger("telemetry").info("heartbeat sent");
    co_return true;
}

void TelemetryService::start(std::string locale, std::string timeZone)
{
    m_locale = std::move(locale);
    m_timeZone = std::move(timeZone);
    // A repeated start only updates the locale and time zone; session_start is tracked once per
    // service.
    if (m_started)
        return;
    m_started = true;
    track("session_start");
}

Json TelemetryService::commonMetadata() const
{
    return Json {{"product", kProduct}, {"tz", m_timeZone}, {"locale", m_locale}, {"demo", m_options.isDemo()}};
}

void TelemetryService::track(std::string type, Json metadata)
{
    if (!m_options.enabled())
        return;
    Json full = commonMetadata();
    if (metadata.is_object()) {
        // Keys in the event's own metadata overwrite the common ones with the same name.
        for (auto& [key, value] : metadata.items())
            full[key] = value;
    }
    m_queue.push_back(Event {m_nextSequence++, std::move(type), std::move(full)});
    // With 100 already queued, the 101st event pushes out the oldest.
    while (m_queue.size() > kMaxQueued)
        m_queue.pop_front();
    startFlush();
}

void TelemetryService::trackScreen(std::string_view pathname)
{
    track("screen_view", Json {{"screen", normalizePath(pathname)}});
}

void TelemetryService::trackSyncResult(const sync::SyncCycleStats& stats)
{
    track("sync_result", Json {{"pushed", stats.pushed}, {"failed", stats.failed}, {"conflicts", stats.conflicts},
                             {"pulled", stats.pulled}, {"durationMs", stats.durationMs}});
}

void TelemetryService::trackCrash(std::string_view kind, std::string_view message)
{
    track("crash", Json {{"kind", kind == "unhandledrejection" ? "unhandledrejection" : "error"},
                       {"message", scrubCrashMessage(message)}});
}

void TelemetryService::startFlush()
{
    // Events tracked during a flush wait in the queue; the running flush
    // sends them. Without a network nothing is tried until the next event.
    if (m_flushing || m_queue.empty() || !m_options.isOnline())
        return;
    m_flushing = true;
    // m_alive converts to the weak pointer that flush checks after each send.
    m_loop.spawnDetached(flush(this, m_alive));
}

Task<void> TelemetryService::flush(TelemetryService* self, std::weak_ptr<int> alive)
{
    auto log = logging::createLogger("telemetry");
    while (!self->m_queue.empty()) {
        // Read for each event; if it fails, the loop stops, the queue is kept, and the next track
        // starts a new flush.
        auto id = self->installId();
        if (!id) {
            log.debug("telemetry send deferred", Json {{"error", id.error().message}});
            break;
        }
        const Event& front = self->m_queue.front();
        std::uint64_t sequence = front.sequence;
        Json metadata = front.metadata;
        // The version is added at send time, so it is not stored in the queued metadata.
        metadata["version"] = std::string(app::kVersion);
        http::HttpRequest request;
        request.method = "POST";
        request.url = self->m_options.baseUrl() + "/api/telemetry/events";
        request.timeoutMs = kTimeoutMs;
        request.body = Json {{"user_id", *id}, {"event_type", "hvn." + front.type}, {"metadata", std::move(metadata)},
            {"timestamp", self->m_clock.now().toString()}, {"server_id", "halvern-" + std::string(app::kOsName)}};
        auto sent = co_await self->m_http.send(std::move(request));
        // Returns without touching self, because the service is gone.
        if (alive.expired())
            co_return;
        if (!sent) {
            log.debug("telemetry send deferred", Json {{"error", sent.error().message}});
            // The unsent event stays at the front and is retried when the next tracked event
            // starts a flush.
            break;
        }
        // The event sent may have been pushed out of a full queue while it
        // was on its way; only that event is removed, never its successor.
        if (!self->m_queue.empty() && self->m_queue.front().sequence == sequence)
            self->m_queue.pop_front();
    }
    self->m_flushing = false;
}

} // namespace halvern::telemetry
