#include "support/MigratedDatabase.h"

#include "database/Migrations.h"

#include <stdexcept>

namespace halvern::test {

MigratedDatabase::MigratedDatabase(Timestamp start, database::RepositoryKind kind)
    : clock(start)
{
    using database::Database;
    if (kind == database::RepositoryKind::Sqlite)
        m_dir.emplace();
    auto opened = m_dir ? Database::open(path()) : Database::openInMemory();
    if (!opened)
        throw std::runtime_error("opening the test database: " + opened.error().message);
    auto db = std::move(opened.value());
    auto migrated = database::applyMigrations(*db, database::migrationsFor(database::kHalvernConnection), clock);
    if (!migrated)
        throw std::runtime_error("migrating the test database: " + migrated.error().message);
    m_database = db.get();
    m_repositories = std::make_unique<database::Repositories>(kind, std::move(db), clock);
}

std::filesystem::path MigratedDatabase::path() const
{
    return m_dir ? *m_dir / std::string(database::kHalvernDatabaseFile) : std::filesystem::path();

}

} // namespace halvern::test
