#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "database/Database.h"
#include "server/HttpSupport.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace halvern::server {

inline constexpr const char* kTelemetryDatabaseFile = "telemetry.db";

// The anonymous usage statistics desktops send: one heartbeat per install
// and day, and product-usage events. Kept in telemetry.db in the data
// folder. Nothing here names a user: the only identity is the install id.
class TelemetryStore {
public:
    // Bodies are small: a heartbeat or one event with a few counts.
    static constexpr std::size_t kMaxBodyBytes = 8 * 1024;
    static constexpr std::size_t kMaxMetadataBytes = 4 * 1024;
    // Events kept per install id and window; more are answered 429. A
    // desktop sends a few per screen and sync cycle.
    static constexpr std::size_t kMaxEventsPerWindow = 600;
    static constexpr std::chrono::seconds kEventWindow {3600};

    static Result<std::unique_ptr<TelemetryStore>> open(const std::filesystem::path& path, const Clock& clock);

    // POST /api/telemetry/heartbeat: {install_id, product, version,
    // platform, arch, demo, date}. A second heartbeat of the same install
    // and day is accepted and not stored twice.
    Reply heartbeat(const Json& body);
    // POST /api/telemetry/events: {user_id (the install id), event_type
    // ("hvn." + type), metadata, timestamp, server_id}. Refuses (400) an
    // event that carries identity data: a metadata name such as email,
    // token or tenant, or a text holding an e-mail address, a token or an
    // id (the client replaces them with placeholders before sending).
    // Refuses (429) an install id's events above kMaxEventsPerWindow.
    Reply event(const Json& body);

    // Everything stored, for the tests and the operator: every row as JSON.
    Result<std::vector<Json>> heartbeats();
    Result<std::vector<Json>> events();

private:
    TelemetryStore(std::unique_ptr<database::Database> db, const Clock& clock);

    // Whether one more event of the install id fits its window.
    bool withinRate(const std::string& installId);

    std::unique_ptr<database::Database> m_db;
    const Clock& m_clock;
    struct Window {
        std::int64_t startMillis = 0;
        std::size_t count = 0;
    };
    std::unordered_map<std::string, Window> m_windows;
};

} // namespace halvern::server
