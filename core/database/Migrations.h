#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "database/Database.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::database {

// The area that owns the shared schema (core/database/migrations/), and the
// area every ledger row written before areas had migrations of their own
// belongs to.
inline constexpr std::string_view kDatabaseArea = "database";

// A forward-only schema change. Released migrations are never edited: every
// change to the schema is a new version. Each area of the core numbers its
// own migrations from 1 (core/<area>/migrations/NNN_identifier.sql), so two
// areas written side by side never claim the same version; a migration is
// known by (area, version).
struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
    std::string_view area = kDatabaseArea;
};

// One ledger entry's key.
struct MigrationId {
    std::string area;
    std::int64_t version = 0;
    auto operator<=>(const MigrationId&) const = default;
};

// The connection string the application's migrations are registered for.
inline constexpr std::string_view kHalvernConnection = "sqlite:halvern.db";
inline constexpr std::string_view kHalvernDatabaseFile = "halvern.db";

// The compiled-in migrations of halvern.db: area by area in the order the
// areas are declared in core/CMakeLists.txt (lower areas first), each
// area's in version order.
std::span<const Migration> halvernMigrations();
// The migrations registered for a connection string; empty when none are.
std::span<const Migration> migrationsFor(std::string_view connection);

struct MigrationReport {
    // How many migrations the ledger records, over every area: it grows with
    // every migration applied (a database made before areas had migrations
    // of their own counts its 16).
    std::int64_t schemaVersion = 0;
    // The highest recorded version of each area.
    std::map<std::string, std::int64_t> areaVersions;
    std::vector<MigrationId> applied; // applied by this run, in order
    // Recorded migrations whose text differs from this build's (an edited
    // released migration), and what to tell the person about the first.
    std::vector<MigrationId> changed;
    std::string changedMessage;
};

// Applies every migration the database has not recorded, in the given
// order, each in its own transaction together with its ledger row (stamped
// with the clock's now). The first failure stops the run; the migrations
// applied before it stay recorded and it is retried next time. A recorded
// migration whose text has changed since it was applied stops every
// migration after it in the order (the rest of its area and the areas after
// it) from running (an error); with nothing left to apply the report lists
// it in `changed`, for the caller to log.
//
// A ledger written before areas had migrations of their own (no area
// column) is first rebuilt in place, in one transaction, its rows becoming
// the database area's.
Result<MigrationReport> applyMigrations(Database& db, std::span<const Migration> migrations, const Clock& clock,
    const std::function<void(const Migration&)>& onApplied = {});

// The versions of one area recorded in the ledger, in order.
Result<std::vector<std::int64_t>> appliedVersions(Database& db, std::string_view area = kDatabaseArea);
// Every recorded migration, in the order they were applied.
Result<std::vector<MigrationId>> appliedMigrations(Database& db);

} // namespace halvern::database
