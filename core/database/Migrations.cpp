#include "database/Migrations.h"

#include "base/Time.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <fmt/format.h>

namespace halvern::database {

namespace {

constexpr std::string_view kLedgerSql = R"(CREATE TABLE IF NOT EXISTS _migrations (
    version INTEGER PRIMARY KEY,
    description TEXT NOT NULL,
    checksum TEXT NOT NULL,
    applied_at TEXT NOT NULL
))";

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

} // namespace

std::span<const Migration> migrationsFor(std::string_view connection)
{
    if (connection == kHalvernConnection)
        return halvernMigrations();
    return {};
}

Result<std::vector<std::int64_t>> appliedVersions(Database& db)
{
    HALVERN_TRY(db.execute(kLedgerSql));
    auto rows = HALVERN_TRY(db.select("SELECT version FROM _migrations ORDER BY version"));
    std::vector<std::int64_t> versions;
    for (const auto& row : rows)
        versions.push_back(row["version"].get<std::int64_t>());
    return versions;
}

Result<MigrationReport> applyMigrations(Database& db, std::span<const Migration> migrations, const Clock& clock,
    const std::function<void(const Migration&)>& onApplied)
{
    auto recorded = HALVERN_TRY(appliedVersions(db));
    MigrationReport report;
    if (!recorded.empty())
        report.schemaVersion = recorded.back();

    // A migration whose text differs from the one this database recorded was
    // edited after release: the schema may not be what later migrations
    // expect, so none is run on top of it.
    auto ledger = HALVERN_TRY(db.select("SELECT version, checksum FROM _migrations ORDER BY version"));
    for (const auto& row : ledger) {
        auto version = row["version"].get<std::int64_t>();
        auto found = std::find_if(migrations.begin(), migrations.end(),
            [&](const Migration& migration) { return migration.version == version; });
        if (found == migrations.end() || !row["checksum"].is_string())
            continue;
        auto expected = checksumOf(found->sql);
        auto stored = row["checksum"].get<std::string>();
        if (stored != expected) {
            report.changed.push_back(version);
            if (report.changed.size() == 1) {
                report.changedMessage = fmt::format(
                    "migration {} ({}) differs from the one applied to this database (recorded checksum {}, this "
                    "build's {}); a released migration must never be edited, so no later migration is applied. "
                    "Restore the released text of that migration and start again.",
                    version, found->description, stored, expected);
            }
        }
    }
    auto firstChanged = report.changed.empty() ? std::optional<std::int64_t>() : report.changed.front();

    for (const auto& migration : migrations) {
        if (std::find(recorded.begin(), recorded.end(), migration.version) != recorded.end())
            continue;
        if (firstChanged && migration.version > *firstChanged)
            return Error::failed(report.changedMessage);
        auto fail = [&](const Error& error) {
            return Error::failed(fmt::format("migration {} ({}) failed: {}", migration.version,
                migration.description, error.message));
        };
        auto transaction = db.begin();
        if (!transaction)
            return fail(transaction.error());
        if (auto ran = db.executeScript(migration.sql); !ran)
            return fail(ran.error());
        auto ledger = db.execute("INSERT INTO _migrations (version, description, checksum, applied_at) VALUES (?, ?, ?, ?)",
            {migration.version, std::string(migration.description), checksumOf(migration.sql), clock.now().toString()});
        if (!ledger)
            return fail(ledger.error());
        if (auto committed = transaction->commit(); !committed)
            return fail(committed.error());
        report.applied.push_back(migration.version);
        report.schemaVersion = std::max(report.schemaVersion, migration.version);
        if (onApplied)
            onApplied(migration);
    }
    return report;
}

} // namespace halvern::database
