/*
 * Stores and reads the rows of sync_parked_operations. Each entry point first gets the database
 * through databaseOf, which fails when it is closed, then runs a parameterised statement. fromRow
 * maps a selected row back to a ParkedOperation. park writes a row with a fresh UUID and the
 * repositories' clock time. list pages newest first, using the last id of a page as a keyset
 * cursor.
 */
#include "sync/ParkedOperations.h"

#include "base/JsonText.h"
#include "base/Uuid.h"

namespace halvern::sync {

namespace {

Result<database::Database*> databaseOf(database::Repositories& repos)
{
    auto* db = repos.database();
    if (!db)
        return Error::failed("The local database is closed");
    return db;
}

// Anything other than text, including an SQL NULL read back as JSON null, becomes nothing.
std::optional<std::string> optionalColumn(const Json& row, const char* key)
{
    auto found = row.find(key);
    if (found == row.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

ParkedOperation fromRow(const Json& row)
{
    ParkedOperation parked;
    // A missing column gives an empty string rather than an error.
    parked.id = row.value("id", "");
    parked.operationId = optionalColumn(row, "operation_id");
    parked.entityType = optionalColumn(row, "entity_type");
    parked.entityId = optionalColumn(row, "entity_id");
    parked.raw = row.value("raw", "");
    parked.reason = row.value("reason", "");
    parked.parkedAt = row.value("parked_at", "");
    return parked;
}

Json orNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The insert in park binds ?1 to ?7 in this column order, so a reordering here must be matched
// there. fromRow reads by name and is unaffected.
constexpr const char* kColumns = "id, operation_id, entity_type, entity_id, raw, reason, parked_at";

} // namespace

Json ParkedOperation::toJson() const
{
    return Json {{"id", id}, {"operationId", orNull(operationId)}, {"entityType", orNull(entityType)},
        {"entityId", orNull(entityId)}, {"raw", raw}, {"reason", reason}, {"parkedAt", parkedAt}};
}

Result<ParkedOperation> ParkedOperations::park(database::Repositories& repos, const Json& raw, const std::string& reason)
{
    auto* db = HALVERN_TRY(databaseOf(repos));
    ParkedOperation parked;
    parked.id = uuidV4();
    // Pulled out of raw so the entry can be listed by operation and entity without parsing the
    // stored text.
    parked.operationId = optionalText(raw, "operation_id");
    parked.entityType = optionalText(raw, "entity_type");
    parked.entityId = optionalText(raw, "entity_id");
    parked.raw = dumpJson(raw);
    parked.reason = reason;
    parked.parkedAt = repos.clock().now().toString();
    HALVERN_TRY(db->execute(std::string("INSERT INTO sync_parked_operations (") + kColumns
            + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {parked.id, orNull(parked.operationId), orNull(parked.entityType), orNull(parked.entityId), parked.raw,
            parked.reason, parked.parkedAt}));
    return parked;
}

Result<database::Page<ParkedOperation>> ParkedOperations::list(
    database::Repositories& repos, std::int64_t limit, const std::optional<std::string>& cursor)
{
    auto* db = HALVERN_TRY(databaseOf(repos));
    // Accepts 1 to kMaxPage (500); the message repeats that bound as text.
    if (limit < 1 || limit > kMaxPage)
        return Error::invalidArgument("A page of parked operations holds 1 to 500 entries");
    std::vector<Json> rows;
    // One more than asked for tells whether another page follows.
    if (cursor) {
        // Resolves the cursor id to its parked_at. If that row was removed since the last page,
        // the caller must restart.
        auto after = HALVERN_TRY(db->selectOne("SELECT parked_at FROM sync_parked_operations WHERE id = ?1", {*cursor}));
        if (!after)
            return Error::invalidArgument("That page of parked operations no longer exists; start from the first");
        // The row-value comparison picks rows strictly after the cursor in descending order, with
        // id breaking ties on equal parked_at. For a cursor at (T, "b"), the row (T, "a") follows
        // and (T, "c") does not.
        rows = HALVERN_TRY(db->select(std::string("SELECT ") + kColumns
                + " FROM sync_parked_operations WHERE (parked_at, id) < (?1, ?2) ORDER BY parked_at DESC, id DESC LIMIT ?3",
            {(*after)["parked_at"], *cursor, limit + 1}));
    } else {
        rows = HALVERN_TRY(db->select(std::string("SELECT ") + kColumns
                + " FROM sync_parked_operations ORDER BY parked_at DESC, id DESC LIMIT ?1",
            {limit + 1}));
    }
    database::Page<ParkedOperation> page;
    for (const auto& row : rows) {
        // With limit 2 and three rows fetched, the first two are kept and the third sets
        // nextCursor to the second row's id. When two or fewer rows come back, nextCursor keeps
        // the Page's initial value.
        if (static_cast<std::int64_t>(page.items.size()) == limit) {
            page.nextCursor = page.items.back().id;
            break;
        }
        page.items.push_back(fromRow(row));
    }
    return page;
}

Result<std::int64_t> ParkedOperations::count(database::Repositories& repos)
{
    auto* db = HALVERN_TRY(databaseOf(repos));
    auto row = HALVERN_TRY(db->selectOne("SELECT COUNT(*) AS n FROM sync_parked_operations"));
    // COUNT(*) yields a row even on an empty table; the 0 covers a missing row.
    return row ? (*row)["n"].get<std::int64_t>() : 0;
}

Result<std::optional<ParkedOperation>> ParkedOperations::get(database::Repositories& repos, const std::string& id)
{
    auto* db = HALVERN_TRY(databaseOf(repos));
    auto row = HALVERN_TRY(db->selectOne(std::string("SELECT ") + kColumns + " FROM sync_parked_operations WHERE id = ?1", {id}));
    if (!row)
        return std::optional<ParkedOperation> {};
    return std::optional<ParkedOperation> {fromRow(*row)};
}

Result<bool> ParkedOperations::remove(database::Repositories& repos, const std::string& id)
{
    auto* db = HALVERN_TRY(databaseOf(repos));
    // True only when the delete reported at least one affected row, so an unknown id answers
    // false, not an error.
    return HALVERN_TRY(db->execute("DELETE FROM sync_parked_operations WHERE id = ?1", {id})) > 0;
}

} // namespace halvern::sync
