// Filters on data fields and the aggregates of module entities (count,
// countBy, sum), computed in SQL. The aggregates are checked against the
// records the same filter lists, added up here.

#include "TestSupport.h"

#include "database/Repositories.h"
#include "support/MigratedDatabase.h"
#include "support/RepositoryWriteKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>

using namespace halvern;
using namespace halvern::database;

// Named, not anonymous: the tests are compiled in unity batches.
namespace aggregates_test {

using halvern::test::valueOf;

// The write key that every upsertLocal in this file passes to the repository.
WriteKey key() { return halvern::test::RepositoryWriteKey::key(); }

// Each test gets its own migrated database. Records are written with put and read back with
// listed.
class Aggregates : public ::testing::Test {
protected:
    // Stores a record of `type` with the given data (and columns).
    ModuleEntity put(const std::string& id, Json data, std::string type = "INVOICE",
        std::optional<std::string> projectId = "prj-a", std::string classification = "STANDARD", bool archived = false,
        bool deleted = false)
    {
        // Fills every column with fixed values, deriving entityId and name from the id. Unless
        // told otherwise, a record is an INVOICE of prj-a, STANDARD, neither archived nor deleted.
        ModuleEntity e;
        e.id = id;
        e.entityType = std::move(type);
        e.entityId = "biz-" + id;
        e.organizationId = "org-example";
        e.projectId = std::move(projectId);
        e.name = "Record " + id;
        e.classification = std::move(classification);
        e.data = std::move(data);
        e.createdAt = "2026-01-01T00:00:00.000Z";
        e.archived = archived;
        e.deleted = deleted;
        // Returns the record as the repository stored it; the random test keeps these to add up
        // expected aggregates.
        return valueOf(db->entities.upsertLocal(key(), e));
    }

    std::vector<std::string> listed(const EntityFilter& filter)
    {
        // Reads every page of list, so the check does not depend on how results are paged.
        auto all = valueOf(readAllPages<ModuleEntity>(
            [&](const PageRequest& page) { return db->entities.list(filter, page); }, 7));
        std::vector<std::string> ids;
        for (const auto& record : all)
            ids.push_back(record.id);
        // Sorted so the result can be compared with sorted expectations regardless of list order.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    test::MigratedDatabase db;
};

// Builds a filter for one entity type with optional data-field conditions.
EntityFilter ofType(std::string type, std::vector<FieldCondition> fields = {})
{
    EntityFilter filter;
    filter.entityType = std::move(type);
    filter.fields = std::move(fields);
    return filter;
}

TEST_F(Aggregates, FieldConditionsMatchOnlyValuesOfTheGivenJsonType)
{
    // "state" is read through a bound path; "status" through the index of
    // migration 18. Both must select the same records.
    const std::pair<std::string, Json> values[] = {
        {"text", "5"},
        {"int", 5},
        {"real", 5.0},
        {"fraction", 7.5},
        {"yes", true},
        {"one", 1},
        {"date-a", "2026-03-01"},
        {"date-b", "2026-03-31T23:00:00Z"},
        {"date-c", "2026-04-01"},
        {"object", Json {{"nested", 5}}},
        {"null", nullptr},
    };
    // Every record holds the same value under both "state" and "status", so both fields must
    // select the same ids.
    for (const auto& [id, value] : values)
        put(id, Json {{"state", value}, {"status", value}, {"other", 1}});
    // Has neither field, so it must match no condition on them.
    put("absent", Json {{"other", 1}});

    using F = FieldCondition;
    struct Case {
        const char* name;
        // Conditions are built per field name, so one case runs against "state" and "status"
        // alike.
        std::vector<F> (*conditions)(const std::string& field);
        std::vector<std::string> expected;
    };
    // The number range [5, 8) picks 5, 5.0 and 7.5. It skips the text "5", the boolean true and
    // the number 1. Below "6" compares as text, so the dates starting with "2" match too.
    const Case cases[] = {
        {"text equality is not a number", [](const std::string& f) { return std::vector {F::equals(f, "5")}; },
            {"text"}},
        {"a number equals an integer or a real", [](const std::string& f) { return std::vector {F::equals(f, 5)}; },
            {"int", "real"}},
        {"true is not the number 1", [](const std::string& f) { return std::vector {F::equals(f, true)}; }, {"yes"}},
        {"the number 1 is not true", [](const std::string& f) { return std::vector {F::equals(f, 1)}; }, {"one"}},
        {"a number range skips texts", [](const std::string& f) { return std::vector {F::atLeast(f, 5), F::below(f, 8)}; },
            {"fraction", "int", "real"}},
        {"a date range compares ISO texts",
            [](const std::string& f) { return std::vector {F::atLeast(f, "2026-03-01"), F::below(f, "2026-04-01")}; },
            {"date-a", "date-b"}},
        {"a text range skips numbers", [](const std::string& f) { return std::vector {F::below(f, "6")}; },
            {"text", "date-a", "date-b", "date-c"}},
    };
    for (const auto& c : cases) {
        // Runs each case once per field and checks list and count against each other.
        for (const std::string field : {"state", "status"}) {
            SCOPED_TRACE(std::string(c.name) + " on " + field);
            auto filter = ofType("INVOICE", c.conditions(field));
            auto expected = c.expected;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(listed(filter), expected);
            EXPECT_EQ(valueOf(db->entities.count(filter)), static_cast<std::int64_t>(expected.size()));
        }
    }
    // Conditions on one field combine with conditions on another.
    auto both = ofType("INVOICE", {F::equals("other", 1), F::equals("state", 5)});
    // Every record has other = 1, and only "int" and "real" also have state = 5, so the count is
    // 2.
    EXPECT_EQ(valueOf(db->entities.count(both)), 2);
}

TEST_F(Aggregates, CountByGroupsDataFieldsAndColumnsInValueOrder)
{
    put("a", {{"status", "open"}, {"kind", "labour"}}, "INVOICE", "prj-a", "STANDARD");
    put("b", {{"status", "open"}, {"kind", 3}}, "INVOICE", "prj-b", "SENSITIVE");
    put("c", {{"status", "paid"}}, "INVOICE", std::nullopt, "STANDARD");
    put("d", {{"status", "open"}}, "RFI", "prj-a", "PUBLIC");

    // Record "d" is an RFI, so it is left out of every INVOICE grouping below.
    auto invoices = ofType("INVOICE");
    EXPECT_EQ(valueOf(db->entities.countBy(invoices, EntityKey::dataField("status"))),
        (std::vector<GroupCount> {{"open", 2}, {"paid", 1}}));
    // Without the field a record counts under null; numbers sort before texts.
    EXPECT_EQ(valueOf(db->entities.countBy(invoices, EntityKey::dataField("kind"))),
        (std::vector<GroupCount> {{nullptr, 1}, {3, 1}, {"labour", 1}}));
    // Record "c" has no project and counts under null, which sorts first.
    EXPECT_EQ(valueOf(db->entities.countBy(invoices, EntityKey::of(EntityKey::Column::ProjectId))),
        (std::vector<GroupCount> {{nullptr, 1}, {"prj-a", 1}, {"prj-b", 1}}));
    EXPECT_EQ(valueOf(db->entities.countBy(invoices, EntityKey::of(EntityKey::Column::Classification))),
        (std::vector<GroupCount> {{"SENSITIVE", 1}, {"STANDARD", 2}}));
    // An empty filter groups records of every type: three invoices and one RFI.
    EXPECT_EQ(valueOf(db->entities.countBy({}, EntityKey::of(EntityKey::Column::EntityType))),
        (std::vector<GroupCount> {{"INVOICE", 3}, {"RFI", 1}}));
}

// Random records and random filters: every aggregate equals what the records
// the same filter lists add up to, so the restrictions of a list (deleted,
// archived, types, classifications, project, data fields) hold for them too.
TEST_F(Aggregates, AgreeWithTheListedRecordsUnderEveryFilter)
{
    // A fixed seed makes every round reproducible when a check fails.
    std::mt19937 random(20260314);
    const char* types[] = {"INVOICE", "TIMESHEET", "RFI"};
    const char* levels[] = {"PUBLIC", "STANDARD", "SENSITIVE", "RESTRICTED"};
    const char* statuses[] = {"draft", "open", "paid"};
    std::map<std::string, ModuleEntity> stored;
    for (int i = 0; i < 160; ++i) {
        // Amounts fall between -50000 and 149999, and days between 2026-03-10 and 2026-03-29.
        Json data {{"status", statuses[random() % 3]}, {"amountCents", static_cast<std::int64_t>(random() % 200000) - 50000},
            {"day", "2026-03-" + std::to_string(10 + random() % 20)}};
        // Some records lose the amount or the status, which exercises the null group and sums over
        // missing fields.
        if (random() % 7 == 0)
            data.erase("amountCents");
        if (random() % 9 == 0)
            data.erase("status");
        auto id = "r" + std::to_string(i);
        // When random() % 4 is 0 the record has no project, which feeds the isNull project filter.
        auto project = random() % 4 ? std::optional<std::string>("prj-" + std::to_string(random() % 3)) : std::nullopt;
        const auto* type = types[random() % 3];
        const auto* level = levels[random() % 4];
        const bool archived = random() % 6 == 0;
        const bool deleted = random() % 8 == 0;
        // Keeps the stored record by id, so expected aggregates come from the data the database
        // holds.
        stored[id] = put(id, data, type, project, level, archived, deleted);
    }

    for (int round = 0; round < 60; ++round) {
        EntityFilter filter;
        filter.includeDeleted = random() % 3 == 0;
        filter.onlyDeleted = random() % 8 == 0;
        filter.includeArchived = random() % 3 == 0;
        if (random() % 2)
            filter.entityType = types[random() % 3];
        // A prefix of zero to two types; the empty list is one of the filters tried.
        if (random() % 3 == 0)
            filter.entityTypes = std::vector<std::string>(types, types + random() % 3);
        if (random() % 2) {
            // The reader's restriction: the levels this device may hold.
            filter.classifications = std::vector<std::string>(levels, levels + random() % 5);
        }
        if (random() % 3 == 0)
            filter.projectId = random() % 2 ? ColumnMatch::isNull() : ColumnMatch::equals("prj-1");
        if (random() % 3 == 0)
            filter.fields.push_back(FieldCondition::equals("status", statuses[random() % 3]));
        if (random() % 3 == 0)
            filter.fields.push_back(FieldCondition::atLeast("day", "2026-03-" + std::to_string(10 + random() % 20)));
        if (random() % 3 == 0)
            filter.fields.push_back(FieldCondition::below("amountCents", static_cast<std::int64_t>(random() % 100000)));
        SCOPED_TRACE("round " + std::to_string(round));

        // The listed ids are the reference that every aggregate must agree with.
        auto ids = listed(filter);
        std::map<Json, std::int64_t> byStatus;
        std::map<Json, std::int64_t> byProject;
        std::int64_t cents = 0;
        for (const auto& id : ids) {
            const auto& record = stored.at(id);
            // A missing status counts under null, matching how countBy groups an absent field.
            ++byStatus[record.data.value("status", Json(nullptr))];
            ++byProject[record.projectId ? Json(*record.projectId) : Json(nullptr)];
            // A missing amount adds nothing, matching sum's treatment of absent fields.
            cents += record.data.value("amountCents", std::int64_t {0});
        }
        // Converts a map into a list in the map's key order, the form countBy's answer is compared
        // against.
        auto groups = [](const std::map<Json, std::int64_t>& counts) {
            std::vector<GroupCount> list;
            for (const auto& [value, count] : counts)
                list.push_back({value, count});
            return list;
        };
        EXPECT_EQ(valueOf(db->entities.count(filter)), static_cast<std::int64_t>(ids.size()));
        EXPECT_EQ(valueOf(db->entities.countBy(filter, EntityKey::dataField("status"))), groups(byStatus));
        EXPECT_EQ(valueOf(db->entities.countBy(filter, EntityKey::of(EntityKey::Column::ProjectId))), groups(byProject));
        EXPECT_EQ(valueOf(db->entities.sum(filter, "amountCents")), cents);
    }
}

TEST_F(Aggregates, SumAddsWholeNumbersAndRefusesAnythingElse)
{
    struct Case {
        const char* name;
        Json value;
        std::optional<std::int64_t> sum; // none: refused
    };
    const Case cases[] = {
        {"integer", 1250, 1250 + 100},
        {"real without a fraction", 1250.0, 1250 + 100},
        {"negative", -300, -300 + 100},
        {"null adds nothing", nullptr, 100},
        {"fraction", 12.5, std::nullopt},
        {"text", "1250", std::nullopt},
        {"boolean", true, std::nullopt},
        {"object", Json {{"cents", 5}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database per case, so records from earlier cases do not add into this total.
        test::MigratedDatabase fresh;
        auto store = [&](const std::string& id, Json data) {
            ModuleEntity e;
            e.id = id;
            e.entityType = "INVOICE";
            e.entityId = id;
            e.organizationId = "org-example";
            e.name = id;
            e.data = std::move(data);
            e.createdAt = "2026-01-01T00:00:00.000Z";
            valueOf(fresh->entities.upsertLocal(key(), e));
        };
        store("plain", {{"amountCents", 100}});
        store("absent", Json::object());
        // With "plain" contributing 100 and "absent" nothing, an accepted value v yields v + 100;
        // null yields 100.
        store("case", {{"amountCents", c.value}});
        auto total = fresh->entities.sum(ofType("INVOICE"), "amountCents");
        if (c.sum) {
            ASSERT_TRUE(total.ok()) << total.error().message;
            EXPECT_EQ(*total, *c.sum);
        } else {
            ASSERT_FALSE(total.ok());
            EXPECT_EQ(total.error().code, ErrorCode::InvalidArgument);
            EXPECT_NE(total.error().message.find("amountCents"), std::string::npos) << total.error().message;
            // The message names the field and counts the offending records, here only "case".
            EXPECT_NE(total.error().message.find("1 record"), std::string::npos) << total.error().message;
        }
    }
    // A total beyond 64 bits fails rather than wrapping.
    put("big-1", {{"amountCents", std::numeric_limits<std::int64_t>::max()}});
    put("big-2", {{"amountCents", 1}});
    EXPECT_FALSE(db->entities.sum(ofType("INVOICE"), "amountCents").ok());
}

TEST_F(Aggregates, FieldNamesArePlainNamesAndNeverSql)
{
    put("a", {{"status", "open"}, {"x", 1}});
    // Refused: empty, a leading digit, dots, dashes, path or quote syntax, spaces, brackets,
    // non-ASCII bytes, and 65 characters.
    const std::string refused[] = {"", "1st", "a.b", "a-b", "$.status", "status'--", "a b", "status[0]",
        "\xC3\xA4rger", std::string(65, 'f')};
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isDataFieldName(name));
        auto filter = ofType("INVOICE", {FieldCondition::equals(name, "open")});
        // Maps a Result to its error code, or to nothing on success, so each query's refusal can
        // be compared directly.
        auto codeOf = [](const auto& result) { return result.ok() ? std::nullopt : std::optional(result.error().code); };
        EXPECT_EQ(codeOf(db->entities.count(filter)), ErrorCode::InvalidArgument);
        EXPECT_EQ(codeOf(db->entities.list(filter)), ErrorCode::InvalidArgument);
        EXPECT_EQ(codeOf(db->entities.countBy(ofType("INVOICE"), EntityKey::dataField(name))), ErrorCode::InvalidArgument);
        EXPECT_EQ(codeOf(db->entities.sum(ofType("INVOICE"), name)), ErrorCode::InvalidArgument);
        // Parsing a filter from JSON refuses the same names.
        EXPECT_FALSE(EntityFilter::fromJson(Json {{"fields", {{name, "open"}}}}).ok());
    }
    // Accepted: an underscore, one letter, digits after the first character, and exactly 64
    // characters.
    for (const std::string& name : {std::string("_"), std::string("x"), std::string("amount_2"), std::string(64, 'f')}) {
        EXPECT_TRUE(isDataFieldName(name)) << name;
        EXPECT_TRUE(db->entities.count(ofType("INVOICE", {FieldCondition::equals(name, 1)})).ok()) << name;
    }
    // Values are bound: a value that looks like SQL is only a value.
    EXPECT_EQ(valueOf(db->entities.count(ofType("INVOICE", {FieldCondition::equals("status", "open' OR '1'='1")}))), 0);
}

TEST_F(Aggregates, FiltersReadTheirFieldsFromJson)
{
    put("a", {{"status", "open"}, {"amountCents", 500}, {"due", "2026-03-05"}, {"billable", true}});
    put("b", {{"status", "open"}, {"amountCents", 900}, {"due", "2026-04-05"}, {"billable", false}});
    put("c", {{"status", "paid"}, {"amountCents", 700}, {"due", "2026-03-20"}, {"billable", true}});

    struct Case {
        Json json;
        std::vector<std::string> expected;
    };
    // A field maps to a value for equality, or to an object of ">=" and "<" bounds. The amount
    // range [600, 900) keeps only "c" (700), and a due date below "2026-04-01" keeps "a" and "c".
    const Case cases[] = {
        // Without fields a filter reads as it always has.
        {{{"entityType", "INVOICE"}}, {"a", "b", "c"}},
        {{{"entityType", "INVOICE"}, {"fields", nullptr}}, {"a", "b", "c"}},
        {{{"entityType", "INVOICE"}, {"fields", {{"status", "open"}}}}, {"a", "b"}},
        {{{"entityType", "INVOICE"}, {"fields", {{"billable", true}, {"status", "open"}}}}, {"a"}},
        {{{"entityType", "INVOICE"}, {"fields", {{"amountCents", {{">=", 600}, {"<", 900}}}}}}, {"c"}},
        {{{"entityType", "INVOICE"}, {"fields", {{"due", {{"<", "2026-04-01"}}}}}}, {"a", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(dumpJson(c.json));
        auto filter = EntityFilter::fromJson(c.json);
        ASSERT_TRUE(filter.ok()) << filter.error().message;
        EXPECT_EQ(listed(*filter), c.expected);
    }
    // Refused: fields that are not an object, a null, an array or an empty object as a value, the
    // ">" operator, and a boolean bound.
    const Json refused[] = {
        {{"fields", "status"}},
        {{"fields", {{"status", nullptr}}}},
        {{"fields", {{"status", Json::array({"open"})}}}},
        {{"fields", {{"status", Json::object()}}}},
        {{"fields", {{"amountCents", {{">", 5}}}}}},
        {{"fields", {{"amountCents", {{">=", true}}}}}},
    };
    for (const auto& json : refused) {
        auto filter = EntityFilter::fromJson(json);
        // A refused filter reports InvalidArgument, and the JSON is printed if it was accepted.
        ASSERT_FALSE(filter.ok()) << dumpJson(json);
        EXPECT_EQ(filter.error().code, ErrorCode::InvalidArgument);
    }
}

} // namespace aggregates_test
