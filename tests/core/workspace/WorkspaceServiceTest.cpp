/*
 * Tests the workspace service's write path and its gates through WorkspaceFixture. Saves must keep
 * the stored record, its sync-queue entry and its audit trail in step. A failed enqueue must undo
 * the whole save, while a failed audit entry must not, and device trust decides which
 * classifications may be listed and written. The lifecycle tests cover archive, delete and
 * restore, status transitions that merge data, the timesheet clock, and document check-out and
 * check-in.
 */
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::workspace;
using test::WorkspaceFixture;

TEST(WorkspaceSave, VersionsProjectAndDataFollowTheStoredRecord)
{
    WorkspaceFixture f;
    auto in = f.input("RFI", "Slab set-out", Json {{"status", "open"}, {"summary", "Grid C"}}, "RFI-001");
    in.projectId = "prj-1";
    auto created = f.save(in);
    EXPECT_EQ(created.syncVersion, 1);
    EXPECT_EQ(created.organizationId, "org-example");
    EXPECT_EQ(created.createdBy, "user-ada");

    // An edit without a project keeps it; its data replaces the stored object whole.
    auto edit = f.input("RFI", "Slab set-out (rev)", Json {{"status", "answered"}}, "RFI-001");
    // Clock steps keep each save's time distinct.
    f.db.clock.advance(std::chrono::seconds(1));
    auto first = f.save(edit);
    f.db.clock.advance(std::chrono::seconds(1));
    auto second = f.save(edit);

    EXPECT_EQ(first.projectId, "prj-1");
    EXPECT_EQ(first.id, created.id);
    EXPECT_EQ(first.data, (Json {{"status", "answered"}}));
    // Three saves leave the stored version at 3, while the two edits return 1 and 2.
    EXPECT_EQ(first.syncVersion, 1);
    EXPECT_EQ(second.syncVersion, 2);
    EXPECT_EQ(f.stored("RFI", "RFI-001")->syncVersion, 3);

    // The queue folds the three into one CREATE carrying the version the
    // last edit was based on.
    auto queued = f.queued("rfi", "RFI-001");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, "CREATE");
    EXPECT_EQ(queued[0].version, 2);
    // The folded entry's payload carries the last edit's name.
    EXPECT_EQ(Json::parse(*queued[0].payload)["name"], "Slab set-out (rev)");
    EXPECT_EQ(f.auditActions("RFI-001", "entity."),
        (std::vector<std::string> {"entity.rfi.created", "entity.rfi.updated", "entity.rfi.updated"}));
}

TEST(WorkspaceSave, EnqueuesUpdateForARecordThatExistedBefore)
{
    WorkspaceFixture f;
    f.save(f.input("DEFECT", "Cracked tile", Json::object(), "DEF-1"));
    // Once the creation has gone out, an edit queues an UPDATE of its own.
    f.db->sync.update(f.queued("defect", "DEF-1")[0].id, Json {{"status", "COMPLETE"}}).value();
    f.save(f.input("DEFECT", "Cracked tile, laundry", Json::object(), "DEF-1"));
    auto queued = f.queued("defect", "DEF-1");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, "UPDATE");
    // The UPDATE carries version 1, the version the created record had when the edit began.
    EXPECT_EQ(queued[0].version, 1);
}

TEST(WorkspaceSave, ScopeRefsAreCopiedFromIdLikeDisplayValuesOnly)
{
    struct Case {
        Json data;
        Json expected;
    };
    // The cases show that an id-like display value is copied into supplierEntityId while a plain
    // name is not. An existing ref is kept and a null one is filled in. An empty string and a
    // number are left alone, while userId is copied into workerUserId.
    const Case cases[] = {
        {{{"supplier", "sup-42"}}, {{"supplier", "sup-42"}, {"supplierEntityId", "sup-42"}}},
        {{{"supplier", "Bayside Timber"}}, {{"supplier", "Bayside Timber"}}},
        {{{"supplier", "sup-42"}, {"supplierEntityId", "sup-7"}}, {{"supplier", "sup-42"}, {"supplierEntityId", "sup-7"}}},
        {{{"supplier", "sup-42"}, {"supplierEntityId", nullptr}}, {{"supplier", "sup-42"}, {"supplierEntityId", "sup-42"}}},
        {{{"contact", ""}, {"userId", "u-9"}, {"assignee", 12}},
            {{"contact", ""}, {"userId", "u-9"}, {"assignee", 12}, {"workerUserId", "u-9"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkspaceService::withScopeRefs(c.data), c.expected) << c.data.dump();
}

TEST(WorkspaceSave, AFailedEnqueueLeavesNoRecordAndNoAuditEntry)
{
    WorkspaceFixture f;
    // The trigger aborts every insert into sync_queue, so the save fails at its enqueue step.
    f.db.database()
        .executeScript("CREATE TRIGGER refuse_queue BEFORE INSERT ON sync_queue BEGIN SELECT RAISE(ABORT, 'queue full'); END;")
        .value();
    auto saved = f.service.saveEntity(f.input("NOTE", "Gate code", Json {{"code", "1234"}}, "NOTE-1"));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("queue full"), std::string::npos);
    // The record, its audit entry and its search key are all absent, so the failed enqueue undoes
    // the whole save.
    EXPECT_FALSE(f.stored("NOTE", "NOTE-1"));
    EXPECT_TRUE(f.auditActions("NOTE-1").empty());
    EXPECT_EQ(f.count("SELECT count(*) FROM entity_search_keys"), 0);
}

TEST(WorkspaceSave, AFailedAuditEntryNeverFailsTheChange)
{
    WorkspaceFixture f;
    f.db.database()
        .executeScript("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'disk says no'); END;")
        .value();
    // Audit inserts are refused, yet the record and its queue entry are still written.
    auto saved = f.service.saveEntity(f.input("NOTE", "Gate code", Json::object(), "NOTE-1"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(f.stored("NOTE", "NOTE-1"));
    EXPECT_EQ(f.queued("note", "NOTE-1").size(), 1u);
}

TEST(WorkspaceGate, ARecordIsWrittenOnlyWhereBothItsOldAndNewLevelMayBeHeld)
{
    WorkspaceFixture f;
    auto in = f.input("CONTRACT", "Head contract", Json {{"value", 1}}, "CON-1");
    in.classification = "SENSITIVE";
    // Saved on the fixture's default device, which may hold SENSITIVE records.
    f.save(in);

    f.onDevice(policy::DeviceTrust::Restricted);
    // Saved as STANDARD from a restricted device: refused, nothing changes.
    auto lowered = f.input("CONTRACT", "Head contract", Json {{"value", 2}}, "CON-1");
    lowered.classification = "STANDARD";
    auto refused = f.service.saveEntity(lowered);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Permission);
    EXPECT_EQ(refused.error().message, "This data classification is not permitted on this device.");
    // The stored record keeps both its level and its data value of 1.
    auto kept = f.stored("CONTRACT", "CON-1");
    EXPECT_EQ(kept->classification, "SENSITIVE");
    EXPECT_EQ(kept->data["value"], 1);

    // A new SENSITIVE record from the restricted device: nothing written.
    auto fresh = f.input("CONTRACT", "Sub-contract", Json::object(), "CON-2");
    fresh.classification = "SENSITIVE";
    EXPECT_FALSE(f.service.saveEntity(fresh));
    EXPECT_FALSE(f.stored("CONTRACT", "CON-2"));
    EXPECT_TRUE(f.queued("contract", "CON-2").empty());
    EXPECT_TRUE(f.auditActions("CON-2").empty());
}

TEST(WorkspaceGate, WhatEachDeviceMayListAndWrite)
{
    WorkspaceFixture f;
    for (auto level : {"PUBLIC", "STANDARD", "SENSITIVE"}) {
        auto in = f.input("NOTE", level, Json::object(), std::string("note-") + level);
        in.classification = level;
        f.save(in);
    }
    auto highly = f.input("NOTE", "Never offline", Json::object(), "note-hr");
    highly.classification = "HIGHLY_RESTRICTED";
    // HIGHLY_RESTRICTED is refused even on the default device.
    EXPECT_FALSE(f.service.saveEntity(highly));

    struct Case {
        policy::DeviceTrust trust;
        std::vector<std::string> visible;
        bool mayWriteStandard;
    };
    // Each name is its own level, and the names are sorted, hence PUBLIC, SENSITIVE, STANDARD.
    const Case cases[] = {
        {policy::DeviceTrust::Trusted, {"PUBLIC", "SENSITIVE", "STANDARD"}, true},
        {policy::DeviceTrust::Restricted, {"PUBLIC", "STANDARD"}, true},
        {policy::DeviceTrust::BrowserOnly, {}, false},
        {policy::DeviceTrust::Blocked, {}, false},
    };
    for (const auto& c : cases) {
        f.onDevice(c.trust);
        auto page = f.service.listEntities().value();
        std::vector<std::string> names;
        for (const auto& row : page.items)
            names.push_back(row.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.visible) << policy::formatDeviceTrust(c.trust);
        // A direct get of the sensitive note succeeds only on a trusted device.
        EXPECT_EQ(f.service.getEntity("NOTE", "note-SENSITIVE").value().has_value(), c.trust == policy::DeviceTrust::Trusted);
        EXPECT_EQ(bool(f.service.assertCanWrite(policy::DataClassification::Standard)), c.mayWriteStandard);
    }

    // Without a session nothing may be written.
    f.session = {};
    EXPECT_FALSE(f.service.saveEntity(f.input("NOTE", "Anon", Json::object())));
    // Without a session, the org id falls back to "local".
    EXPECT_EQ(f.service.orgId(), "local");
}

TEST(WorkspaceLifecycle, ArchivingIsAnUpdateWithTwoAuditEntries)
{
    WorkspaceFixture f;
    auto note = f.save(f.input("NOTE", "Pre-start", Json::object(), "N-1"));
    auto deleted = f.save(f.input("NOTE", "Scrap", Json::object(), "N-2"));
    // Only N-1's create is marked as sent; N-2's create stays queued.
    f.db->sync.update(f.queued("note", "N-1")[0].id, Json {{"status", "COMPLETE"}}).value();

    // Because the create has been sent, archiving queues a fresh UPDATE with archived set to true.
    auto archived = f.service.lifecycleEntity(note, LifecycleAction::Archive).value();
    EXPECT_TRUE(archived.archived);
    auto queued = f.queued("note", "N-1");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].operation, "UPDATE");
    EXPECT_EQ(Json::parse(*queued[0].payload)["archived"], true);
    // One archive writes both an updated entry and an archive entry.
    EXPECT_EQ(f.auditActions("N-1", "entity."),
        (std::vector<std::string> {"entity.note.created", "entity.note.updated", "entity.note.archive"}));

    f.service.lifecycleEntity(deleted, LifecycleAction::Delete).value();
    // Deleted Items lists the deleted record, not the archived one.
    auto bin = f.service.listDeletedEntities().value().items;
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(bin[0].entityId, "N-2");
    // The main list shows neither the archived N-1 nor the deleted N-2.
    EXPECT_TRUE(f.service.listEntities().value().items.empty());

    // The record is read again, since the value returned by its save predates the delete.
    auto restored = f.service.lifecycleEntity(*f.stored("NOTE", "N-2"), LifecycleAction::RestoreDeleted).value();
    EXPECT_FALSE(restored.deleted);
    EXPECT_EQ(f.auditActions("N-2", "entity.note."), (std::vector<std::string> {"entity.note.created", "entity.note.updated", "entity.note.delete", "entity.note.updated", "entity.note.restore_deleted"}));
}

TEST(WorkspaceLifecycle, TransitionsAndTheTimesheetClock)
{
    WorkspaceFixture f;
    // With no open sheet, clock-out gives an empty result rather than an error.
    EXPECT_FALSE(f.timesheets.clockOut().value());

    f.db.clock.set(*Timestamp::parse("2026-03-02T06:00:00Z"));
    auto sheet = f.timesheets.clockIn(std::string("prj-1")).value();
    EXPECT_EQ(sheet.name, "Ada Mason \xE2\x80\x94 2026-03-02");
    EXPECT_EQ(sheet.data["employee"], "Ada Mason");
    EXPECT_EQ(sheet.data["clockedIn"], true);
    auto withBreak = sheet;
    withBreak.data["breakMinutes"] = 30;
    // The break is saved on the sheet before clock-out, so it counts against the hours.
    f.save(f.input("TIMESHEET", sheet.name, withBreak.data, sheet.entityId));

    // Another user's open sheet is not this user's to close.
    f.session.userId = "user-bo";
    f.session.userName = "Bo";
    // For another user, clock-out finds no sheet and gives an empty result.
    EXPECT_FALSE(f.timesheets.clockOut().value());
    f.session.userId = "user-ada";
    f.session.userName = "Ada Mason";

    f.db.clock.set(*Timestamp::parse("2026-03-02T15:30:00Z"));
    auto closed = f.timesheets.clockOut().value();
    ASSERT_TRUE(closed);
    // 15:30 less 06:00 is 9.5 hours, and taking off the 30-minute break gives 9.0; with 1.0
    // overtime, that leaves 8.0 ordinary hours.
    EXPECT_EQ(closed->data["totalHours"], 9.0);
    EXPECT_EQ(closed->data["overtimeHours"], 1.0);
    EXPECT_EQ(closed->data["clockedIn"], false);
    EXPECT_EQ(closed->data["status"], "draft");
    EXPECT_EQ(f.auditActions(sheet.entityId, "entity.timesheet.clock_out").size(), 1u);
    // The sheet is now closed, so a second clock-out is empty.
    EXPECT_FALSE(f.timesheets.clockOut().value());

    auto rfi = f.save(f.input("RFI", "Footing depth", Json {{"status", "open"}, {"note", "a"}}, "RFI-9"));
    // Unlike a save, a transition merges its patch into the data: the note stays, the answer is
    // added and the status is set to the target.
    auto answered = f.service.transitionEntity(rfi, "answer", "answered", Json {{"answer", "900"}}).value();
    EXPECT_EQ(answered.data, (Json {{"status", "answered"}, {"note", "a"}, {"answer", "900"}}));
    // The audit list is newest first, so front() is the transition's entry, which records the
    // target status and the null project.
    auto last = f.db->audit.list().value().items.front();
    EXPECT_EQ(last.action, "entity.rfi.answer");
    EXPECT_EQ(Json::parse(*last.metadata), (Json {{"projectId", nullptr}, {"to", "answered"}}));
}

TEST(WorkspaceLifecycle, DocumentCheckOutAndCheckInKeepTheVersionHistory)
{
    WorkspaceFixture f;
    auto doc = f.save(f.input("DOCUMENT", "Drawing A-101", Json {{"version", 3}, {"filename", "a101.pdf"}}, "DOC-1"));
    auto out = f.documents.checkOut(doc).value();
    EXPECT_EQ(out.data["checkedOutBy"], "user-ada");
    // Check-in is given the stored record, which carries the check-out.
    auto in = f.documents.checkIn(*f.stored("DOCUMENT", "DOC-1"), std::string("Issued for construction")).value();
    // Check-in raises the version from 3 to 4 and moves the previous version, its filename, a null
    // asset id, the user and the note into versionHistory.
    EXPECT_EQ(in.data["version"], 4);
    EXPECT_TRUE(in.data["checkedOutBy"].is_null());
    ASSERT_EQ(in.data["versionHistory"].size(), 1u);
    const auto& entry = in.data["versionHistory"][0];
    EXPECT_EQ(entry["version"], 3);
    EXPECT_EQ(entry["filename"], "a101.pdf");
    EXPECT_TRUE(entry["assetId"].is_null());
    EXPECT_EQ(entry["by"], "user-ada");
    EXPECT_EQ(entry["note"], "Issued for construction");
}
