#include "server/telemetry/TelemetryStore.h"

#include "base/Time.h"

#include <regex>

namespace halvern::server {

namespace telemetry_store_detail {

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

bool isUuid(const std::string& text)
{
    static const std::regex pattern("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    return text.size() == 36 && std::regex_match(text, pattern);
}

// A text field of at most `limit` bytes, or the reason it is refused.
Result<std::string> shortText(const Json& body, const char* field, std::size_t limit)
{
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
    if (metadata.size() > 32 || dumpJson(metadata).size() > TelemetryStore::kMaxMetadataBytes)
        return Error::invalidArgument("`metadata` is too large");
    for (const auto& [key, value] : metadata.items()) {
        if (key.size() > 64 || value.is_object() || value.is_array())
            return Error::invalidArgument("`metadata` must hold short names with plain values");
        if (value.is_string() && value.get<std::string>().size() > 512)
            return Error::invalidArgument("`metadata." + key + "` is too long");
    }
    return {};
}

Reply refused(const Error& error) { return badRequest(error.message); }

} // namespace telemetry_store_detail

namespace tsd = telemetry_store_detail;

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
    for (const char* field : {"product", "version", "platform", "arch"}) {
        auto text = tsd::shortText(body, field, 64);
        if (!text)
            return tsd::refused(text.error());
        texts.push_back(std::move(*text));
    }
    auto stored = m_db->execute(
        "INSERT OR IGNORE INTO heartbeats (install_id, date, product, version, platform, arch, demo, received_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {*installId, *date, texts[0], texts[1], texts[2], texts[3], demo->get<bool>() ? 1 : 0,
            m_clock.now().toString()});
    if (!stored)
        return internalError();
    return Reply {http::status::no_content, nullptr};
}

Reply TelemetryStore::event(const Json& body)
{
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
    auto metadata = body.find("metadata");
    if (metadata == body.end())
        return badRequest("`metadata` must be an object");
    if (auto checked = tsd::checkMetadata(*metadata); !checked)
        return tsd::refused(checked.error());
    auto stored = m_db->execute(
        "INSERT INTO events (install_id, event_type, metadata, timestamp, server_id, received_at) VALUES (?, ?, ?, ?, ?, ?)",
        {*installId, *type, dumpJson(*metadata), *timestamp, *serverId, m_clock.now().toString()});
    if (!stored)
        return internalError();
    return Reply {http::status::no_content, nullptr};
}

Result<std::vector<Json>> TelemetryStore::heartbeats()
{
    return m_db->select("SELECT * FROM heartbeats ORDER BY received_at, install_id");
}

Result<std::vector<Json>> TelemetryStore::events() { return m_db->select("SELECT * FROM events ORDER BY seq"); }

} // namespace halvern::server
