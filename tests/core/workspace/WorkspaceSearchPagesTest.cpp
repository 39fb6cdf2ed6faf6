// The record search's pages against the answer worked out by hand: the
// search walks its index newest change first and stops early, and must give
// exactly the rows, order and pages a plain scan gives, whatever the filter,
// the share of matching records or the order records were written in.

#include "WorkspaceFixture.h"

#include "support/RepositoryWriteKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>

using namespace halvern;
using namespace halvern::workspace;
using test::WorkspaceFixture;

namespace workspace_search_pages_test {

// One record as the fixture writes it and as the hand-worked answer sees it: values become the
// data's "lines" array, and an empty project stands for a null project_id.
struct Row {
    std::string id;
    std::string type;
    std::optional<std::string> project;
    std::string classification;
    bool archived = false;
    bool deleted = false;
    std::string updatedAt;
    std::string name;
    std::vector<std::string> values;
};

// Folds ASCII letters only, through std::tolower on unsigned char, and leaves the bytes of
// multi-byte characters as they are, so the expected answer for "ç" relies on the lower-case ç
// already present in the row text.
std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds a zero-padded timestamp from a count of seconds, using 28-day months, so text order
// equals numeric order. Every stamp in this file is under 20,800 seconds (at most 2600 * 7 +
// 2599), so month and day never change and only the time of day differs; for example, 7000 gives
// 01:56:40.
std::string stamp(int second)
{
    char text[40];
    std::snprintf(text, sizeof text, "2026-%02d-%02dT%02d:%02d:%02d.000Z", 1 + second / (86400 * 28), 1 + second / 86400 % 28,
        second / 3600 % 24, second / 60 % 60, second % 60);
    return text;
}

// Rows of several types, projects, classifications and states, written in
// an order unlike their change times (as records pulled from the platform
// arrive), some written again later, with a word in about 30 % of them, a
// rare one, and short texts to find.
struct SearchPagesFixture : WorkspaceFixture {
    std::vector<Row> rows;

    // The fixed seed 5 makes every run write the same rows. Seconds start as multiples of 7 for
    // the 2600 rows; in about a third of the 50-row steps the next 400 slots are shuffled, so the
    // windows overlap and ids stop following change time.
    SearchPagesFixture()
    {
        static const char* types[] = {"NOTE", "RFI", "DEFECT", "TASK"};
        static const char* words[] = {"slab", "kerb", "crane", "glazing", "render", "paving", "stair", "joist"};
        static const char* levels[] = {"STANDARD", "STANDARD", "PUBLIC", "SENSITIVE"};
        std::mt19937 random(5);
        const int count = 2600;
        std::vector<int> seconds(count);
        for (int i = 0; i < count; ++i)
            seconds[i] = i * 7;
        // Mostly in time order, with stretches written out of order.
        for (int i = 0; i < count; i += 50) {
            if (random() % 3 == 0)
                std::shuffle(seconds.begin() + i, seconds.begin() + std::min(count, i + 400), random);
        }
        for (int i = 0; i < count; ++i) {
            Row row;
            row.id = "row-" + std::to_string(1000 + i);
            row.type = types[random() % 4];
            // Four rows in five get one of six projects; the rest have no project.
            if (random() % 5)
                row.project = "prj-" + std::to_string(random() % 6);
            row.classification = levels[random() % 4];
            // About one row in 17 is archived and one in 23 is deleted; the later rewrite never
            // changes these flags.
            row.archived = random() % 17 == 0;
            row.deleted = random() % 23 == 0;
            // A few records share a change time: their ids order them.
            row.updatedAt = stamp(i % 97 == 0 ? 7 * 1000 : seconds[i]);
            row.name = std::string(words[random() % 8]) + " " + std::to_string(i);
            row.values = {words[random() % 8], std::string(words[random() % 8]) + " and " + words[random() % 8]};
            if (random() % 10 < 3)
                row.values.push_back(random() % 2 ? "Formwork strip" : "new FORMWORK");
            // Rows 450, 1350 and 2250 carry the rare word, and rows 333, 1033, 1733 and 2433 carry
            // the two-letter text.
            if (i % 900 == 450)
                row.values.push_back("Kestrelbay pump");
            if (i % 700 == 333)
                row.values.push_back("Façade zx");
            rows.push_back(std::move(row));
        }
        for (const auto& row : rows)
            write(row);
        // Later changes: re-stamped, newer than everything so far.
        for (int i = 0; i < count; i += 37) {
            rows[i].updatedAt = stamp(count * 7 + i);
            rows[i].values.push_back("revised");
            write(rows[i]);
        }
    }

    void write(const Row& row)
    {
        // Every row's data has the status "open", which the search also matches, and its values
        // under "lines".
        Json data {{"status", "open"}, {"lines", Json::array()}};
        for (const auto& value : row.values)
            data["lines"].push_back(value);
        // The id doubles as entity_id, and created_at equals updated_at. When an id is written
        // again, only name, data and updated_at are replaced, so classification, project and the
        // archived and deleted flags keep their first values.
        db.database()
            .execute("INSERT INTO module_entities (id, entity_type, entity_id, organization_id, project_id, name, "
                     "classification, data, created_at, updated_at, archived, deleted) VALUES (?1, ?2, ?1, "
                     "'org-example', ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9) ON CONFLICT (id) DO UPDATE SET name = excluded.name, "
                     "data = excluded.data, updated_at = excluded.updated_at",
                {row.id, row.type, row.project ? Json(*row.project) : Json(nullptr), row.name, row.classification,
                    dumpJson(data), row.updatedAt, row.archived ? 1 : 0, row.deleted ? 1 : 0})
            .value();
    }

    // The ids a plain scan gives, newest change first.
    std::vector<std::string> expected(const std::string& q, const std::function<bool(const Row&)>& keep) const
    {
        std::vector<const Row*> found;
        const auto needle = lower(q);
        for (const auto& row : rows) {
            if (!keep(row))
                continue;
            // A row is a hit when the lower-cased needle is in its name, in the status text "open"
            // or in any of its values, which mirrors the data written above. Keys such as "status"
            // and "lines" are never searched.
            bool hit = lower(row.name).find(needle) != std::string::npos || lower("open").find(needle) != std::string::npos;
            for (const auto& value : row.values)
                hit = hit || lower(value).find(needle) != std::string::npos;
            if (hit)
                found.push_back(&row);
        }
        // Newest change first; equal change times, such as the rows stamped at second 7000, fall
        // back to the larger id first.
        std::sort(found.begin(), found.end(), [](const Row* a, const Row* b) {
            return a->updatedAt != b->updatedAt ? a->updatedAt > b->updatedAt : a->id > b->id;
        });
        std::vector<std::string> ids;
        for (const auto* row : found)
            ids.push_back(row->id);
        return ids;
    }

    // Every page of the list, checking that each but the last is full.
    std::vector<std::string> listed(database::EntityFilter filter, std::int64_t limit)
    {
        std::vector<std::string> ids;
        database::PageRequest page = database::PageRequest::first(limit);
        // Up to 500 pages are read, so a cursor that never ends cannot hang the test. No page may
        // be marked partial.
        for (int pages = 0; pages < 500; ++pages) {
            auto answer = service.listEntities(filter, page).value();
            EXPECT_FALSE(answer.partial);
            for (const auto& item : answer.items)
                ids.push_back(item.id);
            if (!answer.nextCursor)
                break;
            // Any page followed by another must hold exactly limit items, so a short page in the
            // middle fails the test.
            EXPECT_EQ(static_cast<std::int64_t>(answer.items.size()), limit);
            page.cursor = answer.nextCursor;
        }
        return ids;
    }
};

// A row neither archived nor deleted, which is what the list shows when the filter asks for
// nothing else.
bool live(const Row& row) { return !row.archived && !row.deleted; }

} // namespace workspace_search_pages_test

using namespace workspace_search_pages_test;

TEST(WorkspaceSearchPages, EveryFilterAndShareOfMatchesPagesLikeAPlainScan)
{
    SearchPagesFixture f;
    struct Case {
        std::string label;
        std::string q;
        std::function<void(database::EntityFilter&)> filter;
        std::function<bool(const Row&)> keep;
    };
    auto none = [](database::EntityFilter&) {};
    // The queries cover a word in about 30 % of rows, rare words in either letter case, no hits,
    // needles of one or two characters and a character beyond ASCII, each alone or with type,
    // project, classification or state filters.
    const std::vector<Case> cases = {
        {"a word in 30 %", "formwork", none, live},
        {"a rare word, any case", "KESTRELBAY", none, live},
        {"no hits", "qz", none, live},
        {"one letter", "k", none, live},
        {"two letters, rare", "zx", none, live},
        {"one letter beyond ASCII", "ç", none, live},
        {"a word and a type", "formwork", [](auto& x) { x.entityType = "RFI"; },
            [](const Row& r) { return live(r) && r.type == "RFI"; }},
        {"a word and types", "formwork", [](auto& x) { x.entityTypes = std::vector<std::string> {"NOTE", "TASK"}; },
            [](const Row& r) { return live(r) && (r.type == "NOTE" || r.type == "TASK"); }},
        {"a word and a project", "formwork", [](auto& x) { x.projectId = database::ColumnMatch::equals("prj-3"); },
            [](const Row& r) { return live(r) && r.project == "prj-3"; }},
        {"two letters without a project", "zx", [](auto& x) { x.projectId = database::ColumnMatch::isNull(); },
            [](const Row& r) { return live(r) && !r.project; }},
        {"one letter and a type", "j", [](auto& x) { x.entityType = "DEFECT"; },
            [](const Row& r) { return live(r) && r.type == "DEFECT"; }},
        {"a classification", "formwork", [](auto& x) { x.classification = "PUBLIC"; },
            [](const Row& r) { return live(r) && r.classification == "PUBLIC"; }},
        {"archived too", "formwork", [](auto& x) { x.includeArchived = true; }, [](const Row& r) { return !r.deleted; }},
        {"deleted only", "formwork",
            [](auto& x) {
                // Deleted rows only; archived ones stay out because includeArchived is not set,
                // hence the expected deleted && !archived.
                x.includeDeleted = true;
                x.onlyDeleted = true;
            },
            [](const Row& r) { return r.deleted && !r.archived; }},
        {"no such type", "formwork",
            [](auto& x) {
                // entityType and entityTypes both apply, and no row can be RFI and NOTE at once,
                // so nothing may match.
                x.entityType = "RFI";
                x.entityTypes = std::vector<std::string> {"NOTE"};
            },
            [](const Row&) { return false; }},
    };
    for (const auto& c : cases) {
        database::EntityFilter filter;
        filter.search = c.q;
        c.filter(filter);
        // Each case is read once in pages of 1000 and once in pages of 60, and in both cases the
        // joined ids must equal the plain scan.
        for (std::int64_t limit : {1000, 60}) {
            auto ids = f.listed(filter, limit);
            EXPECT_EQ(ids, f.expected(c.q, c.keep)) << c.label << ", pages of " << limit;
        }
    }

    // A device that may not hold sensitive records finds none of them.
    f.onDevice(policy::DeviceTrust::Restricted);
    database::EntityFilter filter;
    filter.search = "formwork";
    EXPECT_EQ(f.listed(filter, 100),
        f.expected("formwork", [](const Row& r) { return live(r) && r.classification != "SENSITIVE"; }));
}

TEST(WorkspaceSearchPages, SearchAllAnswersTheNewestHitsOfEveryKindAsked)
{
    SearchPagesFixture f;
    SearchOptions options;
    options.limit = 40;
    options.types = {"RFI", "TASK"};
    std::vector<std::string> ids;
    // With limit 40, searchAll must answer the first 40 ids of the plain scan over live RFI and
    // TASK rows, in the same order.
    const auto hits = f.service.searchAll("formwork", options).value();
    for (const auto& hit : hits)
        ids.push_back(hit.id);
    auto all = f.expected("formwork", [](const Row& r) { return live(r) && (r.type == "RFI" || r.type == "TASK"); });
    all.resize(40);
    EXPECT_EQ(ids, all);

    options.types = {};
    options.limit = 200;
    // A needle found in no row gives an empty answer, not an error, even with a large limit.
    EXPECT_TRUE(f.service.searchAll("qz", options).value().empty());
}

TEST(WorkspaceSearchPages, RecordsWrittenBySyncAndEditedLaterMoveToTheirPlace)
{
    SearchPagesFixture f;
    database::EntityFilter filter;
    filter.search = "hoist";
    // Pulled from the platform with a change time older than most records.
    database::ModuleEntity pulled;
    pulled.id = "pulled-1";
    pulled.entityType = "NOTE";
    pulled.entityId = "NOTE-pulled";
    pulled.organizationId = "org-example";
    pulled.name = "Hoist inspection";
    pulled.data = Json::object();
    pulled.createdAt = pulled.updatedAt = stamp(3);
    f.db->entities.upsertFromSync(test::RepositoryWriteKey::key(), pulled).value();
    // The plain-scan model gets the same row, so that expected() includes it.
    f.rows.push_back({"pulled-1", "NOTE", std::nullopt, "STANDARD", false, false, stamp(3), "Hoist inspection", {}});
    EXPECT_EQ(f.listed(filter, 10), (std::vector<std::string> {"pulled-1"}));
    filter.search = "h";
    // With "h", the pulled row must appear where its old stamp places it among the fixture rows,
    // not at the head.
    EXPECT_EQ(f.listed(filter, 500), f.expected("h", live));

    // Changed on this device: the newest record now, found by its new text only.
    f.db.clock.set(*Timestamp::parse("2026-06-01T00:00:00.000Z"));
    // Passing the existing entity id makes this an edit of the pulled record, which keeps its id
    // pulled-1.
    auto edited = f.service.saveEntity(f.input("NOTE", "Hoist inspection", Json {{"note", "Tower crane"}}, "NOTE-pulled")).value();
    filter.search = "tower crane";
    auto page = f.service.listEntities(filter, database::PageRequest::first(5)).value();
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].id, "pulled-1");
    filter.search = "o";
    // "o" is in the row's name, so in a page of one it must come first, being the newest.
    EXPECT_EQ(f.service.listEntities(filter, database::PageRequest::first(1)).value().items.at(0).id, "pulled-1");
    EXPECT_EQ(edited.id, "pulled-1");

    // Counting with a search agrees with the pages.
    for (const std::string q : {"formwork", "zx"}) {
        database::EntityFilter counted;
        counted.search = q;
        EXPECT_EQ(f.db->entities.count(counted).value(), static_cast<std::int64_t>(f.expected(q, live).size())) << q;
    }
}
