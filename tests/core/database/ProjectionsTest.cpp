// Projections kept in step with module entity writes: the timesheet hours
// projection, the registry's transaction rule, rebuilds and the migration
// that fills the table from the records already stored.

#include "TestSupport.h"

#include "database/Migrations.h"
#include "database/Projections.h"
#include "database/Repositories.h"
#include "support/MigratedDatabase.h"
#include "support/RepositoryWriteKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace halvern;
using namespace halvern::database;

// Named, not anonymous: the tests are compiled in unity batches.
namespace projections_test {

using halvern::test::valueOf;

// Turns a failed Result<void> into an exception that carries the error's message. A setup step
// that fails then ends the test with that message instead of being ignored.
void succeeds(const Result<void>& result)
{
    if (!result.ok())
        throw std::runtime_error(result.error().message);
}

// Every repository write below takes a WriteKey, and the test support helper supplies it.
WriteKey key() { return halvern::test::RepositoryWriteKey::key(); }

// Builds a TIMESHEET record whose row id is "row-" plus the entity id, with a fixed organisation,
// name and creation stamp. The project and the creator default to "prj-a" and "usr-kira", and
// either may be passed as nullopt to leave it absent. The creator is what the projection stores as
// the worker, as the expected rows in the first test show.
ModuleEntity timesheet(const std::string& id, Json data, std::optional<std::string> projectId = "prj-a",
    std::optional<std::string> worker = "usr-kira")
{
    ModuleEntity e;
    e.id = "row-" + id;
    e.entityType = "TIMESHEET";
    e.entityId = id;
    e.organizationId = "org-example";
    e.projectId = std::move(projectId);
    e.name = "Timesheet " + id;
    e.data = std::move(data);
    e.createdAt = "2026-03-02T07:00:00.000Z";
    e.createdBy = std::move(worker);
    return e;
}

// Every row of timesheet_hours, by entity id.
std::vector<Json> table(Database& db)
{
    // Ordering by entity_id makes two snapshots comparable row for row, whatever order the rows
    // were inserted or rebuilt in. The rebuild and migration tests rely on this when they compare
    // whole tables.
    return valueOf(db.select("SELECT entity_id, project_id, worker_user_id, work_date, minutes, clocked_in "
                             "FROM timesheet_hours ORDER BY entity_id"));
}

// Each case is checked twice: against the row spelled out by hand, and against
// TimesheetHoursRow::of on the stored record. Together these show that the table and the in-code
// computation agree.
TEST(TimesheetHoursProjection, ARowFollowsEachWriteOfATimesheet)
{
    struct Case {
        const char* name;
        Json data;
        std::optional<std::string> date;
        std::int64_t minutes;
        bool clockedIn;
    };
    // Worked values: 7.75 hours give 7.75 × 60 = 465 minutes, and 1.0125 hours give 60.75, stored
    // as 61. An explicit minutes field of 95 is kept over 8 hours. An ISO start time supplies its
    // calendar date, while the bare clock time "06:30" supplies none. Hours given as text count as
    // 0 minutes, clockedIn given as "yes" counts as not clocked in, and data that is an array
    // yields no date and 0 minutes.
    const Case cases[] = {
        {"hours and a date", {{"date", "2026-03-02"}, {"totalHours", 7.75}}, "2026-03-02", 465, false},
        {"minutes win over hours", {{"date", "2026-03-02"}, {"minutes", 95}, {"totalHours", 8}}, "2026-03-02", 95, false},
        {"hours round to the minute", {{"date", "2026-03-02"}, {"totalHours", 1.0125}}, "2026-03-02", 61, false},
        {"the start time's date", {{"startTime", "2026-03-03T06:30:00.000Z"}, {"clockedIn", true}}, "2026-03-03", 0, true},
        {"a clock time is no date", {{"startTime", "06:30"}, {"totalHours", 8}}, std::nullopt, 480, false},
        {"hours as text count as none", {{"date", "2026-03-02"}, {"totalHours", "8"}}, "2026-03-02", 0, false},
        {"clockedIn must be true itself", {{"date", "2026-03-02"}, {"clockedIn", "yes"}}, "2026-03-02", 0, false},
        {"data that is no object", Json::array(), std::nullopt, 0, false},
    };
    test::MigratedDatabase db;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the entity id, so each case writes its own record and the
        // lookup by c.name finds that row.
        auto stored = valueOf(db->entities.upsertLocal(key(), timesheet(c.name, c.data)));
        auto row = valueOf(db->entities.timesheetHours().row(c.name));
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(*row, (TimesheetHoursRow {c.name, "prj-a", "usr-kira", c.date, c.minutes, c.clockedIn}));
        EXPECT_EQ(row, TimesheetHoursRow::of(stored));
    }

    // An edit, a pulled change, an archive and a delete.
    auto sheet = timesheet("ts-1", {{"date", "2026-03-02"}, {"totalHours", 8}});
    // The first write uses 8 hours and the second 6.5 hours. The second local write replaces the
    // row: 6.5 × 60 = 390 minutes.
    valueOf(db->entities.upsertLocal(key(), sheet));
    sheet.data["totalHours"] = 6.5;
    valueOf(db->entities.upsertLocal(key(), sheet));
    EXPECT_EQ(valueOf(db->entities.timesheetHours().row("ts-1"))->minutes, 390);
    sheet.data["totalHours"] = 4;
    sheet.projectId = "prj-b";
    // The sync path updates the row too. Both the 4 hours and the move to prj-b are projected, and
    // the check after the archive reads the 240 minutes from this write.
    valueOf(db->entities.upsertFromSync(key(), sheet));
    EXPECT_EQ(valueOf(db->entities.timesheetHours().row("ts-1"))->projectId, "prj-b");
    // An archived record keeps its row with the same minutes; only the delete below removes it.
    sheet.archived = true;
    valueOf(db->entities.upsertLocal(key(), sheet));
    EXPECT_EQ(valueOf(db->entities.timesheetHours().row("ts-1"))->minutes, 240);
    // A deleted record has its row removed, even when the delete arrives through the sync path.
    sheet.deleted = true;
    valueOf(db->entities.upsertFromSync(key(), sheet));
    EXPECT_FALSE(valueOf(db->entities.timesheetHours().row("ts-1")).has_value());
    // Other record types leave the table alone.
    auto rfi = timesheet("rfi-1", {{"date", "2026-03-02"}, {"totalHours", 8}});
    // Same data as the timesheets above, but a record of type RFI gets no row.
    rfi.entityType = "RFI";
    valueOf(db->entities.upsertLocal(key(), rfi));
    EXPECT_FALSE(valueOf(db->entities.timesheetHours().row("rfi-1")).has_value());
}

// usr-kira has two clocked-in sheets. The answer is new-open, the one written later and dated
// later; the closed sheet is dated later still but is passed over. minutesBy sums prj-a minutes
// with both ends of the range included. Days 02 to 08 take closed (480), first-day (60) and
// last-day (30), total 570. That leaves out the sheet dated the day after the range and the prj-b
// sheet, and clocked-in sheets add 0. Narrowing the range to days 03 to 07 leaves only the 480. A
// project with no sheets gives 0, not an error.
TEST(TimesheetHoursProjection, AnswersOpenTimesheetsAndMinutesByProject)
{
    test::MigratedDatabase db;
    auto put = [&](const std::string& id, Json data, std::string project, std::string worker) {
        valueOf(db->entities.upsertLocal(key(), timesheet(id, std::move(data), project, worker)));
    };
    put("old-open", {{"date", "2026-03-01"}, {"clockedIn", true}}, "prj-a", "usr-kira");
    put("new-open", {{"date", "2026-03-04"}, {"clockedIn", true}}, "prj-a", "usr-kira");
    put("closed", {{"date", "2026-03-05"}, {"clockedIn", false}, {"totalHours", 8}}, "prj-a", "usr-kira");
    put("ben-open", {{"date", "2026-03-06"}, {"clockedIn", true}}, "prj-a", "usr-ben");
    put("first-day", {{"date", "2026-03-02"}, {"minutes", 60}}, "prj-a", "usr-ben");
    put("last-day", {{"date", "2026-03-08"}, {"minutes", 30}}, "prj-a", "usr-ben");
    put("after", {{"date", "2026-03-09"}, {"minutes", 1000}}, "prj-a", "usr-ben");
    put("other-project", {{"date", "2026-03-03"}, {"minutes", 1000}}, "prj-b", "usr-ben");

    auto hours = db->entities.timesheetHours();
    auto open = valueOf(hours.openTimesheetOf("usr-kira"));
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->entityId, "new-open");
    EXPECT_EQ(valueOf(hours.openTimesheetOf("usr-ben"))->entityId, "ben-open");
    EXPECT_FALSE(valueOf(hours.openTimesheetOf("usr-nobody")).has_value());
    // Both ends of the range are included.
    EXPECT_EQ(valueOf(hours.minutesBy("prj-a", "2026-03-02", "2026-03-08")), 8 * 60 + 60 + 30);
    EXPECT_EQ(valueOf(hours.minutesBy("prj-a", "2026-03-03", "2026-03-07")), 8 * 60);
    EXPECT_EQ(valueOf(hours.minutesBy("prj-c", "2026-01-01", "2026-12-31")), 0);
}

// A projection of RFIs that fails on demand, writing into a table of its own.
Projection failingRfiProjection(const bool& fail)
{
    // apply captures fail by reference, so flipping the caller's bool after registration changes
    // what apply does. That bool must outlive every registry holding the projection. apply inserts
    // its probe row before deciding to fail, so a refused write leaves no probe row only if the
    // whole write is undone.
    Projection projection;
    projection.name = "rfi_probe";
    projection.entityType = "RFI";
    projection.table = "rfi_probe";
    projection.apply = [&fail](Database& db, const ModuleEntity& entity) -> Result<void> {
        HALVERN_TRY(db.execute("INSERT OR REPLACE INTO rfi_probe (entity_id) VALUES (?1)", {entity.entityId}));
        if (fail)
            return Error::failed("the probe refuses");
        return {};
    };
    return projection;
}

// Runs once with the write on its own and once inside a transaction the caller opened. In both
// runs a failing projection makes upsertLocal fail with a message naming the projection, and
// neither the record nor the probe row is kept. In the second run this holds even though the
// caller goes on to commit. So the failed write is undone inside the caller's transaction, not by
// a rollback of it.
TEST(Projections, TheRecordAndItsProjectionAreWrittenTogetherOrNotAtAll)
{
    for (const bool outerTransaction : {false, true}) {
        SCOPED_TRACE(outerTransaction ? "inside the caller's transaction" : "on its own");
        test::MigratedDatabase db;
        // The probe projection has no migration, so its table is created by hand before the
        // projection is registered.
        valueOf(db.database().execute("CREATE TABLE rfi_probe (entity_id TEXT PRIMARY KEY)"));
        bool fail = true;
        succeeds(db->entities.projections().add(failingRfiProjection(fail)));
        auto rfi = timesheet("rfi-1", Json::object());
        rfi.entityType = "RFI";

        // Held in an optional so that the transaction exists only in the outer run and lives until
        // the commit below.
        std::optional<Database::Transaction> outer;
        if (outerTransaction)
            outer.emplace(valueOf(db->transaction()));
        auto refused = db->entities.upsertLocal(key(), rfi);
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().message.find("rfi_probe"), std::string::npos) << refused.error().message;
        if (outer)
            succeeds(outer->commit());
        EXPECT_FALSE(valueOf(db->entities.get("RFI", EntityId("rfi-1"))).has_value());
        EXPECT_TRUE(valueOf(db.database().select("SELECT * FROM rfi_probe")).empty());

        // With the probe passing, the sync path stores the record and exactly one probe row.
        fail = false;
        valueOf(db->entities.upsertFromSync(key(), rfi));
        EXPECT_TRUE(valueOf(db->entities.get("RFI", EntityId("rfi-1"))).has_value());
        EXPECT_EQ(valueOf(db.database().select("SELECT * FROM rfi_probe")).size(), 1u);
    }

    // A record write that fails leaves no projection row.
    test::MigratedDatabase db;
    auto sheet = timesheet("ts-1", {{"date", "2026-03-02"}, {"totalHours", 8}});
    // This classification makes upsertLocal fail. The table must then still be empty, so the
    // projection row is tied to the record write succeeding.
    sheet.classification = "TOP_SECRET";
    EXPECT_FALSE(db->entities.upsertLocal(key(), sheet).ok());
    EXPECT_TRUE(table(db.database()).empty());
}

// Each MigratedDatabase has its own registry. Adding the probe to the first leaves the second with
// only the built-in timesheet_hours, and names() lists projections in registration order. add
// refuses a name already present, a table name that is not a plain identifier, and a projection
// with no apply.
TEST(Projections, EachDataLayerHasItsOwnRegistry)
{
    test::MigratedDatabase first;
    test::MigratedDatabase second;
    bool fail = false;
    valueOf(first.database().execute("CREATE TABLE rfi_probe (entity_id TEXT PRIMARY KEY)"));
    succeeds(first->entities.projections().add(failingRfiProjection(fail)));
    EXPECT_EQ(first->entities.projections().names(), (std::vector<std::string> {"timesheet_hours", "rfi_probe"}));
    EXPECT_EQ(second->entities.projections().names(), (std::vector<std::string> {"timesheet_hours"}));

    // Returns an empty string when add succeeds, so a search for the expected refusal text fails
    // on an unexpected success.
    auto refusedOf = [&](Projection projection) {
        auto added = first->entities.projections().add(std::move(projection));
        return added.ok() ? std::string() : added.error().message;
    };
    auto again = failingRfiProjection(fail);
    EXPECT_NE(refusedOf(again).find("already registered"), std::string::npos);
    auto badTable = failingRfiProjection(fail);
    // A fresh name, so the refusal can only come from the table name and not from the duplicate
    // check.
    badTable.name = "other";
    badTable.table = "rfi_probe; DROP TABLE module_entities";
    EXPECT_NE(refusedOf(badTable).find("plain table name"), std::string::npos);
    auto noApply = failingRfiProjection(fail);
    noApply.name = "third";
    noApply.apply = nullptr;
    EXPECT_FALSE(refusedOf(noApply).empty());
}

// Random timesheets written one by one; a rebuild from the records gives the
// table the writes left, however the table was damaged in between.
TEST(Projections, ARebuildRecomputesTheTableFromTheRecords)
{
    // The fixed seed makes the run repeatable. Dates fall on days 10 to 29 of one month and hours
    // range from 0 to 11.99. About one sheet in five is clocked in, one in four has explicit
    // minutes and one in five has no project; one in six is archived and one in seven deleted.
    // Deleted sheets get no row, so the check asks only for more than 80 rows from 120 writes. The
    // arguments to timesheet draw from the generator in an unspecified order. That is harmless,
    // because the table is only compared with itself.
    test::MigratedDatabase db;
    std::mt19937 random(314159);
    for (int i = 0; i < 120; ++i) {
        Json data {{"date", "2026-03-" + std::to_string(10 + random() % 20)},
            {"totalHours", static_cast<double>(random() % 1200) / 100.0}, {"clockedIn", random() % 5 == 0}};
        if (random() % 4 == 0)
            data["minutes"] = static_cast<int>(random() % 600);
        auto sheet = timesheet("ts-" + std::to_string(i), data,
            random() % 5 ? std::optional<std::string>("prj-" + std::to_string(random() % 3)) : std::nullopt,
            "usr-" + std::to_string(random() % 4));
        sheet.archived = random() % 6 == 0;
        sheet.deleted = random() % 7 == 0;
        valueOf(db->entities.upsertLocal(key(), sheet));
    }
    const auto written = table(db.database());
    ASSERT_GT(written.size(), 80u);

    // Three kinds of damage: rows removed at every third rowid, each remaining minutes value off
    // by one, and a row for an entity that does not exist. The named rebuild must undo all three,
    // including dropping the orphan row. The unnamed rebuild then refills a table that was
    // emptied.
    valueOf(db.database().execute("DELETE FROM timesheet_hours WHERE rowid % 3 = 0"));
    valueOf(db.database().execute("UPDATE timesheet_hours SET minutes = minutes + 1"));
    valueOf(db.database().execute(
        "INSERT INTO timesheet_hours (entity_id, minutes) VALUES ('not-a-record', 999)"));
    succeeds(db->entities.rebuildProjections("timesheet_hours"));
    EXPECT_EQ(table(db.database()), written);
    valueOf(db.database().execute("DELETE FROM timesheet_hours"));
    succeeds(db->entities.rebuildProjections());
    EXPECT_EQ(table(db.database()), written);

    // An unknown projection name is refused as InvalidArgument rather than ignored.
    auto unknown = db->entities.rebuildProjections("no_such_projection");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, ErrorCode::InvalidArgument);
}

// A database that held timesheets before the projection existed: the
// migration fills the table with the rows the code computes.
TEST(Projections, TheMigrationFillsTheTableAsTheCodeWould)
{
    // Applies every migration before the one described as "timesheet_hours_projection", so the
    // stored timesheets below exist before the table does. The remaining migrations are applied
    // afterwards, and they run the fill.
    test::TempDir dir;
    auto db = valueOf(Database::open(dir / "halvern.db"));
    const ManualClock clock(*Timestamp::parse("2026-03-02T09:15:00Z"));
    auto migrations = halvernMigrations();
    auto before = std::find_if(migrations.begin(), migrations.end(), [](const Migration& m) { return m.description == "timesheet_hours_projection"; });
    ASSERT_NE(before, migrations.end());
    valueOf(applyMigrations(*db, migrations.first(static_cast<std::size_t>(before - migrations.begin())), clock));

    // The data column as stored: an empty one reads as an empty object; the
    // last two are damage the data layer cannot read, and get no row.
    const std::string datas[] = {
        R"({"date":"2026-03-02","totalHours":7.75})",
        R"({"date":"2026-03-02","minutes":95.4,"totalHours":8})",
        R"({"date":"2026-03-02","totalHours":1.0125})",
        R"({"date":"2026-03-02","totalHours":-0.5})",
        R"({"startTime":"2026-03-03T06:30:00.000Z","clockedIn":true})",
        R"({"startTime":"06:30","totalHours":8,"clockedIn":false})",
        R"({"date":"2/3/2026","totalHours":"8","clockedIn":"yes"})",
        R"({"date":20260302,"minutes":null})",
        "{}",
        "",
        "[]",
        "[1",
    };
    // Each data text is inserted twice, once undeleted and once deleted. Raw SQL is used so the
    // column holds exactly that text. Row n has project prj-a when n is odd, has a creator unless
    // n is a multiple of 3, and is archived when n is a multiple of 4. This varies nulls and flags
    // across the same data.
    int i = 0;
    for (const auto& data : datas) {
        for (const bool deleted : {false, true}) {
            const int n = i++;
            valueOf(db->execute("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, "
                                "name, data, created_at, updated_at, created_by, archived, deleted) "
                                "VALUES (?1, 'TIMESHEET', ?2, 'org-example', ?3, 'Timesheet', ?4, 't', 't', ?5, ?6, ?7)",
                {"row-" + std::to_string(n), "ts-" + std::to_string(n), n % 2 ? Json("prj-a") : Json(nullptr), data,
                    n % 3 ? Json("usr-kira") : Json(nullptr), n % 4 == 0, deleted}));
        }
    }
    // The 12 data texts give 12 undeleted rows. The deleted copies get no row, and neither do the
    // two unreadable texts, leaving 10.
    valueOf(applyMigrations(*db, migrations, clock));
    const auto migrated = table(*db);
    EXPECT_EQ(migrated.size(), std::size(datas) - 2);

    // A rebuild through the repository code over the migrated file must reproduce the migration's
    // table exactly. So the SQL fill and the code agree on every value above, including negative
    // hours, fractional minutes and a numeric date.
    Repositories repos(RepositoryKind::Sqlite, *db, clock, [] {});
    succeeds(repos.entities.rebuildProjections("timesheet_hours"));
    EXPECT_EQ(table(*db), migrated);
}

} // namespace projections_test
