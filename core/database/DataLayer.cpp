/*
 * Opens the application's SQLite database on first use and builds the repositories over it.
 * repositories() calls open(), which creates the data folder, opens halvern.db (or an in-memory
 * database), applies the migrations and keeps the connection; later calls reuse it. A failure at
 * any step stores nothing, so the next call starts again from the beginning.
 */
#include "database/DataLayer.h"

#include "database/Migrations.h"
#include "logging/HostLog.h"
#include "logging/Logger.h"

#include <fmt/format.h>

namespace halvern::database {

DataLayer::DataLayer(std::filesystem::path dataDir, bool inMemory, const Clock& clock)
    : m_dataDir(std::move(dataDir))
    , m_databasePath(m_dataDir / kHalvernDatabaseFile)
    , m_inMemory(inMemory)
    , m_clock(clock)
{
}

DataLayer::~DataLayer() = default;

Result<Repositories*> DataLayer::repositories()
{
    // Created once per process on first call and shared by every DataLayer.
    static const auto log = logging::createLogger("db");
    if (m_repositories)
        return m_repositories.get();
    // open() returns early once a connection is held, so an earlier direct call to open() is not
    // repeated here.
    auto opened = open();
    if (!opened) {
        log.error("data layer init failed", Json {{"error", opened.error().message}});
        return opened.error();
    }
    auto kind = m_inMemory ? RepositoryKind::Memory : RepositoryKind::Sqlite;
    // Closing the data layer closes the connection held here.
    m_repositories = std::make_unique<Repositories>(kind, *m_database, m_clock, [this] { m_database.reset(); });
    if (kind == RepositoryKind::Memory)
        log.info("running with in-memory data driver (browser mode)");
    else
        log.info("sqlite loaded", Json {{"url", std::string(kHalvernConnection)}});
    return m_repositories.get();
}

Result<Json> DataLayer::open()
{
    if (!m_database) {
        std::unique_ptr<Database> opened;
        if (m_inMemory) {
            // The in-memory database skips the folder and file steps but goes through the same
            // migrations below.
            opened = HALVERN_TRY(Database::openInMemory());
        } else {
            std::error_code error;
            std::filesystem::create_directories(m_dataDir, error);
            if (error)
                return Error::failed("Couldn't create app config dir: " + error.message());
            auto file = Database::open(m_databasePath);
            if (!file) {
                logging::logError("db", file.error().message);
                return file.error();
            }
            opened = std::move(*file);
        }
        // The callback runs once per migration actually applied, so an up-to-date file logs
        // nothing here.
        auto report = applyMigrations(*opened, migrationsFor(kHalvernConnection), m_clock, [](const Migration& migration) {
            logging::logInfo(
                "db", fmt::format("applied migration {} {} of the {} area", migration.version, migration.description, migration.area));
        });
        if (!report) {
            logging::logError("db", report.error().message);
            return report.error();
        }
        if (!report->changed.empty())
            logging::logError("db", report->changedMessage);
        // The demo session starts with the seeded rows but no history of its own.
        if (m_inMemory)
            HALVERN_TRY(opened->execute("DELETE FROM audit_log"));
        m_schemaVersion = report->schemaVersion;
        // Stored only after migrations and the audit cleanup succeeded; an early return drops
        // `opened` and closes it.
        m_database = std::move(opened);
    }
    // Reached on every call, so a second call reports the version recorded by the first successful
    // opening.
    return Json {{"databasePath", m_inMemory ? std::string(":memory:") : m_databasePath.string()},
        {"schemaVersion", m_schemaVersion}};
}

} // namespace halvern::database
