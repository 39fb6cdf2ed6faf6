/*
 * Checks the workspace search across record kinds. SearchFixture seeds four records one second
 * apart, so later ones are newer, and search() runs searchAll limited to record types and reduces
 * the hits to their titles. The tests show that names and data values match as case-folded
 * substrings while keys do not. They also show that device trust, classification and archiving
 * hide records, and that the index follows every way a record is written or removed, including
 * sync upserts and raw SQL deletes.
 */
#include "WorkspaceFixture.h"

#include "support/RepositoryWriteKey.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::workspace;
using test::WorkspaceFixture;

namespace workspace_search_test {

std::vector<std::string> titles(const std::vector<SearchHit>& hits)
{
    std::vector<std::string> out;
    for (const auto& hit : hits)
        out.push_back(hit.title);
    return out;
}

// A few records with words in their names, their data values and their keys.
struct SearchFixture : WorkspaceFixture {
    SearchFixture()
    {
        add("NOTE", "École footpath", {{"status", "open"}, {"description", "Kerb ramp by the school gate"}});
        add("RFI", "Window schedule", {{"status", "open"}, {"summary", "Over-height glazing"}, {"tags", {"façade"}}});
        add("DEFECT", "Laundry tap", {{"status", "assigned"}, {"category", "Plumbing"}, {"detail", {{"note", "Straße side unit"}}}});
        add("NOTE", "Status meeting", {{"minutes", "Crane booking moved"}});
    }

    void add(const std::string& type, const std::string& name, Json data, std::string classification = "STANDARD")
    {
        // Each record is one second newer than the one before, which fixes the newest-first order
        // the cases expect.
        db.clock.advance(std::chrono::seconds(1));
        auto in = input(type, name, std::move(data));
        in.classification = std::move(classification);
        // Written as sample records are, in whatever status they show.
        if (auto saved = writer.seed(in); !saved)
            throw std::runtime_error(saved.error().message);
    }

    // Seeded projects stay out of the way unless a test asks for them.
    static SearchOptions records()
    {
        SearchOptions options;
        // PROJECT is not in this list; passing SearchOptions {} instead lets projects in, as the
        // subtitle test does.
        options.types = {"NOTE", "RFI", "DEFECT", "CONTRACT", "PURCHASE_ORDER"};
        return options;
    }

    std::vector<std::string> search(const std::string& q, SearchOptions options = records())
    {
        return titles(service.searchAll(q, options).value());
    }
};

} // namespace workspace_search_test

using namespace workspace_search_test;

TEST(WorkspaceSearch, MatchesNamesAndTextValuesNotKeys)
{
    SearchFixture f;
    struct Case {
        std::string q;
        std::vector<std::string> expected; // newest first
    };
    const std::vector<Case> cases = {
        // "status" is a key of three records: only the name that says it matches.
        {"status", {"Status meeting"}},
        {"minutes", {}},
        {"open", {"Window schedule", "École footpath"}},
        // Substrings, inside words and nested values, in any letter case.
        {"ane boo", {"Status meeting"}},
        {"height GLAZ", {"Window schedule"}},
        {"STRASSE", {}},
        {"straße", {"Laundry tap"}},
        {"ÉCOLE", {"École footpath"}},
        {"FAÇ", {"Window schedule"}},
        // Shorter than a trigram: a scan, still case-folded beyond ASCII.
        {"É", {"École footpath"}},
        {"ç", {"Window schedule"}},
        {"\"", {}},
        {"no such words", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.search(c.q), c.expected) << c.q;
}

TEST(WorkspaceSearch, HitsCarryTheirSubtitleAndProjectsAreFoundToo)
{
    SearchFixture f;
    // The default options, which include projects, are used here; the subtitle shown is the RFI's
    // summary value.
    auto hits = f.service.searchAll("schedule").value();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].kind, "RFI");
    EXPECT_EQ(hits[0].subtitle, "Over-height glazing");

    auto project = f.projects.save(Json {{"name", "Kestrel Lane School"}, {"address", "4 Wattle Rd"}}).value();
    // The second between the project and the note makes the note the newer hit.
    f.db.clock.advance(std::chrono::seconds(1));
    f.add("NOTE", "Wattle planting", Json::object());
    // Newest first across both kinds; the project is found by its address.
    EXPECT_EQ(f.search("wattle", SearchOptions {}), (std::vector<std::string> {"Wattle planting", "Kestrel Lane School"}));
    SearchOptions onlyProjects;
    onlyProjects.types = {"PROJECT"};
    auto projectHits = f.service.searchAll("wattle", onlyProjects).value();
    ASSERT_EQ(projectHits.size(), 1u);
    EXPECT_EQ(projectHits[0].id, project.id);
    SearchOptions onlyNotes;
    onlyNotes.types = {"NOTE"};
    // All three notes contain "n", and École footpath contains it only through its status value
    // "open".
    EXPECT_EQ(f.search("n", onlyNotes), (std::vector<std::string> {"Wattle planting", "Status meeting", "École footpath"}));
}

TEST(WorkspaceSearch, LeavesOutWhatTheDeviceMayNotHoldAndWhatIsArchived)
{
    SearchFixture f;
    // CONTRACT is in records(), so the sensitive record is found on the fixture's default device.
    f.add("CONTRACT", "Confidential retention", Json::object(), "SENSITIVE");
    EXPECT_EQ(f.search("retention"), (std::vector<std::string> {"Confidential retention"}));
    auto standardOnly = SearchFixture::records();
    standardOnly.classification = "STANDARD";
    EXPECT_TRUE(f.search("retention", standardOnly).empty());
    f.onDevice(policy::DeviceTrust::Restricted);
    EXPECT_TRUE(f.search("retention").empty());
    // "Co" matches École footpath through case folding. "Confidential retention" also contains it
    // but is hidden, so the short-needle scan keeps the same trust rule.
    EXPECT_EQ(f.search("Co"), (std::vector<std::string> {"École footpath"}));

    f.onDevice(policy::DeviceTrust::Trusted);
    database::EntityFilter defects;
    defects.entityType = "DEFECT";
    auto defect = f.service.listEntities(defects).value().items.at(0);
    // Archiving alone, without deleting, is enough to drop the defect from search.
    f.service.lifecycleEntity(defect, LifecycleAction::Archive).value();
    EXPECT_TRUE(f.search("laundry").empty());
}

TEST(WorkspaceSearch, TheIndexFollowsEveryWriterAndEveryChange)
{
    SearchFixture f;
    // A record the sync engine brings in is found at once.
    database::ModuleEntity pulled;
    pulled.id = "local-row-1";
    pulled.entityType = "PURCHASE_ORDER";
    pulled.entityId = "PO-2026-000145";
    pulled.organizationId = "org-example";
    pulled.name = "Formwork hire";
    pulled.data = Json {{"supplier", "Bayside Scaffolds"}};
    pulled.createdAt = pulled.updatedAt = "2026-03-02T10:00:00.000Z";
    // The sync upsert bypasses the service, yet the record can be found by its data value at once.
    f.db->entities.upsertFromSync(test::RepositoryWriteKey::key(), pulled).value();
    EXPECT_EQ(f.search("bayside scaff"), (std::vector<std::string> {"Formwork hire"}));

    // An edit replaces what the index holds for the record.
    auto edit = f.input("PURCHASE_ORDER", "Formwork hire", Json {{"supplier", "Coastal Hire"}}, "PO-2026-000145");
    // The edit's data replaces the supplier, so the old text must leave the index.
    f.save(edit);
    EXPECT_TRUE(f.search("bayside").empty());
    EXPECT_EQ(f.search("coastal"), (std::vector<std::string> {"Formwork hire"}));

    // The entity list's search uses the same rules.
    database::EntityFilter filter;
    filter.search = "status";
    auto listed = f.service.listEntities(filter).value().items;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Status meeting");

    // Deleting by raw SQL, outside every writer, still removes the record's index entry, and the
    // key table keeps one row per entity.
    f.db.database().execute("DELETE FROM module_entities WHERE entity_id = 'PO-2026-000145'").value();
    EXPECT_TRUE(f.search("coastal").empty());
    EXPECT_EQ(f.count("SELECT count(*) FROM entity_search_keys"), f.count("SELECT count(*) FROM module_entities"));
}

TEST(WorkspaceSearch, ManyOrFewMatchesGiveTheNewestVisibleRowsFirst)
{
    // Few matches are read by rowid and sorted; many are found by walking the
    // newest-first index. Both must answer the same rows in the same order.
    for (int matching : {40, 1500}) {
        WorkspaceFixture f;
        auto insert = f.db.database().prepare(
            "INSERT INTO module_entities (id, entity_type, entity_id, organization_id, name, classification, data, "
            "created_at, updated_at, archived) VALUES (?1, 'NOTE', ?1, 'org-example', ?2, ?3, ?4, ?5, ?5, ?6)");
        ASSERT_TRUE(insert);
        for (int i = 0; i < 2000; ++i) {
            const bool hit = i % (2000 / matching) == 0;
            char stamp[32];
            // Stamps rise with i within one hour, so a higher i is newer.
            std::snprintf(stamp, sizeof stamp, "2026-03-02T%02d:%02d:%02d.000Z", i / 3600, i / 60 % 60, i % 60);
            ASSERT_TRUE(insert->bindAll({"n-" + std::to_string(i), "Note " + std::to_string(i),
                i % 7 == 0 ? "SENSITIVE" : "STANDARD",
                dumpJson(Json {{"text", hit ? "pour the kerbstone" : "plain"}}), std::string(stamp), i % 11 == 0 ? 1 : 0}));
            ASSERT_TRUE(insert->step());
            // reset lets the same prepared insert run again with the next row's bindings.
            insert->reset();
        }
        // The restricted device hides every 7th row, which is SENSITIVE, and every 11th row is
        // archived.
        f.onDevice(policy::DeviceTrust::Restricted);
        SearchOptions options;
        options.limit = 25;
        auto hits = f.service.searchAll("KERBSTONE", options).value();

        std::vector<std::string> expected;
        // With 40 matches, the hits are i = 50k for k from 0 to 39. Values of k divisible by 7
        // (six of them) or by 11 (four, with k = 0 counted once) drop 9 hits and leave 31, so 25
        // are kept. For example, 1950 is kept, 1750 is dropped as sensitive and 1650 as archived.
        for (int i = 1999; i >= 0 && expected.size() < 25; --i) {
            if (i % (2000 / matching) == 0 && i % 7 != 0 && i % 11 != 0)
                expected.push_back("Note " + std::to_string(i));
        }
        EXPECT_EQ(titles(hits), expected) << matching << " matching rows";
    }
}
