#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "database/Database.h"
#include "database/Repositories.h"

#include <filesystem>
#include <memory>

namespace halvern::database {

// The application's one local database and the data layer over it. The file
// halvern.db in the data folder is opened (and migrated) on first use; the
// demo session gets an in-memory database built by the same migrations. The
// core is single-threaded, so concurrent first callers share one opening; a
// failed opening is forgotten and retried by the next call.
class DataLayer {
public:
    DataLayer(std::filesystem::path dataDir, bool inMemory, const Clock& clock);
    ~DataLayer();

    // Opens the database on first use: {databasePath, schemaVersion}.
    Result<Json> open();
    // The one data layer of the session, created on first use.
    Result<Repositories*> repositories();
    // The data layer when it exists already, else null (audit entries made
    // before the database was opened are only logged).
    Repositories* existing() { return m_repositories.get(); }
    const std::filesystem::path& databasePath() const { return m_databasePath; }

private:
    std::filesystem::path m_dataDir;
    std::filesystem::path m_databasePath;
    bool m_inMemory;
    const Clock& m_clock;
    std::unique_ptr<Database> m_database;
    std::int64_t m_schemaVersion = 0;
    // Declared after the database so that it is destroyed first.
    std::unique_ptr<Repositories> m_repositories;
};

} // namespace halvern::database
