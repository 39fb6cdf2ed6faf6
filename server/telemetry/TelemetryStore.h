#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "database/Database.h"
#include "server/HttpSupport.h"

#include <filesystem>
#include <memory>
#include <string>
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

    static Result<std::unique_ptr<TelemetryStore>> open(const std::filesystem::path& path, const Clock& clock);

    // POST /api/telemetry/heartbeat: {install_id, product, version,
    // platform, arch, demo, date}. A second heartbeat of the same install
    // and day is accepted and not stored twice.
    Reply heartbeat(const Json& body);
    // POST /api/telemetry/events: {user_id (the install id), event_type
    // ("hvn." + type), metadata, timestamp, server_id}.
    Reply event(const Json& body);

    // Everything stored, for the tests and the operator: every row as JSON.
    Result<std::vector<Json>> heartbeats();
    Result<std::vector<Json>> events();

private:
    TelemetryStore(std::unique_ptr<database::Database> db, const Clock& clock);

    std::unique_ptr<database::Database> m_db;
    const Clock& m_clock;
};

} // namespace halvern::server
