/*
 * Wraps SQLite's C API: Database owns a connection and prepares Statements, which own one compiled
 * statement, bind JSON values as parameters and read result rows back as JSON objects. execute,
 * select and selectOne each prepare, bind and step one statement, while executeScript runs raw SQL
 * text. Transactions nest through a depth counter on Database: the outermost scope is a BEGIN
 * IMMEDIATE transaction, inner ones are savepoints, and a scope neither committed nor rolled back
 * is rolled back when destroyed.
 */
#include "database/Database.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace halvern::database {

namespace {
// A connection that meets a lock waits up to five seconds before a call fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// A null handle means SQLite could not even allocate the connection, so there is no message to ask
// it for.
Error sqliteError(sqlite3* db, std::string_view what)
{
    std::string message(what);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : "out of memory";
    return Error::failed(std::move(message));
}
} // namespace

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db)
    , m_statement(other.m_statement)
{
    // The moved-from statement keeps no handle, so its destructor finalizes nothing; finalizing a
    // null handle is a no-op in SQLite.
    other.m_statement = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // Releases the statement this object held before taking over the other's.
        sqlite3_finalize(m_statement);
        m_db = other.m_db;
        m_statement = other.m_statement;
        other.m_statement = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_statement); }

// Parameter indices are 1-based as in SQLite; JSON objects, arrays and binary values are stored as
// their JSON text.
Result<void> Statement::bind(int index, const Json& value)
{
    int rc = SQLITE_OK;
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        rc = sqlite3_bind_null(m_statement, index);
        break;
    case Json::value_t::boolean:
        rc = sqlite3_bind_int(m_statement, index, value.get<bool>() ? 1 : 0);
        break;
    case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(m_statement, index, value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        rc = sqlite3_bind_int64(m_statement, index, static_cast<std::int64_t>(value.get<std::uint64_t>()));
        break;
    case Json::value_t::number_float:
        rc = sqlite3_bind_double(m_statement, index, value.get<double>());
        break;
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound value does not depend on the
        // Json staying alive.
        rc = sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case Json::value_t::object:
    case Json::value_t::array:
    case Json::value_t::binary: {
        // The dumped text is local to this block, which is why the copying SQLITE_TRANSIENT
        // binding is required here.
        auto text = dumpJson(value);
        rc = sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK)
        return sqliteError(m_db, "bind parameter " + std::to_string(index));
    return {};
}

Result<void> Statement::bindAll(const Params& params)
{
    // The count must match exactly: a statement with three placeholders needs exactly three
    // params, bound to indices 1, 2 and 3.
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(m_statement))
        return Error::failed("statement expects " + std::to_string(sqlite3_bind_parameter_count(m_statement))
            + " parameters, got " + std::to_string(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i)
        HALVERN_TRY(bind(static_cast<int>(i + 1), params[i]));
    return {};
}

void Statement::bindText(int index, std::string_view text)
{
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bindInt(int index, std::int64_t value) { sqlite3_bind_int64(m_statement, index, value); }
void Statement::bindNull(int index) { sqlite3_bind_null(m_statement, index); }

Result<bool> Statement::step()
{
    // True while rows remain, false once the statement has run to completion; every other code
    // becomes an error.
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return sqliteError(m_db, "statement failed");
}

void Statement::reset()
{
    // Bindings are cleared as well, so a reused statement needs all its parameters bound again.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int Statement::columnCount() const { return sqlite3_column_count(m_statement); }
const char* Statement::columnName(int index) const { return sqlite3_column_name(m_statement, index); }
bool Statement::isNull(int index) const { return sqlite3_column_type(m_statement, index) == SQLITE_NULL; }
std::int64_t Statement::columnInt(int index) const { return sqlite3_column_int64(m_statement, index); }
double Statement::columnDouble(int index) const { return sqlite3_column_double(m_statement, index); }

std::string_view Statement::columnText(int index) const
{
    // The view points into SQLite's buffer and stays valid only until the statement steps, resets
    // or is finalized; a NULL column gives an empty view.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    if (!text)
        return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, index))};
}

Json Statement::columnValue(int index) const
{
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return columnInt(index);
    case SQLITE_FLOAT:
        return columnDouble(index);
    case SQLITE_TEXT:
        return std::string(columnText(index));
    // A blob becomes a Json string holding its raw bytes.
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, index));
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, index)));
    }
    default:
        return nullptr;
    }
}

// Each column becomes a key named after it; when two columns share a name, the later one's value
// is kept.
Json Statement::row() const
{
    Json object = Json::object();
    int count = columnCount();
    for (int i = 0; i < count; ++i)
        object[columnName(i)] = columnValue(i);
    return object;
}

Result<std::unique_ptr<Database>> Database::openWith(const std::string& name, std::filesystem::path path, int flags)
{
    sqlite3* db = nullptr;
    // The handle SQLite hands back even on failure is closed before the error is returned, once
    // its message has been read.
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto error = sqliteError(db, "unable to open database file " + name);
        sqlite3_close(db);
        return error;
    }
    // Extended result codes make errors report the specific cause instead of only the primary
    // code.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<Database> database(new Database(db, std::move(path)));
    return database;
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path)
{
    // The file is created when missing; NOMUTEX relies on the connection being used from one
    // thread at a time.
    auto opened = openWith(path.string(), path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!opened)
        return opened;
    // WAL lets readers go on while the sync engine writes. Asking for it
    // also reads the file header, so a file that is not a database fails here.
    HALVERN_TRY((*opened)->select("PRAGMA journal_mode=WAL"));
    HALVERN_TRY((*opened)->execute("PRAGMA synchronous=NORMAL"));
    return opened;
}

Result<std::unique_ptr<Database>> Database::openInMemory()
{
    // Each opening gets its own empty database that disappears when the connection closes.
    return openWith(":memory:", ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX);
}

Database::~Database() { sqlite3_close_v2(m_db); }

std::string Database::lastError() const { return sqlite3_errmsg(m_db); }

Result<Statement> Database::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    // Only the first statement in `sql` is compiled; any text after it is not run.
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK)
        return sqliteError(m_db, "prepare failed");
    return Statement(m_db, statement);
}

Result<std::int64_t> Database::execute(std::string_view sql, const Params& params)
{
    auto statement = HALVERN_TRY(prepare(sql));
    HALVERN_TRY(statement.bindAll(params));
    // Rows produced by the statement are stepped through and discarded.
    while (HALVERN_TRY(statement.step())) {
    }
    // Counts the rows changed by the most recent insert, update or delete on this connection.
    return static_cast<std::int64_t>(sqlite3_changes64(m_db));
}

Result<std::vector<Json>> Database::select(std::string_view sql, const Params& params)
{
    auto statement = HALVERN_TRY(prepare(sql));
    HALVERN_TRY(statement.bindAll(params));
    std::vector<Json> rows;
    while (HALVERN_TRY(statement.step()))
        rows.push_back(statement.row());
    return rows;
}

Result<std::optional<Json>> Database::selectOne(std::string_view sql, const Params& params)
{
    // All matching rows are fetched; only the first is kept.
    auto rows = HALVERN_TRY(select(sql, params));
    if (rows.empty())
        return std::optional<Json>();
    return std::optional<Json>(std::move(rows.front()));
}

Result<void> Database::executeScript(std::string_view sql)
{
    std::string text(sql);
    char* message = nullptr;
    // Unlike prepare, sqlite3_exec runs every statement in the text, in order.
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // When SQLite gives no message, the generic text for the result code is used instead.
        std::string error = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return Error::failed(std::move(error));
    }
    return {};
}

// --- transaction scopes ---------------------------------------------------------

namespace database_detail {

// Each nesting level has its own name: three nested begin() calls use a transaction, then
// halvern_scope_2 and halvern_scope_3.
std::string savepointName(int level) { return "halvern_scope_" + std::to_string(level); }

Error transactionError(std::string message)
{
    return Error::failed(std::move(message)).withReason(reasons::kDatabaseTransaction);
}

} // namespace database_detail

using database_detail::savepointName;
using database_detail::transactionError;

Result<Database::Transaction> Database::begin()
{
    int level = m_transactionDepth + 1;
    if (level == 1) {
        // IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the
        // first write.
        HALVERN_TRY(executeScript("BEGIN IMMEDIATE"));
    } else {
        // SQLite ends a transaction by itself after some failures (a full
        // disk, running out of memory); a savepoint now would quietly start
        // a new one, and the outer scope's writes would already be gone.
        if (sqlite3_get_autocommit(m_db))
            return transactionError("the transaction was rolled back by the database; start the change again");
        HALVERN_TRY(executeScript("SAVEPOINT " + savepointName(level)));
    }
    // Only a successful BEGIN or SAVEPOINT raises the depth, so a failed begin() leaves the scopes
    // unchanged.
    m_transactionDepth = level;
    return Transaction(*this, level);
}

Result<void> Database::Transaction::checkInnermost(std::string_view action) const
{
    // Only the innermost open scope may end: its level must equal the database's current depth.
    if (!m_db || m_db->m_transactionDepth < m_level)
        return transactionError(fmt::format("cannot {} a transaction that has already ended", action));
    if (m_db->m_transactionDepth > m_level)
        return transactionError(fmt::format("cannot {} a transaction while a scope inside it is open", action));
    return {};
}

Result<void> Database::Transaction::commit()
{
    HALVERN_TRY(checkInnermost("commit"));
    Database& db = *m_db;
    // Autocommit on while a scope is open means SQLite has already rolled everything back, so
    // every scope is marked ended.
    if (sqlite3_get_autocommit(db.m_db)) {
        db.m_transactionDepth = 0;
        m_db = nullptr;
        return transactionError("the transaction was rolled back by the database; its changes were not saved");
    }
    if (m_level > 1) {
        // Releasing a savepoint merges its changes into the enclosing scope; they become durable
        // only when the outermost scope commits.
        HALVERN_TRY(db.executeScript("RELEASE " + savepointName(m_level)));
        db.m_transactionDepth = m_level - 1;
        m_db = nullptr;
        return {};
    }
    if (auto committed = db.executeScript("COMMIT"); !committed) {
        // A refused COMMIT (a deferred constraint, a busy file) leaves the
        // transaction open; it is rolled back when this scope ends, unless
        // the database has already done so.
        if (sqlite3_get_autocommit(db.m_db)) {
            db.m_transactionDepth = 0;
            m_db = nullptr;
        }
        return transactionError("the changes could not be saved: " + committed.error().message);
    }
    db.m_transactionDepth = 0;
    m_db = nullptr;
    return {};
}

Result<void> Database::Transaction::rollback()
{
    // Clearing m_db here too keeps the destructor from trying again.
    if (!m_db || m_db->m_transactionDepth < m_level) {
        m_db = nullptr;
        return transactionError("cannot roll back a transaction that has already ended");
    }
    Database& db = *m_db;
    // Ended before running any SQL, so a failing ROLLBACK still leaves this scope closed.
    m_db = nullptr;
    // Rolling back to this scope also discards every scope opened inside it.
    db.m_transactionDepth = m_level - 1;
    if (sqlite3_get_autocommit(db.m_db)) {
        db.m_transactionDepth = 0;
        return {}; // nothing is left to undo
    }
    if (m_level == 1)
        return db.executeScript("ROLLBACK");
    auto name = savepointName(m_level);
    // ROLLBACK TO undoes the changes but keeps the savepoint open; the RELEASE removes it.
    return db.executeScript("ROLLBACK TO " + name + "; RELEASE " + name);
}

Database::Transaction::~Transaction()
{
    // Any error from the rollback is dropped, since a destructor cannot report it.
    if (m_db)
        (void)rollback();
}

} // namespace halvern::database
