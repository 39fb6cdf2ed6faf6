#pragma once

#include "TestSupport.h"
#include "base/Clock.h"
#include "database/Database.h"
#include "database/Repositories.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace halvern::test {

// A halvern.db migrated to the current schema with the data layer over it,
// as the application opens it: a file in a folder of its own, or the
// in-memory database of the demo session. Every write is stamped by `clock`,
// which stands still until the test moves it. A database that cannot be
// opened or migrated throws, which fails the test with the reason.
class MigratedDatabase {
public:
    explicit MigratedDatabase(Timestamp start = *Timestamp::parse("2026-03-02T09:15:00Z"),
        database::RepositoryKind kind = database::RepositoryKind::Sqlite);
    MigratedDatabase(const MigratedDatabase&) = delete;
    MigratedDatabase& operator=(const MigratedDatabase&) = delete;

    ManualClock clock;

    database::Repositories& repositories() { return *m_repositories; }
    database::Repositories* operator->() { return m_repositories.get(); }
    // The connection under the repositories, for writing what they never
    // would (a damaged row, a dropped table).
    database::Database& database() { return *m_database; }
    // The file; empty for the in-memory kind.
    std::filesystem::path path() const;

private:
    std::optional<TempDir> m_dir;
    database::Database* m_database = nullptr;
    std::unique_ptr<database::Repositories> m_repositories;
};

} // namespace halvern::test
