#include "database/Migrations.h"

#include "base/Time.h"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <set>

namespace halvern::database {

namespace {

// The ledger: one row per applied migration, keyed by its area and version.
constexpr std::string_view kLedgerSql = R"(CREATE TABLE IF NOT EXISTS _migrations (
    area TEXT NOT NULL,
    version INTEGER NOT NULL,
    description TEXT NOT NULL,
    checksum TEXT NOT NULL,
    applied_at TEXT NOT NULL,
    PRIMARY KEY (area, version)
))";

// The ledger of a database made before areas had migrations of their own
// (version INTEGER PRIMARY KEY, no area) is rebuilt in the layout above; its
// rows were all the database area's. Rows are copied in version order, so
// the new table's row order is still the order they were applied in.
constexpr std::string_view kLedgerUpgradeSql = R"(CREATE TABLE _migrations_by_area (
    area TEXT NOT NULL,
    version INTEGER NOT NULL,
    description TEXT NOT NULL,
    checksum TEXT NOT NULL,
    applied_at TEXT NOT NULL,
    PRIMARY KEY (area, version)
);
INSERT INTO _migrations_by_area (area, version, description, checksum, applied_at)
    SELECT 'database', version, description, checksum, applied_at FROM _migrations ORDER BY version;
DROP TABLE _migrations;
ALTER TABLE _migrations_by_area RENAME TO _migrations;)";

// FNV-1a over the SQL text: enough to notice a released migration that was
// edited, which the ledger then reports instead of silently re-running.
std::string checksumOf(std::string_view text)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

enum class LedgerLayout { Missing, Unkeyed, ByArea };

Result<LedgerLayout> ledgerLayout(Database& db)
{
    auto columns = HALVERN_TRY(db.select("SELECT name FROM pragma_table_info('_migrations')"));
    if (columns.empty())
        return LedgerLayout::Missing;
    bool hasArea = std::any_of(columns.begin(), columns.end(), [](const Json& column) { return column["name"] == "area"; });
    return hasArea ? LedgerLayout::ByArea : LedgerLayout::Unkeyed;
}

// Creates the ledger, or brings an older one to the current layout.
Result<void> ensureLedger(Database& db)
{
    if (HALVERN_TRY(ledgerLayout(db)) == LedgerLayout::ByArea)
        return {};
    // Checked again under the write lock: another process opening the same
    // file may have done it meanwhile.
    auto transaction = HALVERN_TRY(db.begin());
    switch (HALVERN_TRY(ledgerLayout(db))) {
    case LedgerLayout::ByArea:
        return {};
    case LedgerLayout::Missing:
        HALVERN_TRY(db.execute(kLedgerSql));
        break;
    case LedgerLayout::Unkeyed:
        if (auto upgraded = db.executeScript(kLedgerUpgradeSql); !upgraded)
            return Error::failed("the migration ledger could not be upgraded: " + upgraded.error().message);
        break;
    }
    HALVERN_TRY(transaction.commit());
    return {};
}

MigrationId idOf(const Migration& migration) { return {std::string(migration.area), migration.version}; }

} // namespace

std::span<const Migration> migrationsFor(std::string_view connection)
{
    if (connection == kHalvernConnection)
        return halvernMigrations();
    return {};
}

Result<std::vector<MigrationId>> appliedMigrations(Database& db)
{
    HALVERN_TRY(ensureLedger(db));
    auto rows = HALVERN_TRY(db.select("SELECT area, version FROM _migrations ORDER BY rowid"));
    std::vector<MigrationId> applied;
    for (const auto& row : rows)
        applied.push_back({row["area"].get<std::string>(), row["version"].get<std::int64_t>()});
    return applied;
}

Result<std::vector<std::int64_t>> appliedVersions(Database& db, std::string_view area)
{
    HALVERN_TRY(ensureLedger(db));
    auto rows = HALVERN_TRY(db.select("SELECT version FROM _migrations WHERE area = ? ORDER BY version", {std::string(area)}));
    std::vector<std::int64_t> versions;
    for (const auto& row : rows)
        versions.push_back(row["version"].get<std::int64_t>());
    return versions;
}

Result<MigrationReport> applyMigrations(Database& db, std::span<const Migration> migrations, const Clock& clock,
    const std::function<void(const Migration&)>& onApplied)
{
    std::set<MigrationId> listed;
    for (const auto& migration : migrations) {
        if (!listed.insert(idOf(migration)).second)
            return Error::failed(fmt::format("migration {} of the {} area is listed twice", migration.version, migration.area));
    }

    HALVERN_TRY(ensureLedger(db));
    auto ledger = HALVERN_TRY(db.select("SELECT area, version, checksum FROM _migrations"));
    MigrationReport report;
    std::map<MigrationId, Json> recorded;
    for (const auto& row : ledger) {
        MigrationId id {row["area"].get<std::string>(), row["version"].get<std::int64_t>()};
        auto& highest = report.areaVersions[id.area];
        highest = std::max(highest, id.version);
        recorded.emplace(std::move(id), row["checksum"]);
    }
    report.schemaVersion = static_cast<std::int64_t>(recorded.size());

    // A migration whose text differs from the one this database recorded was
    // edited after release: the schema may not be what later migrations
    // expect, so none after it in the order is run on top of it.
    std::optional<std::size_t> firstChanged;
    for (std::size_t i = 0; i < migrations.size(); ++i) {
        const auto& migration = migrations[i];
        auto found = recorded.find(idOf(migration));
        if (found == recorded.end() || !found->second.is_string())
            continue;
        auto expected = checksumOf(migration.sql);
        auto stored = found->second.get<std::string>();
        if (stored == expected)
            continue;
        report.changed.push_back(found->first);
        if (!firstChanged) {
            firstChanged = i;
            report.changedMessage = fmt::format(
                "migration {} ({}) of the {} area differs from the one applied to this database (recorded checksum "
                "{}, this build's {}); a released migration must never be edited, so no later migration of that "
                "area or of the areas after it is applied. Restore the released text of that migration and start "
                "again.",
                migration.version, migration.description, migration.area, stored, expected);
        }
    }

    for (std::size_t i = 0; i < migrations.size(); ++i) {
        const auto& migration = migrations[i];
        if (recorded.contains(idOf(migration)))
            continue;
        if (firstChanged && i > *firstChanged)
            return Error::failed(report.changedMessage);
        auto fail = [&](const Error& error) {
            return Error::failed(fmt::format("migration {} ({}) of the {} area failed: {}", migration.version,
                migration.description, migration.area, error.message));
        };
        auto transaction = db.begin();
        if (!transaction)
            return fail(transaction.error());
        if (auto ran = db.executeScript(migration.sql); !ran)
            return fail(ran.error());
        auto row = db.execute(
            "INSERT INTO _migrations (area, version, description, checksum, applied_at) VALUES (?, ?, ?, ?, ?)",
            {std::string(migration.area), migration.version, std::string(migration.description),
                checksumOf(migration.sql), clock.now().toString()});
        if (!row)
            return fail(row.error());
        if (auto committed = transaction->commit(); !committed)
            return fail(committed.error());
        report.applied.push_back(idOf(migration));
        ++report.schemaVersion;
        auto& highest = report.areaVersions[std::string(migration.area)];
        highest = std::max(highest, migration.version);
        if (onApplied)
            onApplied(migration);
    }
    return report;
}

} // namespace halvern::database
