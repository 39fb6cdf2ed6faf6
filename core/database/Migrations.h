#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "database/Database.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::database {

// A forward-only schema change. Released migrations are never edited: every
// change to the schema is a new version.
struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
};

// The connection string the application's migrations are registered for.
inline constexpr std::string_view kHalvernConnection = "sqlite:halvern.db";
inline constexpr std::string_view kHalvernDatabaseFile = "halvern.db";

// The compiled-in migrations of halvern.db, in version order.
std::span<const Migration> halvernMigrations();
// The migrations registered for a connection string; empty when none are.
std::span<const Migration> migrationsFor(std::string_view connection);

struct MigrationReport {
    std::int64_t schemaVersion = 0;    // the highest version recorded after the run
    std::vector<std::int64_t> applied; // versions applied by this run, in order
    // Recorded versions whose text differs from this build's (an edited
    // released migration), and what to tell the person about the first.
    std::vector<std::int64_t> changed;
    std::string changedMessage;
};

// Applies every migration the database has not recorded, each in its own
// transaction together with its ledger row (stamped with the clock's now).
// The first failure stops the run; the versions applied before it stay
// recorded and it is retried next time. A recorded migration whose text has
// changed since it was applied stops every later one from running (an
// error); with nothing left to apply the report lists it in `changed`, for
// the caller to log.
Result<MigrationReport> applyMigrations(Database& db, std::span<const Migration> migrations, const Clock& clock,
    const std::function<void(const Migration&)>& onApplied = {});

// The versions recorded in the ledger, in order.
Result<std::vector<std::int64_t>> appliedVersions(Database& db);

} // namespace halvern::database
