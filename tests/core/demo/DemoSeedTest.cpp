/*
 * Checks that the demo seeder fills a workspace through the same service write path as ordinary
 * edits, and that it runs only once. The fixture supplies the service, project store, repositories
 * and a settable clock. Results are read back through paged listing and raw SQL counts. The first
 * test seeds against a fixed clock and checks counts, allowed statuses and trades, dates derived
 * from the clock, device and sync rows, and queue and audit entries. It also checks that a second
 * seed writes nothing. The second test shows that a refused write leaves no rows and no seeded
 * marker, so a later seed on a trusted device still runs.
 */
#include "core/workspace/WorkspaceFixture.h"
#include "demo/DemoSeed.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace halvern;

namespace demo_seed_test {

// The status lists the generic screens draw their selects from.
const std::map<std::string, std::set<std::string>> kStatuses {
    {"RFI", {"open", "assigned", "awaiting_response", "answered", "closed"}},
    {"TASK", {"open", "assigned", "in_progress", "blocked", "completed", "archived"}},
    {"DEFECT", {"open", "assigned", "in_progress", "ready_for_inspection", "closed", "rejected"}},
    {"PLANT_ASSET", {"available", "in_use", "under_maintenance", "out_of_service", "disposed"}},
    {"TIMESHEET", {"draft", "submitted", "approved", "rejected", "locked"}},
    {"SWMS", {"draft", "review", "approved", "active", "archived", "superseded"}},
    {"INDUCTION", {"pending", "in_progress", "completed", "expired"}},
    {"INCIDENT", {"reported", "investigating", "action_required", "resolved", "closed"}},
    {"NCR", {"open", "investigating", "action_required", "verification", "closed"}},
    {"PURCHASE_ORDER", {"draft", "issued", "partially_received", "received", "closed", "cancelled"}},
    {"CONTRACT", {"draft", "under_review", "executed", "complete", "terminated"}},
    {"PROGRESS_CLAIM", {"draft", "submitted", "certified", "invoiced", "paid"}},
    {"VARIATION", {"draft", "submitted", "pending_approval", "approved", "rejected", "implemented", "invoiced"}},
    {"SUPPLIER", {"active", "preferred", "suspended", "inactive"}},
    {"CONTACT", {"active", "inactive", "archived"}},
    {"COST_CODE", {"active", "inactive"}},
};
// Any entity carrying a "trade" field must use one of these values.
const std::set<std::string> kTrades {"carpenter", "electrician", "plumber", "concreter", "labourer", "supervisor", "operator", "other"};

// Lists entities with an empty filter, reading page after page until readAllPages has gathered
// them all.
std::vector<database::ModuleEntity> allEntities(test::WorkspaceFixture& f)
{
    return database::readAllPages<database::ModuleEntity>(
        [&](const database::PageRequest& page) { return f.service.listEntities({}, page); })
        .value();
}

} // namespace demo_seed_test

using namespace demo_seed_test;

TEST(DemoSeed, WritesAWholeCurrentWorkspaceOnceThroughTheWritePath)
{
    test::WorkspaceFixture f;
    // The clock is fixed so that dates derived from it can be checked exactly. For example, the
    // diary entry is dated two days before the clock's day.
    f.db.clock.set(*Timestamp::parse("2027-08-20T01:00:00Z"));
    // The fixture may already hold projects, so only the increase of 5 is checked.
    const auto projectsBefore = f.count("SELECT count(*) FROM projects");

    auto first = demo::seedDemoWorkspace(f.service, f.projects, f.db.repositories(), f.db.clock);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->seeded);
    EXPECT_EQ(first->projects, 5);
    EXPECT_EQ(f.count("SELECT count(*) FROM projects") - projectsBefore, 5);

    // Every kind the brief of the workspace names is there, each status from its list.
    auto entities = allEntities(f);
    std::map<std::string, int> kinds;
    for (const auto& e : entities) {
        // Folders are skipped, so they neither count toward the seeded records nor need a status.
        if (e.entityType == "FOLDER")
            continue;
        ++kinds[e.entityType];
        auto statuses = kStatuses.find(e.entityType);
        // Kinds absent from kStatuses get no status check.
        if (statuses != kStatuses.end()) {
            ASSERT_TRUE(e.data.contains("status")) << e.entityType << " " << e.name;
            EXPECT_TRUE(statuses->second.count(e.data["status"].get<std::string>())) << e.entityType << " " << e.data["status"];
        }
        if (e.data.contains("trade"))
            EXPECT_TRUE(kTrades.count(e.data["trade"].get<std::string>())) << e.name;
        EXPECT_EQ(e.organizationId, "org-example");
    }
    for (const char* kind : {"DIARY_ENTRY", "RFI", "DEFECT", "TASK", "TIMESHEET", "PLANT_ASSET", "SWMS", "INDUCTION",
             "INCIDENT", "INSPECTION", "NCR", "SUPPLIER", "PURCHASE_ORDER", "CONTRACT", "PROGRESS_CLAIM", "VARIATION",
             "CONTACT"})
        EXPECT_GT(kinds[kind], 0) << kind;
    // The per-kind totals, excluding folders, must add up to the record count the seeder reports.
    std::int64_t seededRecords = 0;
    for (const auto& [kind, n] : kinds)
        seededRecords += n;
    EXPECT_EQ(seededRecords, first->records);

    // Dates follow the clock: the diary is from the last few days.
    auto diary = f.stored("DIARY_ENTRY", "demo-diary-nar-1");
    ASSERT_TRUE(diary);
    EXPECT_EQ(diary->data["date"], "2027-08-18");
    auto project = f.db->projects.get("demo-prj-narangba").value();
    ASSERT_TRUE(project);
    EXPECT_EQ(project->startDate, "2027-05-16");
    EXPECT_EQ(project->budgetCents, 52'840'000);
    EXPECT_EQ(project->state, "QLD");

    // The business's other devices and a little sync history come with it, stamped from the clock.
    EXPECT_EQ(f.count("SELECT count(*) FROM device_registry WHERE id LIKE 'demo-dev-%' AND is_current = 0"), 2);
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_events WHERE id LIKE 'demo-se-%' AND created_at > '2027-08-18'"), 3);

    // One queued change and one audit entry per record, as any edit would make.
    EXPECT_EQ(f.queued("rfi", "demo-rfi-nar-1").size(), 1u);
    EXPECT_EQ(f.auditActions("demo-rfi-nar-1", "entity."), std::vector<std::string> {"entity.rfi.created"});

    // Seeding again writes nothing, even after a record was deleted by hand.
    auto rfi = f.stored("RFI", "demo-rfi-nar-1");
    // Deletion keeps the row and marks it deleted. The second seed sees that seeding already
    // happened, so it neither recreates the record nor adds rows.
    ASSERT_TRUE(f.service.lifecycleEntity(*rfi, workspace::LifecycleAction::Delete));
    const auto rows = f.count("SELECT count(*) FROM module_entities");
    auto again = demo::seedDemoWorkspace(f.service, f.projects, f.db.repositories(), f.db.clock);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->seeded);
    EXPECT_EQ(f.count("SELECT count(*) FROM module_entities"), rows);
    EXPECT_TRUE(f.stored("RFI", "demo-rfi-nar-1")->deleted);
}

TEST(DemoSeed, ARefusedWriteLeavesNothingBehindAndALaterSeedStillRuns)
{
    test::WorkspaceFixture f;
    // Baseline counts are taken before the refused attempt so that "nothing written" can be
    // compared exactly.
    const auto rows = f.count("SELECT count(*) FROM module_entities");
    const auto projects = f.count("SELECT count(*) FROM projects");

    // With browser-only trust the seed is refused. No entities or projects are written and the
    // seeded key stays absent from settings, which lets the later trusted attempt run.
    f.onDevice(policy::DeviceTrust::BrowserOnly);
    auto refused = demo::seedDemoWorkspace(f.service, f.projects, f.db.repositories(), f.db.clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(f.count("SELECT count(*) FROM module_entities"), rows);
    EXPECT_EQ(f.count("SELECT count(*) FROM projects"), projects);
    EXPECT_EQ(f.count("SELECT count(*) FROM settings WHERE key = ?1", {std::string(demo::kDemoSeededKey)}), 0);

    // Once trust is restored, the same call seeds, because the refused run left no marker.
    f.onDevice(policy::DeviceTrust::Trusted);
    auto seeded = demo::seedDemoWorkspace(f.service, f.projects, f.db.repositories(), f.db.clock);
    ASSERT_TRUE(seeded) << seeded.error().message;
    EXPECT_TRUE(seeded->seeded);
}
