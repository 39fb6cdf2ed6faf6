/*
 * Checks and stores the anonymous usage data desktops send, in a database whose tables `open`
 * creates before the store can be used. `heartbeat` validates its fields and keeps at most one row
 * per install and date. `event` validates its fields, then the metadata's shape, then that neither
 * metadata nor server id carries identity data, then a per-install hourly rate limit. That limit
 * is kept in memory in `m_windows`, so it starts empty at each open. Only after all of that does
 * `event` append the row. `heartbeats` and `events` read every stored row back as JSON.
 */
#include "server/telemetry/TelemetryStore.h"

#include "base/Time.h"

#include <cctype>
#include <fmt/format.h>
#include <optional>
#include <regex>

namespace halvern::server {

namespace telemetry_store_detail {

// IF NOT EXISTS lets every open run this on an existing file. The (install_id, date) primary key
// is what lets the heartbeat insert drop a same-day repeat. The events seq gives `events()` its
// insertion order.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS heartbeats (
  install_id TEXT NOT NULL,
  date TEXT NOT NULL,
  product TEXT NOT NULL,
  version TEXT NOT NULL,
  platform TEXT NOT NULL,
  arch TEXT NOT NULL,
  demo INTEGER NOT NULL,
  received_at TEXT NOT NULL,
  PRIMARY KEY (install_id, date)
);
CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  install_id TEXT NOT NULL,
  event_type TEXT NOT NULL,
  metadata TEXT NOT NULL,
  timestamp TEXT NOT NULL,
  server_id TEXT NOT NULL,
  received_at TEXT NOT NULL
);
)sql";

// Both checks together mean the whole text, exactly 36 characters, has the 8-4-4-4-12 hex layout;
// a UUID inside longer text does not pass.
bool isUuid(const std::string& text)
{
    // Static, so the pattern is compiled once and reused by every later call.
    static const std::regex pattern("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    return text.size() == 36 && std::regex_match(text, pattern);
}

// A text field of at most `limit` bytes, or the reason it is refused.
Result<std::string> shortText(const Json& body, const char* field, std::size_t limit)
{
    // A missing field and a non-string field get the same message. The limit counts bytes of the
    // UTF-8 text, so install_id's 36 fits a UUID exactly.
    auto found = body.find(field);
    if (found == body.end() || !found->is_string())
        return Error::invalidArgument(std::string("`") + field + "` must be text");
    auto text = found->get<std::string>();
    if (text.empty() || text.size() > limit)
        return Error::invalidArgument(std::string("`") + field + "` must be 1 to " + std::to_string(limit) + " characters");
    return text;
}

// Metadata is a flat object of short texts, numbers and flags: the counts
// and names of an event, never a document.
Result<void> checkMetadata(const Json& metadata)
{
    if (!metadata.is_object())
        return Error::invalidArgument("`metadata` must be an object");
    // Two caps: at most 32 keys, and at most kMaxMetadataBytes (4096) for the whole object once
    // serialized.
    if (metadata.size() > 32 || dumpJson(metadata).size() > TelemetryStore::kMaxMetadataBytes)
        return Error::invalidArgument("`metadata` is too large");
    // Nested objects and arrays are refused. Numbers, booleans and null pass with no further
    // check, and strings are held to 512 bytes.
    for (const auto& [key, value] : metadata.items()) {
        if (key.size() > 64 || value.is_object() || value.is_array())
            return Error::invalidArgument("`metadata` must hold short names with plain values");
        if (value.is_string() && value.get<std::string>().size() > 512)
            return Error::invalidArgument("`metadata." + key + "` is too long");
    }
    return {};
}

Reply refused(const Error& error) { return badRequest(error.message); }

// Names of fields that hold who someone is, compared without case,
// underscores or hyphens.
bool identityName(const std::string& key)
{
    // Folding drops dots and spaces too and lowercases, so "User.Email" becomes "useremail". The
    // match is a substring search, so "mailbox_count" is also refused because it contains "mail".
    std::string folded;
    for (char c : key) {
        if (c != '_' && c != '-' && c != '.' && c != ' ')
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* word : {"email", "mail", "token", "password", "secret", "tenant", "authorization", "bearer",
             "cookie", "session", "phone", "username", "userid", "accountid", "organization", "organisation"}) {
        if (folded.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// What in a text names someone: an e-mail address, a bearer or JSON web
// token, an id (a UUID: users, tenants and records are named by them).
std::optional<std::string> identityInText(const std::string& text)
{
    // The checks run in this order, so a text holding both an e-mail address and a UUID is
    // reported as an e-mail address. The bearer pattern ignores case and needs a non-space after
    // the word.
    static const std::regex email(R"re([^\s@<>()"',;:]+@[^\s@<>()"',;:]+\.[A-Za-z]{2,})re");
    static const std::regex jwt(R"re(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,})re");
    static const std::regex bearer(R"re(\bbearer\s+\S)re", std::regex::icase);
    static const std::regex uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    if (std::regex_search(text, email))
        return "an e-mail address";
    if (std::regex_search(text, jwt) || std::regex_search(text, bearer))
        return "an access token";
    if (std::regex_search(text, uuid))
        return "an id";
    return std::nullopt;
}

// Usage statistics are anonymous: the install id is the only identity an
// event may carry, and the client cleans everything else before sending.
Result<void> checkAnonymous(const Json& metadata, const std::string& serverId)
{
    // server_id is only scanned for identity text; its field name is fixed, so no name check
    // applies to it.
    if (auto found = identityInText(serverId))
        return Error::invalidArgument("`server_id` holds " + *found + "; usage statistics carry no identity data");
    for (const auto& [key, value] : metadata.items()) {
        if (identityName(key))
            return Error::invalidArgument(
                "`metadata." + key + "` names identity data; usage statistics carry no identity data");
        // Only string values are scanned; numbers and flags cannot hold an address or token.
        if (!value.is_string())
            continue;
        if (auto found = identityInText(value.get<std::string>()))
            return Error::invalidArgument(
                "`metadata." + key + "` holds " + *found + "; usage statistics carry no identity data");
    }
    return {};
}

} // namespace telemetry_store_detail

namespace tsd = telemetry_store_detail;

// The schema runs on every open. A failure to open or to create the tables returns the error, and
// no store is made.
Result<std::unique_ptr<TelemetryStore>> TelemetryStore::open(const std::filesystem::path& path, const Clock& clock)
{
    auto db = HALVERN_TRY(database::Database::open(path));
    HALVERN_TRY(db->executeScript(tsd::kSchema));
    return std::unique_ptr<TelemetryStore>(new TelemetryStore(std::move(db), clock));
}

TelemetryStore::TelemetryStore(std::unique_ptr<database::Database> db, const Clock& clock)
    : m_db(std::move(db))
    , m_clock(clock)
{
}

Reply TelemetryStore::heartbeat(const Json& body)
{
    // shortText caps the field at 36 bytes and isUuid then needs exactly 36, so any shorter text
    // is refused with the UUID message.
    auto installId = tsd::shortText(body, "install_id", 36);
    if (!installId || !tsd::isUuid(*installId))
        return badRequest("`install_id` must be a UUID");
    auto date = tsd::shortText(body, "date", 10);
    if (!date || !Date::parse(*date))
        return badRequest("`date` must be a date (YYYY-MM-DD)");
    auto demo = body.find("demo");
    if (demo == body.end() || !demo->is_boolean())
        return badRequest("`demo` must be true or false");
    std::vector<std::string> texts;
    // The four texts are bound to the columns by position, so this list's order must match the
    // INSERT's column order.
    for (const char* field : {"product", "version", "platform", "arch"}) {
        auto text = tsd::shortText(body, field, 64);
        if (!text)
            return tsd::refused(text.error());
        texts.push_back(std::move(*text));
    }
    // A repeat heartbeat for the same install and date is ignored by the insert and still answered
    // 204. received_at comes from the server clock, not the body.
    auto stored = m_db->execute(
        "INSERT OR IGNORE INTO heartbeats (install_id, date, product, version, platform, arch, demo, received_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {*installId, *date, texts[0], texts[1], texts[2], texts[3], demo->get<bool>() ? 1 : 0,
            m_clock.now().toString()});
    // Database errors are reported only as a 500, with no detail in the reply.
    if (!stored)
        return internalError();
    return Reply {http::status::no_content, nullptr};
}

Reply TelemetryStore::event(const Json& body)
{
    // The install id arrives in the field named user_id, held to the same UUID rule as a
    // heartbeat's install_id.
    auto installId = tsd::shortText(body, "user_id", 36);
    if (!installId || !tsd::isUuid(*installId))
        return badRequest("`user_id` must be the install id (a UUID)");
    auto type = tsd::shortText(body, "event_type", 64);
    if (!type || !type->starts_with("hvn."))
        return badRequest("`event_type` must start with \"hvn.\"");
    auto timestamp = tsd::shortText(body, "timestamp", 40);
    if (!timestamp || !Timestamp::parse(*timestamp))
        return badRequest("`timestamp` must be an ISO-8601 time");
    auto serverId = tsd::shortText(body, "server_id", 64);
    if (!serverId)
        return tsd::refused(serverId.error());
    // A missing metadata field is refused here; one that is present but not an object is refused
    // by checkMetadata with the same message.
    auto metadata = body.find("metadata");
    if (metadata == body.end())
        return badRequest("`metadata` must be an object");
    if (auto checked = tsd::checkMetadata(*metadata); !checked)
        return tsd::refused(checked.error());
    if (auto anonymous = tsd::checkAnonymous(*metadata, *serverId); !anonymous)
        return tsd::refused(anonymous.error());
    // The rate check runs after every validation step, so refused bodies use none of the install's
    // quota.
    if (!withinRate(*installId))
        return failure(http::status::too_many_requests,
            fmt::format("Too many usage events from this installation: at most {} an hour are kept; try again later",
                kMaxEventsPerWindow));
    // Metadata is stored as its serialized JSON text.
    auto stored = m_db->execute(
        "INSERT INTO events (install_id, event_type, metadata, timestamp, server_id, received_at) VALUES (?, ?, ?, ?, ?, ?)",
        {*installId, *type, dumpJson(*metadata), *timestamp, *serverId, m_clock.now().toString()});
    if (!stored)
        return internalError();
    return Reply {http::status::no_content, nullptr};
}

// A fixed window per install. Example: the first event at time t opens a window of 3,600,000 ms
// with count 1. Events up to the 600th are kept, and the 601st is refused until t + 3,600,000.
bool TelemetryStore::withinRate(const std::string& installId)
{
    auto now = m_clock.now().epochMillis();
    auto window = std::chrono::duration_cast<std::chrono::milliseconds>(kEventWindow).count();
    // Windows that have ended are forgotten once there are many, so the
    // table holds roughly the installs of the last window.
    if (m_windows.size() >= 10000 && !m_windows.contains(installId)) {
        // Pruning only runs when at least 10,000 installs are tracked and a new id arrives, and it
        // drops only windows that have ended. An id already in the table never triggers it.
        std::erase_if(m_windows, [&](const auto& entry) { return now - entry.second.startMillis >= window; });
        // More installs in one window than any fleet of ours has: a flood of
        // made-up ids, which would otherwise grow this table without end.
        if (m_windows.size() >= 200000)
            return false;
    }
    auto& entry = m_windows[installId];
    // The window restarts for a new entry (count 0), once a full window has passed, or when the
    // clock reads earlier than the window's start.
    if (entry.count == 0 || now - entry.startMillis >= window || now < entry.startMillis) {
        entry.startMillis = now;
        entry.count = 0;
    }
    // A refused event does not raise the count, so the install is let in again as soon as its
    // window restarts.
    if (entry.count >= kMaxEventsPerWindow)
        return false;
    ++entry.count;
    return true;
}

Result<std::vector<Json>> TelemetryStore::heartbeats()
{
    // Rows come back in order of server receipt time, with the install id breaking ties.
    return m_db->select("SELECT * FROM heartbeats ORDER BY received_at, install_id");
}

Result<std::vector<Json>> TelemetryStore::events() { return m_db->select("SELECT * FROM events ORDER BY seq"); }

} // namespace halvern::server
