#include "database/Database.h"

#include <sqlite3.h>

namespace halvern::database {

namespace {
constexpr int kBusyTimeoutMs = 5000;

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
    other.m_statement = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_db = other.m_db;
        m_statement = other.m_statement;
        other.m_statement = nullptr;
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_statement); }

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
        rc = sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case Json::value_t::object:
    case Json::value_t::array:
    case Json::value_t::binary: {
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
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(m_statement))
        return Error::failed("statement expects " + std::to_string(sqlite3_bind_parameter_count(m_statement))
            + " parameters, got " + std::to_string(params.size()));
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto bound = bind(static_cast<int>(i + 1), params[i]); !bound)
            return bound;
    }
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
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return sqliteError(m_db, "statement failed");
}

void Statement::reset()
{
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
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, index));
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, index)));
    }
    default:
        return nullptr;
    }
}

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
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto error = sqliteError(db, "unable to open database file " + name);
        sqlite3_close(db);
        return error;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::unique_ptr<Database> database(new Database(db, std::move(path)));
    return database;
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path)
{
    auto opened = openWith(path.string(), path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!opened)
        return opened;
    // WAL lets readers go on while the sync engine writes. Asking for it
    // also reads the file header, so a file that is not a database fails here.
    auto mode = (*opened)->select("PRAGMA journal_mode=WAL");
    if (!mode)
        return mode.error();
    if (auto sync = (*opened)->execute("PRAGMA synchronous=NORMAL"); !sync)
        return sync.error();
    return opened;
}

Result<std::unique_ptr<Database>> Database::openInMemory()
{
    return openWith(":memory:", ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX);
}

Database::~Database() { sqlite3_close_v2(m_db); }

std::string Database::lastError() const { return sqlite3_errmsg(m_db); }

Result<Statement> Database::prepare(std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK)
        return sqliteError(m_db, "prepare failed");
    return Statement(m_db, statement);
}

Result<std::int64_t> Database::execute(std::string_view sql, const Params& params)
{
    auto statement = prepare(sql);
    if (!statement)
        return statement.error();
    if (auto bound = statement->bindAll(params); !bound)
        return bound.error();
    for (;;) {
        auto stepped = statement->step();
        if (!stepped)
            return stepped.error();
        if (!*stepped)
            break;
    }
    return static_cast<std::int64_t>(sqlite3_changes64(m_db));
}

Result<std::vector<Json>> Database::select(std::string_view sql, const Params& params)
{
    auto statement = prepare(sql);
    if (!statement)
        return statement.error();
    if (auto bound = statement->bindAll(params); !bound)
        return bound.error();
    std::vector<Json> rows;
    for (;;) {
        auto stepped = statement->step();
        if (!stepped)
            return stepped.error();
        if (!*stepped)
            break;
        rows.push_back(statement->row());
    }
    return rows;
}

Result<std::optional<Json>> Database::selectOne(std::string_view sql, const Params& params)
{
    auto rows = select(sql, params);
    if (!rows)
        return rows.error();
    if (rows->empty())
        return std::optional<Json>();
    return std::optional<Json>(std::move(rows->front()));
}

Result<void> Database::executeScript(std::string_view sql)
{
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string error = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return Error::failed(std::move(error));
    }
    return {};
}

Result<Database::Transaction> Database::begin()
{
    if (auto begun = executeScript("BEGIN IMMEDIATE"); !begun)
        return begun.error();
    return Transaction(*this);
}

Database::Transaction::~Transaction()
{
    if (m_db)
        (void)m_db->executeScript("ROLLBACK");
}

Result<void> Database::Transaction::commit()
{
    auto committed = m_db->executeScript("COMMIT");
    if (committed)
        m_db = nullptr;
    return committed;
}

} // namespace halvern::database
