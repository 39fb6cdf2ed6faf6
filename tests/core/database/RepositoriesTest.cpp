/*
 * Runs each data-layer test through a value-parameterised fixture, once on the SQLite file kind
 * and once on the in-memory kind. Each run starts from a freshly migrated database driven by a
 * ManualClock at a fixed time. Tests write through the repositories with a WriteKey and use the
 * raw Database handle to damage or inspect stored columns. They advance the shared clock to
 * control the stamps the layer writes. A paging section reads every list page by page and checks
 * that the pages join up to the whole list, and plain tests check the records' JSON parsing.
 */
#include "TestSupport.h"

#include "database/Repositories.h"
#include "support/MigratedDatabase.h"
#include "support/RepositoryWriteKey.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace halvern;
using namespace halvern::database;

namespace {

using halvern::test::valueOf;

// The items of a page.
template <typename T>
std::vector<T> itemsOf(Result<Page<T>> result)
{
    // Keeps only the items and drops the page cursor; tests about paging use the Page itself.
    return valueOf(std::move(result)).items;
}

WriteKey key() { return halvern::test::RepositoryWriteKey::key(); }

void succeeds(const Result<void>& result)
{
    if (!result.ok())
        throw std::runtime_error(result.error().message);
}

// Collects the id member of each record in list order, so tests can compare both membership and
// order.
template <typename R>
std::vector<std::string> idsOf(const std::vector<R>& records)
{
    std::vector<std::string> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    return ids;
}

// Every case runs against both kinds: the halvern.db file and the in-memory
// database of the demo session, which must behave the same in every respect.
class DataLayerKinds : public ::testing::TestWithParam<RepositoryKind> {
protected:
    // Sets only id, orgId and name, the fields parsing requires. Every optional field of Project
    // stays at its default.
    Project project(std::string id, std::string name)
    {
        Project p;
        p.id = std::move(id);
        p.orgId = "org-example";
        p.name = std::move(name);
        return p;
    }

    // The row id is the given id, but the entity id is "rfi-" plus it. List results are compared
    // by row id, while get looks records up by type and entity id, hence the EntityId("rfi-...")
    // arguments below.
    ModuleEntity entity(std::string id, std::optional<std::string> projectId, std::string updatedAt = "2026-01-01T00:00:00.000Z")
    {
        ModuleEntity e;
        e.id = id;
        e.entityType = "RFI";
        e.entityId = "rfi-" + id;
        e.organizationId = "org-example";
        e.projectId = std::move(projectId);
        e.name = "Entity " + id;
        e.createdAt = "2026-01-01T00:00:00.000Z";
        e.updatedAt = std::move(updatedAt);
        return e;
    }

    // The created and updated stamps are the same value. Every item points at the same record, so
    // only the id tells them apart.
    SyncQueueItem queueItem(std::string id, std::string status, std::string updatedAt)
    {
        SyncQueueItem item;
        item.id = std::move(id);
        item.recordType = "project";
        item.recordId = "prj-1";
        item.operation = "UPDATE";
        item.status = std::move(status);
        item.createdAt = updatedAt;
        item.updatedAt = std::move(updatedAt);
        return item;
    }

    // Five projects written a minute apart (a new database holds none).
    void writeFiveProjects()
    {
        // Advancing the clock after each write stamps the five projects a minute apart. This makes
        // newest-first order strict, with prj-5 first.
        for (int i = 1; i <= 5; ++i) {
            valueOf(data->projects.upsertLocal(key(), project("prj-" + std::to_string(i), "Project " + std::to_string(i))));
            clock.advance(std::chrono::minutes(1));
        }
    }

    // Every stamp the data layer writes comes from its clock.
    halvern::test::MigratedDatabase db {*Timestamp::parse("2026-06-01T08:30:00Z"), GetParam()};
    // A reference to the database's own clock: advancing it moves the stamps the data layer
    // writes.
    ManualClock& clock = db.clock;
    // A direct handle for statements that bypass the repositories, used to damage or inspect
    // stored columns.
    Database* raw = &db.database();
    Repositories* data = &db.repositories();
};

// Names each instance after repositoryKindName, so failures read as the sqlite or memory variant.
INSTANTIATE_TEST_SUITE_P(BothKinds, DataLayerKinds, ::testing::Values(RepositoryKind::Sqlite, RepositoryKind::Memory),
    [](const auto& info) { return std::string(repositoryKindName(info.param)); });

} // namespace

// A new database holds no projects, queue items, devices or events. It does hold the seeded
// organisation, and firstRunComplete is stored as false rather than absent.
TEST_P(DataLayerKinds, StartsWithTheSeededOrganisationAndNoExampleRows)
{
    EXPECT_EQ(repositoryKindName(data->kind), GetParam() == RepositoryKind::Sqlite ? "sqlite" : "memory");
    EXPECT_TRUE(itemsOf(data->projects.list()).empty());
    EXPECT_EQ(valueOf(data->sync.counts()), (SyncCounts {0, 0, 0, 0, 0}));
    EXPECT_EQ(valueOf(data->settings.get("app.firstRunComplete")), Json(false));
    EXPECT_TRUE(itemsOf(data->devices.list()).empty());
    EXPECT_FALSE(valueOf(data->devices.current()).has_value());
    EXPECT_EQ(valueOf(data->identity.getOrg("org-example"))->name, "Example Company");
    EXPECT_TRUE(itemsOf(data->sync.events()).empty());
    succeeds(data->ping());

    writeFiveProjects();
    auto projects = itemsOf(data->projects.list());
    ASSERT_EQ(projects.size(), 5u);
    EXPECT_TRUE(std::is_sorted(projects.begin(), projects.end(),
        [](const Project& a, const Project& b) { return a.updatedAt > b.updatedAt; }));
}

// A missing key reads as null rather than failing. Once a stored value is replaced by unparsable
// text, get on that key fails with the key in its message. all() then fails as a whole instead of
// skipping the bad entry.
TEST_P(DataLayerKinds, SettingsSurviveJsonRoundTripsAndBadValuesFailTheRead)
{
    EXPECT_TRUE(valueOf(data->settings.get("no.such.key")).is_null());
    const Json values[] = {42, -7.25, true, false, "text with \"quotes\" and 'apostrophes'", Json::array({1, "two", nullptr}),
        Json {{"nested", {{"deep", Json::array({true})}}}, {"n", 0}}, Json::object(), Json::array()};
    int index = 0;
    for (const auto& value : values) {
        auto key = "test.value" + std::to_string(index++);
        succeeds(data->settings.set(key, value));
        EXPECT_EQ(valueOf(data->settings.get(key)), value) << key;
    }
    succeeds(data->settings.set("test.value0", "replaced"));
    EXPECT_EQ(valueOf(data->settings.get("test.value0")), "replaced");
    auto all = valueOf(data->settings.all());
    EXPECT_EQ(all["test.value0"], "replaced");
    EXPECT_EQ(all["test.value6"], values[6]);
    EXPECT_EQ(all["app.firstRunComplete"], false);

    ASSERT_TRUE(raw->execute("UPDATE settings SET value = '{broken' WHERE key = 'test.value1'").ok());
    auto broken = data->settings.get("test.value1");
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().message.find("test.value1"), std::string::npos) << broken.error().message;
    EXPECT_FALSE(data->settings.all().ok());
}

// Every field set on the project survives a write and read, and also a toJson/fromJson round trip.
TEST_P(DataLayerKinds, ProjectsRoundTripWithAbsentFieldsAsNull)
{
    auto full = project("prj-full", "Full Project");
    full.code = "EXC-9001";
    full.budgetCents = 123456789;
    full.tags = {"urgent", "commercial"};
    full.archived = true;
    full.clientId = "client-1";
    full.state = "QLD";
    full.latitude = -27.4698;
    full.longitude = 153.0251;
    full.numberProvisional = true;
    full.classification = "SENSITIVE";
    auto stored = valueOf(data->projects.upsertLocal(key(), full));
    auto read = valueOf(data->projects.get("prj-full"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, stored);
    EXPECT_FALSE(read->updatedAt.empty());
    EXPECT_EQ(read->state, "QLD");
    EXPECT_DOUBLE_EQ(*read->latitude, -27.4698);
    EXPECT_TRUE(read->numberProvisional);
    EXPECT_EQ(read->tags, (std::vector<std::string> {"urgent", "commercial"}));
    EXPECT_EQ(Project::fromJson(read->toJson()).value(), *read) << "the JSON form carries every field";

    // A project written without optional fields stores NULLs and reads them
    // back as absent fields, not as nulls or empty texts.
    valueOf(data->projects.upsertLocal(key(), project("prj-bare", "Bare Project")));
    // Absent optionals are stored as SQL NULL, an empty tag list as the text "[]", and a false
    // flag as 0.
    auto row = raw->selectOne("SELECT client_id, state, latitude, tags, number_provisional FROM projects WHERE id = 'prj-bare'");
    EXPECT_EQ(row.value()->dump(), R"({"client_id":null,"state":null,"latitude":null,"tags":"[]","number_provisional":0})");
    // In the JSON read back, absent optionals are omitted, while tags and archived are always
    // present.
    auto json = valueOf(data->projects.get("prj-bare"))->toJson();
    EXPECT_FALSE(json.contains("clientId"));
    EXPECT_FALSE(json.contains("latitude"));
    EXPECT_EQ(json["tags"], Json::array());
    EXPECT_EQ(json["archived"], false);

    // An empty tags column reads as an empty list; a damaged one fails the read.
    ASSERT_TRUE(raw->execute("UPDATE projects SET tags = '' WHERE id = 'prj-bare'").ok());
    EXPECT_TRUE(valueOf(data->projects.get("prj-bare"))->tags.empty());
    ASSERT_TRUE(raw->execute("UPDATE projects SET tags = 'not json' WHERE id = 'prj-bare'").ok());
    EXPECT_FALSE(data->projects.get("prj-bare").ok());
    // One damaged row makes list fail as a whole, not just the get of that project.
    EXPECT_FALSE(data->projects.list().ok());
}

// An insert keeps the carried version. Each later local write stores the previous stored version
// plus one, whatever the record carries: carried values 1, 7 and 99 give 8, 9 and 10.
TEST_P(DataLayerKinds, LocalProjectWritesAdvanceTheStoredVersionWhateverTheRecordSays)
{
    auto p = project("prj-v", "Versioned");
    p.version = 7;
    EXPECT_EQ(valueOf(data->projects.upsertLocal(key(), p)).version, 7) << "an insert keeps the given version";
    std::int64_t expected = 7;
    for (std::int64_t carried : {std::int64_t {1}, std::int64_t {7}, std::int64_t {99}}) {
        p.version = carried;
        p.name = "Versioned " + std::to_string(carried);
        auto stored = valueOf(data->projects.upsertLocal(key(), p));
        ++expected;
        EXPECT_EQ(stored.version, expected) << "record carried " << carried;
        EXPECT_EQ(valueOf(data->projects.get("prj-v"))->version, expected);
        EXPECT_EQ(valueOf(data->projects.get("prj-v"))->name, p.name);
    }

    // The sync engine's path stores what it is given, even a lower version.
    p.version = 3;
    p.updatedAt = "2020-05-01T10:00:00.000Z";
    // The sync path stores the version and updatedAt it is given. Here version 3 replaces the
    // stored 10, so a lower version can overwrite a higher one.
    valueOf(data->projects.upsertFromSync(key(), p));
    auto synced = valueOf(data->projects.get("prj-v"));
    EXPECT_EQ(synced->version, 3);
    EXPECT_EQ(synced->updatedAt, "2020-05-01T10:00:00.000Z");
}

// A project with deletedAt set is hidden by default and when includeDeleted is false.
// includeDeleted true shows both projects and "only" shows just the deleted one. Any other text,
// such as "all", is refused when the filter is parsed.
TEST_P(DataLayerKinds, ProjectFiltersAndOrder)
{
    auto gone = project("prj-gone", "Demolished Shed");
    gone.deletedAt = "2026-02-01T00:00:00.000Z";
    gone.updatedAt = "2026-02-01T00:00:00.000Z";
    valueOf(data->projects.upsertFromSync(key(), gone));
    auto fresh = project("prj-fresh", "Fresh Build");
    fresh.updatedAt = "2030-01-01T00:00:00.000Z";
    fresh.status = "active";
    valueOf(data->projects.upsertFromSync(key(), fresh));

    auto parse = [](Json filter) { return ProjectFilter::fromJson(filter).value(); };
    auto live = itemsOf(data->projects.list(parse(Json::object())));
    EXPECT_EQ(live.size(), 1u);
    EXPECT_EQ(live.front().id, "prj-fresh") << "newest change first";
    EXPECT_EQ(itemsOf(data->projects.list(parse({{"includeDeleted", false}}))).size(), 1u);
    EXPECT_EQ(itemsOf(data->projects.list(parse({{"includeDeleted", true}}))).size(), 2u);
    EXPECT_EQ(idsOf(itemsOf(data->projects.list(parse({{"includeDeleted", "only"}})))),
        (std::vector<std::string> {"prj-gone"}));
    for (const auto& p : itemsOf(data->projects.list(parse({{"status", "active"}}))))
        EXPECT_EQ(p.status, "active");
    EXPECT_FALSE(ProjectFilter::fromJson({{"includeDeleted", "all"}}).ok());
}

// Search text is matched as a literal, case-insensitive substring. %, _ and a backslash match only
// names that contain them, and quotes need no escaping. SQL-like text simply finds nothing.
// Results are sorted before comparing, because only membership is checked here.
TEST_P(DataLayerKinds, SearchTextMatchesLiterallyAndIgnoresCase)
{
    const std::pair<const char*, const char*> named[] = {{"prj-pct", "100% Fitout"}, {"prj-under", "Quokka_7 Yard"},
        {"prj-quote", "O'Brien \"Big\" House"}, {"prj-slash", "Back\\slash Reno"}, {"prj-plain", "Quokka 17 Yard"}};
    for (const auto& [id, name] : named)
        valueOf(data->projects.upsertLocal(key(), project(id, name)));

    struct Case {
        const char* search;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"%", {"prj-pct"}},
        {"_", {"prj-under"}},
        {"a_7", {"prj-under"}},
        {"'", {"prj-quote"}},
        {"\"big\"", {"prj-quote"}},
        {"\\", {"prj-slash"}},
        {"' OR '1'='1", {}},
        {"'); DROP TABLE projects; --", {}},
        {"quokka", {"prj-plain", "prj-under"}},
        {"QUOKKA 17", {"prj-plain"}},
    };
    for (const auto& c : cases) {
        ProjectFilter filter;
        filter.search = c.search;
        auto ids = idsOf(itemsOf(data->projects.list(filter)));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids) << "search " << c.search;
    }
    EXPECT_EQ(itemsOf(data->projects.list()).size(), 5u) << "the table is intact";

    // The same rule holds for entity data and asset names.
    auto e = entity("e-pct", std::nullopt);
    e.data = {{"note", "discount 50%_off"}};
    valueOf(data->entities.upsertLocal(key(), e));
    valueOf(data->entities.upsertLocal(key(), entity("e-plain", std::nullopt)));
    // Entity search reaches into the data JSON: both "50%_" and "%" find only the record whose
    // data holds those characters.
    EntityFilter byData;
    byData.search = "50%_";
    EXPECT_EQ(idsOf(itemsOf(data->entities.list(byData))), (std::vector<std::string> {"e-pct"}));
    byData.search = "%";
    EXPECT_EQ(idsOf(itemsOf(data->entities.list(byData))), (std::vector<std::string> {"e-pct"}));
}

// Counts are reported for all five statuses even when zero. The fields of SyncCounts follow the
// JSON key order, so {0, 0, 3, 2, 0} means three COMPLETE and two FAILED. list with a status set
// returns matching items newest updatedAt first. clearCompleted returns how many items it removed.
TEST_P(DataLayerKinds, SyncQueueCountsClearingAndPatches)
{
    EXPECT_EQ(valueOf(data->sync.clearCompleted()), 0) << "a new database queues nothing";
    EXPECT_EQ(valueOf(data->sync.counts()).toJson().dump(),
        R"({"PENDING":0,"SYNCING":0,"COMPLETE":0,"FAILED":0,"CONFLICT":0})");

    const std::pair<const char*, const char*> rows[] = {{"op-complete-1", "COMPLETE"}, {"op-failed-1", "FAILED"},
        {"op-complete-2", "COMPLETE"}, {"op-failed-2", "FAILED"}, {"op-complete-3", "COMPLETE"}};
    int minute = 10;
    // Each item is stamped a minute after the one before, at minutes 10 to 14. That is why
    // op-failed-2 sorts before op-failed-1.
    for (const auto& [id, status] : rows)
        succeeds(data->sync.enqueue(queueItem(id, status, "2026-03-01T10:" + std::to_string(minute++) + ":00.000Z")));
    EXPECT_EQ(valueOf(data->sync.counts()), (SyncCounts {0, 0, 3, 2, 0}));
    EXPECT_EQ(idsOf(itemsOf(data->sync.list({"FAILED", "PENDING"}))),
        (std::vector<std::string> {"op-failed-2", "op-failed-1"}));
    EXPECT_EQ(itemsOf(data->sync.list()).size(), 5u);
    EXPECT_EQ(valueOf(data->sync.clearCompleted()), 3);
    EXPECT_EQ(idsOf(itemsOf(data->sync.list())), (std::vector<std::string> {"op-failed-2", "op-failed-1"}));

    // A patch sets only its fields; updatedAt is the patch's or now.
    EXPECT_TRUE(valueOf(data->sync.update("op-failed-1",
        {{"status", "CONFLICT"}, {"attempts", 2}, {"error", nullptr}, {"remoteVersion", 4},
            {"updatedAt", "2026-03-02T00:00:00.000Z"}})));
    auto patched = valueOf(data->sync.get("op-failed-1"));
    EXPECT_EQ(patched->status, "CONFLICT");
    EXPECT_EQ(patched->attempts, 2);
    EXPECT_FALSE(patched->error.has_value());
    EXPECT_EQ(patched->remoteVersion, 4);
    EXPECT_EQ(patched->updatedAt, "2026-03-02T00:00:00.000Z");
    EXPECT_EQ(patched->recordId, "prj-1");
    // The second patch has no updatedAt, so it gets the clock's time. That is the fixture's start
    // time plus the five minutes advanced here, 08:35.
    clock.advance(std::chrono::minutes(5));
    EXPECT_TRUE(valueOf(data->sync.update("op-failed-2", {{"attempts", 5}})));
    EXPECT_EQ(valueOf(data->sync.get("op-failed-2"))->updatedAt, "2026-06-01T08:35:00.000Z");

    // update returns false for an id with no row, rather than an error. A field it does not know,
    // or a value of the wrong type, is refused as InvalidArgument.
    EXPECT_FALSE(valueOf(data->sync.update("no-such-op", {{"status", "COMPLETE"}})));
    EXPECT_EQ(data->sync.update("op-failed-2", {{"bogus", 1}}).error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(data->sync.update("op-failed-2", {{"attempts", "many"}}).error().code, ErrorCode::InvalidArgument);

    // Constraint violations reach the caller as the statement reported them.
    auto invalid = data->sync.update("op-failed-2", {{"status", "LOST"}});
    ASSERT_FALSE(invalid.ok());
    EXPECT_NE(invalid.error().message.find("CHECK constraint failed"), std::string::npos) << invalid.error().message;
    auto duplicate = data->sync.enqueue(queueItem("op-failed-2", "PENDING", "2026-03-03T00:00:00.000Z"));
    ASSERT_FALSE(duplicate.ok());
    EXPECT_NE(duplicate.error().message.find("UNIQUE constraint failed"), std::string::npos);
}

// Events come back newest createdAt first, so a limit of 3 keeps the three newest of the four.
TEST_P(DataLayerKinds, SyncEventsNewestFirstWithLimit)
{
    for (int i = 0; i < 4; ++i) {
        SyncEvent event;
        event.id = "ev-" + std::to_string(i);
        event.direction = "push";
        event.status = "COMPLETE";
        event.createdAt = "2030-01-0" + std::to_string(i + 1) + "T00:00:00.000Z";
        succeeds(data->sync.logEvent(event));
    }
    EXPECT_EQ(idsOf(itemsOf(data->sync.events(PageRequest::first(3)))), (std::vector<std::string> {"ev-3", "ev-2", "ev-1"}));
    EXPECT_EQ(itemsOf(data->sync.events()).size(), 4u);
    // An unset queueId stays absent on the record but appears as null in its JSON, unlike the
    // absent fields of projects.
    EXPECT_TRUE(itemsOf(data->sync.events(PageRequest::first(1))).front().queueId == std::nullopt);
    EXPECT_TRUE(itemsOf(data->sync.events(PageRequest::first(1))).front().toJson()["queueId"].is_null()) << "other records show NULL as null";
}

// A filter without projectId matches every project, while projectId null matches only records with
// no project. Archived and deleted records are hidden unless included. Results are newest
// updatedAt first: e-none, e-a, e-b, by stamps a day apart. parentId null matches all three, since
// none has a parent. A numeric projectId is refused when the filter is parsed.
TEST_P(DataLayerKinds, EntityProjectFilterDistinguishesNullFromAbsent)
{
    valueOf(data->entities.upsertFromSync(key(), entity("e-none", std::nullopt, "2026-01-03T00:00:00.000Z")));
    valueOf(data->entities.upsertFromSync(key(), entity("e-a", "prj-a", "2026-01-02T00:00:00.000Z")));
    valueOf(data->entities.upsertFromSync(key(), entity("e-b", "prj-b", "2026-01-01T00:00:00.000Z")));
    auto archived = entity("e-archived", std::nullopt);
    archived.archived = true;
    valueOf(data->entities.upsertFromSync(key(), archived));
    auto deleted = entity("e-deleted", "prj-a");
    deleted.deleted = true;
    valueOf(data->entities.upsertFromSync(key(), deleted));

    struct Case {
        Json filter;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {Json::object(), {"e-none", "e-a", "e-b"}},
        {{{"projectId", nullptr}}, {"e-none"}},
        {{{"projectId", "prj-a"}}, {"e-a"}},
        {{{"projectId", nullptr}, {"includeArchived", true}}, {"e-none", "e-archived"}},
        {{{"projectId", "prj-a"}, {"includeDeleted", true}}, {"e-a", "e-deleted"}},
        {{{"entityType", "DEFECT"}}, {}},
        {{{"parentId", nullptr}}, {"e-none", "e-a", "e-b"}},
    };
    for (const auto& c : cases) {
        auto filter = EntityFilter::fromJson(c.filter);
        ASSERT_TRUE(filter.ok()) << filter.error().message;
        EXPECT_EQ(idsOf(itemsOf(data->entities.list(*filter))), c.ids) << c.filter.dump();
    }
    EXPECT_FALSE(EntityFilter::fromJson({{"projectId", 5}}).ok());
}

// syncVersion follows the same rule as project versions. The insert keeps 4, local writes give 5
// and then 6 whatever is carried, and the sync path stores 2 as given. The tag filter matches an
// exact element of data.tags, so "not-urgent" is no match for "urgent".
TEST_P(DataLayerKinds, EntityVersionsTagsAndConstraints)
{
    auto e = entity("e-1", "prj-a");
    e.syncVersion = 4;
    e.data = {{"tags", Json::array({"urgent", "site"})}, {"amountCents", 1200}};
    EXPECT_EQ(valueOf(data->entities.upsertLocal(key(), e)).syncVersion, 4) << "an insert keeps the given syncVersion";
    e.syncVersion = 1;
    EXPECT_EQ(valueOf(data->entities.upsertLocal(key(), e)).syncVersion, 5);
    e.syncVersion = 40;
    EXPECT_EQ(valueOf(data->entities.upsertLocal(key(), e)).syncVersion, 6);
    auto stored = valueOf(data->entities.get("RFI", EntityId("rfi-e-1")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->syncVersion, 6);
    EXPECT_EQ(stored->data, e.data);
    EXPECT_FALSE(valueOf(data->entities.get("RFI", EntityId("no-such"))).has_value());

    e.syncVersion = 2;
    e.updatedAt = "2021-01-01T00:00:00.000Z";
    valueOf(data->entities.upsertFromSync(key(), e));
    stored = valueOf(data->entities.get("RFI", EntityId("rfi-e-1")));
    EXPECT_EQ(stored->syncVersion, 2);
    EXPECT_EQ(stored->updatedAt, "2021-01-01T00:00:00.000Z");

    auto other = entity("e-2", "prj-a");
    other.data = {{"tags", Json::array({"not-urgent"})}};
    valueOf(data->entities.upsertLocal(key(), other));
    EntityFilter tagged;
    tagged.tag = "urgent";
    EXPECT_EQ(idsOf(itemsOf(data->entities.list(tagged))), (std::vector<std::string> {"e-1"}));

    // Another row with the same (entity type, entity id) is refused.
    auto clash = entity("e-3", std::nullopt);
    // Same type and entity id as e-1, but a different row id.
    clash.entityId = "rfi-e-1";
    auto refused = data->entities.upsertLocal(key(), clash);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("UNIQUE constraint failed"), std::string::npos);

    // An empty data column reads as an empty object; a damaged one fails.
    ASSERT_TRUE(raw->execute("UPDATE module_entities SET data = '' WHERE id = 'e-2'").ok());
    EXPECT_EQ(valueOf(data->entities.get("RFI", EntityId("rfi-e-2")))->toJson()["data"], Json::object());
    ASSERT_TRUE(raw->execute("UPDATE module_entities SET data = '[1' WHERE id = 'e-2'").ok());
    EXPECT_FALSE(data->entities.list().ok());
}

// Queued transfers come lowest priority number first, then oldest first within a priority. So
// t-new-1 (priority 1) leads, followed by the two at priority 5, the older first. Without a status
// filter, the paused transfer at priority 0 comes first. upsert replaces by id, and remove reports
// whether a row was there.
TEST_P(DataLayerKinds, TransfersByPriorityThenAge)
{
    auto transfer = [](std::string id, std::int64_t priority, std::string createdAt, std::string status = "queued") {
        AssetTransfer t;
        t.id = std::move(id);
        t.assetId = "asset-1";
        t.direction = "upload";
        t.priority = priority;
        t.createdAt = std::move(createdAt);
        t.status = std::move(status);
        return t;
    };
    valueOf(data->transfers.upsert(transfer("t-old-5", 5, "2026-01-01T00:00:00.000Z")));
    valueOf(data->transfers.upsert(transfer("t-new-1", 1, "2026-01-03T00:00:00.000Z")));
    valueOf(data->transfers.upsert(transfer("t-mid-5", 5, "2026-01-02T00:00:00.000Z")));
    valueOf(data->transfers.upsert(transfer("t-paused", 0, "2026-01-01T00:00:00.000Z", "paused")));
    EXPECT_EQ(idsOf(itemsOf(data->transfers.list("queued"))), (std::vector<std::string> {"t-new-1", "t-old-5", "t-mid-5"}));
    EXPECT_EQ(itemsOf(data->transfers.list()).front().id, "t-paused");

    auto moved = transfer("t-old-5", 5, "2026-01-01T00:00:00.000Z", "running");
    moved.transferredBytes = 8 * 1024 * 1024;
    valueOf(data->transfers.upsert(moved));
    EXPECT_EQ(valueOf(data->transfers.get("t-old-5"))->transferredBytes, 8 * 1024 * 1024);
    EXPECT_TRUE(valueOf(data->transfers.remove("t-old-5")));
    EXPECT_FALSE(valueOf(data->transfers.remove("t-old-5")));
    EXPECT_FALSE(valueOf(data->transfers.get("t-old-5")).has_value());
}

// Assets with status "deleted" are left out unless includeDeleted is set, and projectId null picks
// the one with no project. Search covers originalFilename, ignores case and takes _ literally.
// byChecksum returns only an available asset. The helper never sets storageMode, yet the stored
// asset reads back as "cloud".
TEST_P(DataLayerKinds, AssetsFiltersAndChecksumLookup)
{
    auto asset = [](std::string id, std::string filename, std::string status, std::optional<std::string> projectId) {
        Asset a;
        a.id = id;
        a.assetId = "asset-" + id;
        a.organizationId = "org-example";
        a.projectId = std::move(projectId);
        a.filename = filename;
        a.originalFilename = "Original " + filename;
        a.checksum = "sha-" + id;
        a.status = std::move(status);
        a.createdAt = "2026-01-01T00:00:00.000Z";
        return a;
    };
    valueOf(data->assets.upsertLocal(key(), asset("1", "site_photo.jpg", "available", "prj-a")));
    valueOf(data->assets.upsertLocal(key(), asset("2", "plans.pdf", "deleted", "prj-a")));
    valueOf(data->assets.upsertLocal(key(), asset("3", "invoice.pdf", "pending", std::nullopt)));
    auto byFilter = [&](Json filter) { return idsOf(itemsOf(data->assets.list(AssetFilter::fromJson(filter).value()))); };
    auto all = byFilter(Json::object());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string> {"1", "3"}));
    EXPECT_EQ(byFilter({{"projectId", nullptr}}), (std::vector<std::string> {"3"}));
    EXPECT_EQ(byFilter({{"search", "ORIGINAL SITE_"}}), (std::vector<std::string> {"1"}));
    EXPECT_EQ(byFilter({{"status", "deleted"}, {"includeDeleted", true}}), (std::vector<std::string> {"2"}));
    EXPECT_EQ(valueOf(data->assets.byChecksum("sha-1"))->id, "1");
    EXPECT_FALSE(valueOf(data->assets.byChecksum("sha-3")).has_value()) << "only available assets are reused";
    EXPECT_EQ(valueOf(data->assets.get(AssetId("asset-3")))->storageMode, "cloud");
}

// touchSync stores the given time with milliseconds added to its text. The first upsertUser keeps
// the given updatedAt, but replacing the user stamps the clock's time. A second
// classifications.set on the same type and id keeps the first id and setAt and replaces
// classification and setBy. "SECRET" is refused.
TEST_P(DataLayerKinds, DevicesIdentityAndClassifications)
{
    DeviceRegistration device;
    device.id = "dev-this";
    device.name = "Site Office";
    device.platform = "linux";
    device.registeredAt = "2030-01-01T00:00:00.000Z";
    device.isCurrent = true;
    succeeds(data->devices.upsert(device));
    succeeds(data->devices.touchSync("dev-this", *Timestamp::parse("2030-02-02T00:00:00Z")));
    auto current = valueOf(data->devices.current());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->lastSyncAt, "2030-02-02T00:00:00.000Z");
    EXPECT_EQ(current->toJson()["isCurrent"], true);
    EXPECT_EQ(itemsOf(data->devices.list()).front().id, "dev-this");

    User user;
    user.id = "usr-new";
    user.email = "new@example.com";
    user.name = "New User";
    user.roles = {"builder"};
    user.updatedAt = "2020-01-01T00:00:00.000Z";
    succeeds(data->identity.upsertUser(user));
    EXPECT_EQ(valueOf(data->identity.getUser("usr-new"))->updatedAt, "2020-01-01T00:00:00.000Z");
    user.roles = {"builder", "admin"};
    succeeds(data->identity.upsertUser(user));
    auto cached = valueOf(data->identity.getUser("usr-new"));
    EXPECT_EQ(cached->roles, (std::vector<std::string> {"builder", "admin"}));
    EXPECT_EQ(cached->updatedAt, clock.now().toString()) << "replacing a cached user stamps it now";

    auto first = valueOf(data->classifications.set({"RFI", "rfi-1", "SENSITIVE", "usr-a"}));
    auto second = valueOf(data->classifications.set({"RFI", "rfi-1", "RESTRICTED", std::nullopt}));
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.setAt, first.setAt);
    EXPECT_EQ(second.classification, "RESTRICTED");
    EXPECT_FALSE(second.setBy.has_value());
    EXPECT_EQ(valueOf(data->classifications.get("RFI", EntityId("rfi-1"))), second);
    valueOf(data->classifications.set({"DEFECT", "def-1", "PUBLIC", std::nullopt}));
    EXPECT_EQ(itemsOf(data->classifications.list("RFI")).size(), 1u);
    EXPECT_EQ(itemsOf(data->classifications.list()).size(), 2u);
    EXPECT_FALSE(data->classifications.set({"RFI", "rfi-2", "SECRET", std::nullopt}).ok());
}

// After close, the SQLite kind refuses calls with "the database is closed". The memory kind keeps
// serving its five projects.
TEST_P(DataLayerKinds, CloseEndsTheFileConnectionButNotTheMemorySession)
{
    writeFiveProjects();
    data->close();
    if (GetParam() == RepositoryKind::Sqlite) {
        auto ping = data->ping();
        ASSERT_FALSE(ping.ok());
        EXPECT_EQ(ping.error().message, "the database is closed");
        EXPECT_FALSE(data->projects.list().ok());
    } else {
        succeeds(data->ping());
        EXPECT_EQ(itemsOf(data->projects.list()).size(), 5u);
    }
}

// Parse errors name the record and the field. version must be an integer: text, 7.5 and 2^63 (one
// past the largest int64) are refused, while 5.0 is accepted for an entity. An archived flag of 1
// reads as true. Missing data reads as an empty object, and a missing projectId appears as null in
// JSON.
TEST(Records, JsonFormChecksTypes)
{
    struct Case {
        Json json;
        const char* error; // empty when accepted
    };
    const Case cases[] = {
        {{{"id", "p"}, {"orgId", "o"}, {"name", "n"}}, ""},
        {{{"id", "p"}, {"orgId", "o"}}, "project: `name` is required"},
        {{{"id", "p"}, {"orgId", "o"}, {"name", "n"}, {"version", "7"}}, "project: `version` must be an integer"},
        {{{"id", "p"}, {"orgId", "o"}, {"name", "n"}, {"version", 7.5}}, "project: `version` must be an integer"},
        {{{"id", "p"}, {"orgId", "o"}, {"name", "n"}, {"version", Json(std::uint64_t {1} << 63)}},
            "project: `version` must be an integer"},
        {{{"id", "p"}, {"orgId", "o"}, {"name", "n"}, {"tags", Json::array({1})}}, "project: `tags` must be a list of text"},
        {{{"id", "p"}, {"orgId", "o"}, {"name", "n"}, {"latitude", "north"}}, "project: `latitude` must be a number"},
        {Json::array(), "project must be an object"},
    };
    for (const auto& c : cases) {
        auto parsed = Project::fromJson(c.json);
        if (std::string(c.error).empty())
            EXPECT_TRUE(parsed.ok()) << c.json.dump();
        else
            EXPECT_EQ(parsed.ok() ? std::string() : parsed.error().message, c.error) << c.json.dump();
    }
    auto flags = ModuleEntity::fromJson({{"id", "1"}, {"entityType", "RFI"}, {"entityId", "r"},
        {"organizationId", "o"}, {"name", "n"}, {"archived", 1}, {"deleted", false}, {"version", 5.0}});
    ASSERT_TRUE(flags.ok()) << flags.error().message;
    EXPECT_TRUE(flags->archived) << "flags stored as 0/1 read as booleans";
    EXPECT_EQ(flags->data, Json::object());
    EXPECT_EQ(flags->toJson()["projectId"], nullptr);
}

// --- paging ---------------------------------------------------------------------

static_assert(!std::is_default_constructible_v<WriteKey>,
    "only the workspace service and the sync engine (and the tests) make write keys");

namespace repositories_paging_test {

// One page of a list as its ids, setting the cursor of the next page.
using IdPageReader
    = std::function<Result<std::vector<std::string>>(const PageRequest&, std::optional<std::string>& next)>;

// Passes a failed page through as its error. Otherwise it stores the page's next cursor in next
// and returns the page's ids.
template <typename T>
Result<std::vector<std::string>> idPage(Result<Page<T>> page, std::optional<std::string>& next)
{
    if (!page)
        return page.error();
    next = page->nextCursor;
    return idsOf(page->items);
}

// Reads a list page by page and returns the ids in the order read; checks
// that no page is larger than asked and that only the last has no cursor.
std::vector<std::string> walkPages(const IdPageReader& read, std::int64_t limit, int& pages)
{
    std::vector<std::string> ids;
    PageRequest request = PageRequest::first(limit);
    pages = 0;
    for (;;) {
        std::optional<std::string> next;
        auto page = read(request, next);
        if (!page.ok())
            throw std::runtime_error(page.error().message);
        ++pages;
        EXPECT_LE(static_cast<std::int64_t>(page->size()), limit);
        ids.insert(ids.end(), page->begin(), page->end());
        // A missing cursor ends the walk even when the first page is empty. That is why an empty
        // list counts as one page.
        if (!next)
            return ids;
        EXPECT_EQ(static_cast<std::int64_t>(page->size()), limit) << "only the last page is short";
        // Only a cursor the previous page issued is passed on, so each walk exercises the cursors
        // the list hands out.
        request.cursor = std::move(next);
    }
}

} // namespace repositories_paging_test

// Eight rows of every kind share one stamp, so the order depends on the tie-break. Each list read
// at kMaxLimit must fit in one page. Reads at limits 1, 2 and 3 must give the same ids in the same
// order.
TEST_P(DataLayerKinds, EveryListIsReadInPagesWithoutSkipsOrRepeats)
{
    using namespace repositories_paging_test;
    // Many rows share a stamp, so the pages must break ties the way the list does.
    const std::string stamp = "2026-04-01T00:00:00.000Z";
    for (int i = 0; i < 8; ++i) {
        auto n = std::to_string(i);
        auto p = project("prj-page-" + n, "Paged " + n);
        p.updatedAt = stamp;
        valueOf(data->projects.upsertFromSync(key(), p));
        auto e = entity("e-page-" + n, "prj-page-0", stamp);
        // Only even-numbered entities are tagged, so the tagged list has four rows and its pages
        // must filter in the query.
        if (i % 2 == 0)
            e.data = {{"tags", Json::array({"urgent"})}};
        valueOf(data->entities.upsertFromSync(key(), e));
        succeeds(data->sync.enqueue(queueItem("op-page-" + n, "PENDING", stamp)));
        AuditEvent entry;
        entry.id = "aud-page-" + n;
        entry.action = "test." + n;
        entry.createdAt = stamp;
        succeeds(data->audit.append(entry));
        AssetTransfer t;
        t.id = "t-page-" + n;
        t.assetId = "asset-1";
        t.direction = "upload";
        // Priorities cycle through 0, 1 and 2, so the transfers list has ties on priority as well
        // as on the stamp.
        t.priority = i % 3;
        t.createdAt = stamp;
        valueOf(data->transfers.upsert(t));
        valueOf(data->classifications.set({"RFI", "rfi-page-" + n, "PUBLIC", std::nullopt}));
        Asset a;
        a.id = "a-page-" + n;
        a.assetId = "asset-page-" + n;
        a.organizationId = "org-example";
        a.filename = "photo-" + n + ".jpg";
        a.originalFilename = a.filename;
        a.createdAt = stamp;
        valueOf(data->assets.upsertLocal(key(), a)); // stamped by the clock, which stands still
    }
    EntityFilter tagged;
    tagged.tag = "urgent";

    const std::pair<const char*, IdPageReader> lists[] = {
        {"projects", [&](const PageRequest& r, auto& next) { return idPage(data->projects.list({}, r), next); }},
        {"tagged entities", [&](const PageRequest& r, auto& next) { return idPage(data->entities.list(tagged, r), next); }},
        {"sync queue", [&](const PageRequest& r, auto& next) { return idPage(data->sync.list({}, r), next); }},
        {"sync events", [&](const PageRequest& r, auto& next) { return idPage(data->sync.events(r), next); }},
        {"audit", [&](const PageRequest& r, auto& next) { return idPage(data->audit.list(r), next); }},
        {"devices", [&](const PageRequest& r, auto& next) { return idPage(data->devices.list(r), next); }},
        {"assets", [&](const PageRequest& r, auto& next) { return idPage(data->assets.list({}, r), next); }},
        {"transfers", [&](const PageRequest& r, auto& next) { return idPage(data->transfers.list({}, r), next); }},
        {"classifications",
            [&](const PageRequest& r, auto& next) { return idPage(data->classifications.list({}, r), next); }},
    };
    for (const auto& [name, read] : lists) {
        SCOPED_TRACE(name);
        int pages = 0;
        auto whole = walkPages(read, PageRequest::kMaxLimit, pages);
        EXPECT_EQ(pages, 1);
        for (std::int64_t limit : {std::int64_t {1}, std::int64_t {2}, std::int64_t {3}}) {
            auto paged = walkPages(read, limit, pages);
            EXPECT_EQ(paged, whole) << "limit " << limit;
            // The expected page count is the ceiling (n + limit - 1) / limit, at least 1. For
            // example, eight projects at limit 3 take 3 pages (3, 3, 2). Devices and sync events,
            // none written here, take 1.
            EXPECT_EQ(pages, std::max<int>(1, static_cast<int>((whole.size() + limit - 1) / limit))) << "limit " << limit;
        }
    }

    // The tag is matched in the query: a page holds tagged entities only.
    EXPECT_EQ(idsOf(itemsOf(data->entities.list(tagged, PageRequest::first(3)))),
        (std::vector<std::string> {"e-page-6", "e-page-4", "e-page-2"}));
    // Entries of one millisecond keep the order they were written in, newest first.
    auto entries = itemsOf(data->audit.list(PageRequest::first(3)));
    // The first page of three holds the last three entries appended, test.7 down to test.5.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].action, "test.7");
    EXPECT_EQ(entries[2].action, "test.5");
}

// The cursor marks a position in the newest-first order, not an offset. A project written an hour
// later sorts ahead of that position, so the second page holds the remaining three of the original
// five. With the first two, that makes five, none repeated.
TEST_P(DataLayerKinds, ARowAddedBetweenPagesDoesNotRepeatAnother)
{
    writeFiveProjects();
    auto first = valueOf(data->projects.list({}, PageRequest::first(2)));
    ASSERT_TRUE(first.nextCursor);
    clock.advance(std::chrono::hours(1));
    valueOf(data->projects.upsertLocal(key(), project("prj-late", "Added Later")));
    auto rest = valueOf(data->projects.list({}, PageRequest {PageRequest::kMaxLimit, first.nextCursor}));
    auto ids = idsOf(first.items);
    for (const auto& p : rest.items)
        ids.push_back(p.id);
    EXPECT_EQ(ids.size(), 5u) << "the five rows that were there, each once";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "prj-late"), 0) << "the newer row sorts before the cursor";
}

// A limit of 0 or above kMaxLimit is refused with InvalidArgument and no reason. A cursor that is
// not JSON, is an object, has the wrong length or has a non-text element carries the reason
// page.invalid_cursor.
TEST_P(DataLayerKinds, PagesRefuseLimitsAndCursorsTheyDidNotIssue)
{
    writeFiveProjects();
    struct Case {
        PageRequest request;
        const char* reason; // empty: no reason, just invalid_argument
    };
    const Case cases[] = {
        {PageRequest {0, std::nullopt}, ""},
        {PageRequest {PageRequest::kMaxLimit + 1, std::nullopt}, ""},
        {PageRequest {10, "garbage"}, "page.invalid_cursor"},
        {PageRequest {10, "[]"}, "page.invalid_cursor"},
        {PageRequest {10, R"(["2026-01-01T00:00:00.000Z"])"}, "page.invalid_cursor"},
        {PageRequest {10, R"(["2026-01-01T00:00:00.000Z", {"id": 1}])"}, "page.invalid_cursor"},
        {PageRequest {10, R"(["x", "y", "z"])"}, "page.invalid_cursor"},
        {PageRequest {10, R"({"updated_at": "x"})"}, "page.invalid_cursor"},
    };
    for (const auto& c : cases) {
        auto listed = data->projects.list({}, c.request);
        ASSERT_FALSE(listed.ok()) << c.request.limit << " " << c.request.cursor.value_or("");
        EXPECT_EQ(listed.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(listed.error().reason, c.reason);
    }
    // A hostile cursor is a bound value like any other.
    auto hostile = data->projects.list({}, PageRequest {10, R"(["'); DROP TABLE projects; --", "x"])"});
    // A cursor of two texts passes the shape check whatever they contain. The text is bound as a
    // value, so the table keeps all five projects.
    ASSERT_TRUE(hostile.ok()) << hostile.error().message;
    EXPECT_EQ(itemsOf(data->projects.list()).size(), 5u);

    // PageRequest::fromJson gives kDefaultLimit for null or an empty object. 50.0 counts as the
    // integer 50, and a null cursor as no cursor. A zero or fractional limit, a limit as text, a
    // numeric cursor or an array is refused.
    const std::pair<Json, std::optional<std::int64_t>> fromJson[] = {
        {nullptr, PageRequest::kDefaultLimit},
        {Json::object(), PageRequest::kDefaultLimit},
        {{{"limit", 50}}, 50},
        {{{"limit", 50.0}, {"cursor", nullptr}}, 50},
        {{{"limit", 0}}, std::nullopt},
        {{{"limit", 2.5}}, std::nullopt},
        {{{"limit", "50"}}, std::nullopt},
        {{{"cursor", 5}}, std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const auto& [json, limit] : fromJson) {
        auto request = PageRequest::fromJson(json);
        EXPECT_EQ(request.ok() ? std::optional(request->limit) : std::nullopt, limit) << json.dump();
    }
}

// Each change opens a transaction scope and writes an entity and a queue item through two
// repositories, committing only when asked. A scope left uncommitted discards both writes, and a
// commit keeps both. After close, the SQLite kind can no longer open a transaction, and reports
// the reason database.closed.
TEST_P(DataLayerKinds, AChangeAcrossRepositoriesIsStoredWholeOrNotAtAll)
{
    auto change = [&](const char* id, bool commit) {
        auto scope = data->transaction();
        ASSERT_TRUE(scope.ok()) << scope.error().message;
        valueOf(data->entities.upsertLocal(key(), entity(id, "prj-a")));
        succeeds(data->sync.enqueue(queueItem(std::string("op-") + id, "PENDING", clock.now().toString())));
        if (commit)
            succeeds(scope->commit());
    };
    change("e-dropped", false);
    EXPECT_FALSE(valueOf(data->entities.get("RFI", EntityId("rfi-e-dropped"))).has_value());
    EXPECT_FALSE(valueOf(data->sync.get("op-e-dropped")).has_value());
    change("e-kept", true);
    EXPECT_TRUE(valueOf(data->entities.get("RFI", EntityId("rfi-e-kept"))).has_value());
    EXPECT_TRUE(valueOf(data->sync.get("op-e-kept")).has_value());
    data->close();
    if (GetParam() == RepositoryKind::Sqlite)
        EXPECT_EQ(data->transaction().error().reason, "database.closed");
}
