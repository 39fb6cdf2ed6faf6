#pragma once

#include "base/Error.h"
#include "base/Json.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace halvern::database {

// One value bound to a statement parameter. Values are always bound, never
// spliced into SQL text, so no text from outside can change what a statement does.
using Params = std::vector<Json>;

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // Binds parameters 1..n (JSON null, boolean as 0/1, integer, real, text;
    // objects and arrays are bound as their JSON text).
    Result<void> bindAll(const Params& params);
    Result<void> bind(int index, const Json& value);
    void bindText(int index, std::string_view text);
    void bindInt(int index, std::int64_t value);
    void bindNull(int index);

    // Steps once: true when a row is available, false when done.
    Result<bool> step();
    void reset();

    int columnCount() const;
    const char* columnName(int index) const;
    bool isNull(int index) const;
    std::int64_t columnInt(int index) const;
    double columnDouble(int index) const;
    std::string_view columnText(int index) const;
    Json columnValue(int index) const;
    // The current row as an object keyed by column name, in column order.
    Json row() const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

class Database {
public:
    // Opens (creating if needed) the file in WAL mode with a busy time-out.
    static Result<std::unique_ptr<Database>> open(const std::filesystem::path& path);
    // A private in-memory database, used by the host-less demo session and tests.
    static Result<std::unique_ptr<Database>> openInMemory();
    ~Database();

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    Result<Statement> prepare(std::string_view sql);
    // Runs one statement with bound parameters; returns the number of changed rows.
    Result<std::int64_t> execute(std::string_view sql, const Params& params = {});
    // Runs one query and returns every row as an object keyed by column name.
    Result<std::vector<Json>> select(std::string_view sql, const Params& params = {});
    Result<std::optional<Json>> selectOne(std::string_view sql, const Params& params = {});
    // Runs a script of several statements with no parameters (migrations only).
    Result<void> executeScript(std::string_view sql);

    // A transaction scope: everything written while it is open becomes
    // visible to other connections together when the outermost scope
    // commits, or not at all. The outermost scope is BEGIN IMMEDIATE (it
    // takes the write lock at once, so it never fails half-way for another
    // writer); a scope opened inside another is a SAVEPOINT, so rolling the
    // inner one back undoes only what was written inside it.
    //
    // Scopes close in the reverse order they were opened. One that is
    // destroyed without commit() rolls back. A failing COMMIT is reported and
    // leaves the transaction open, to be rolled back when the scope ends.
    class Transaction {
    public:
        Transaction(Transaction&& other) noexcept
            : m_db(std::exchange(other.m_db, nullptr))
            , m_level(other.m_level)
        {
        }
        Transaction& operator=(Transaction&&) = delete;
        ~Transaction();

        Result<void> commit();
        // Undoes what was written in this scope now, rather than when it ends.
        Result<void> rollback();
        // 1 for the outermost scope, 2 for one inside it, ...
        int level() const { return m_level; }

    private:
        friend class Database;
        Transaction(Database& db, int level) : m_db(&db), m_level(level) {}
        Result<void> checkInnermost(std::string_view action) const;
        Database* m_db; // null once committed or rolled back
        int m_level;
    };
    // Opens a scope: the outermost transaction, or a savepoint inside the
    // open one.
    Result<Transaction> begin();
    // How many scopes are open (0 outside a transaction).
    int transactionDepth() const { return m_transactionDepth; }

    std::string lastError() const;
    sqlite3* handle() { return m_db; }

private:
    Database(sqlite3* db, std::filesystem::path path) : m_db(db), m_path(std::move(path)) {}
    static Result<std::unique_ptr<Database>> openWith(const std::string& name, std::filesystem::path path, int flags);
    sqlite3* m_db;
    std::filesystem::path m_path;
    int m_transactionDepth = 0;
};

} // namespace halvern::database
