/*
 * Checks how projects and records are numbered when two desktops sync through a demo platform.
 * Each Desk builds a desktop the way the application does: a migrated database, a change queue,
 * the record writer, the workspace and project services, settings and numbering over the typed
 * platform client, and a sync engine. Going offline points that client at an address where nothing
 * listens and tells the engine it is offline. The tests create projects or records offline, which
 * get provisional numbers, then run sync cycles in a fixed order. They check that every desk ends
 * with the same final platform numbers and nothing left unsent.
 */
#include "TestSupport.h"
#include "api/PlatformApi.h"
#include "app/Application.h"
#include "base/EventLoop.h"
#include "http/HttpClient.h"
#include "projects/Numbering.h"
#include "projects/ProjectService.h"
#include "server/PlatformHarness.h"
#include "settings/SettingsService.h"
#include "support/MigratedDatabase.h"
#include "support/SyncDesktop.h"
#include "sync/ChangeQueue.h"
#include "sync/PlatformSyncTransport.h"
#include "sync/SyncClient.h"
#include "sync/SyncEngine.h"
#include "workspace/RecordNumbers.h"
#include "workspace/RecordWriter.h"
#include "workspace/WorkspaceService.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace halvern;
using namespace halvern::sync;

// Named rather than anonymous: every test file shares one unity build.
namespace numbering_sync_test {

namespace harness = server::harness;

using Person = test::SyncAccount;

// Where nothing listens: a platform that cannot be reached.
constexpr const char* kUnreachable = "http://127.0.0.1:1";

// One desktop as the application composes it for numbering: its own
// halvern.db, the record writer and the project service with their
// numbering over the typed platform client, and the sync engine, as a
// registered device of its person. Offline, the platform client points
// where nothing answers and the engine does not run.
struct Desk {
    // Members are built in declaration order, not in the order of this list. So person, deviceId
    // and platformUrl exist before platformApi reads the url, and db exists before any
    // repositories lambda can run. The session lambda returns a copy on every call, so the fields
    // filled in the body below are what the writer sees.
    Desk(EventLoop& loop, http::HttpClient& http, std::string url, Person who, std::string device)
        : person(std::move(who))
        , deviceId(std::move(device))
        , platformUrl(std::move(url))
        , platformApi(http, platformUrl)
        , client(platformApi)
        , writer([this]() -> Result<database::Repositories*> { return &db.repositories(); }, queue, db.clock,
              [this] { return session; }, app::recordKinds())
        , workspace(writer)
        , projects(writer, workspace)
        , settings(settings::AppConfig::fromBuild(), [this]() -> Result<database::Repositories*> { return &db.repositories(); })
        , numbering(settings, client, writer)
        , numbers(writer, settings, client)
        , loop(loop)
    {
        // Gives the writer a signed-in identity with every permission and a trusted device, so
        // saves are not refused on permission grounds.
        session.userId = person.userId;
        session.tenantId = person.tenantId;
        session.permissions = permissions::PermissionSet::all();
        session.deviceTrust = policy::DeviceTrust::Trusted;
        // Settings must be loaded before a section is written. Every desk starts in sequential
        // numbering mode; the estimate-mode test changes only its own desk.
        settings.loadSettings().value();
        settings.setSection("projects", Json {{"numberingMode", "sequential"}}).value();
        // The project service takes a pointer to the numbering, which is a member, so it lives as
        // long as this desk.
        projects.setNumbering(&numbering);

        // Every typed-client request carries this person's fixed access token.
        api::TokenSource source;
        source.getAccessToken = [token = person.token]() -> Task<std::optional<std::string>> { co_return token; };
        platformApi.configureAuth(std::move(source));

        // The transport is a factory that builds a fresh PlatformSyncTransport whose url lambda
        // reads platformUrl. goOffline never changes that member, so offline for the engine is
        // decided only by isOnline, not by where the transport points.
        SyncEngineOptions options;
        options.kinds = &app::recordKinds();
        options.repositories = [this]() -> Result<database::Repositories*> { return &db.repositories(); };
        options.transport = [this, &http] {
            return std::make_shared<PlatformSyncTransport>(
                http, [this] { return platformUrl; },
                [token = person.token]() -> Task<std::optional<std::string>> { co_return token; },
                [this]() -> std::optional<SyncContext> { return SyncContext {person.tenantId, person.userId, deviceId}; },
                systemClock);
        };
        // Read on each engine pass, so goOffline and goOnline take effect on the next cycle.
        options.isOnline = [this] { return online; };
        options.getDeviceId = [this]() -> std::optional<std::string> { return deviceId; };
        options.session = [this] { return SyncSessionIdentity {person.userId, person.roles}; };
        // Built last, after every member its options capture, and held by pointer because it is
        // created in the body.
        engine = std::make_unique<SyncEngine>(loop, queue, db.clock, std::move(options));
    }

    // Two switches are needed. The flag stops the engine, and the unreachable base url makes
    // numbering's platform calls fail, which is when the tests expect provisional numbers.
    void goOffline()
    {
        online = false;
        platformApi.reconfigureBaseUrl(kUnreachable);
    }

    // Restores both the flag and the real url, so later platform calls and engine cycles reach the
    // platform again.
    void goOnline()
    {
        online = true;
        platformApi.reconfigureBaseUrl(platformUrl);
    }

    // A new project as the projects.save command makes it.
    database::Project createProject(const std::string& name)
    {
        // Numbering runs first on the loop and its fields go to save, so the code is fixed before
        // the project row is written.
        auto fields = loop.runSync(numbering.prepareNew(Json {{"name", name}}));
        return projects.save(fields).value();
    }

    // A new record as workspace.saveEntity makes it.
    database::ModuleEntity createRecord(const std::string& type, const std::string& name,
        std::optional<std::string> projectId = std::nullopt, Json data = Json::object())
    {
        workspace::SaveEntityInput input;
        input.entityType = type;
        input.name = name;
        input.projectId = std::move(projectId);
        input.data = std::move(data);
        // Fills in the kind's number field (contractNumber, defectNumber, …) before the entity is
        // saved.
        auto numbered = loop.runSync(numbers.numbered(std::move(input)));
        return workspace.saveEntity(numbered).value();
    }

    // One engine pass with default arguments. value() unwraps the stats, so a failed pass stops
    // the test instead of being ignored.
    SyncCycleStats cycle() { return loop.runSync(engine->runOnce({})).value(); }

    // Reads this desk's own copy: the outer value() unwraps the result and the inner one requires
    // that the row exists.
    database::Project project(const std::string& id) { return db->projects.get(id).value().value(); }
    database::ModuleEntity record(const std::string& type, const std::string& entityId)
    {
        return db->entities.get(type, database::EntityId(entityId)).value().value();
    }
    // Counts queue entries in any of the four states that still need sending, within the first
    // page of 200. Zero means every local change reached the platform.
    std::size_t unsent()
    {
        return db->sync.list({"PENDING", "FAILED", "CONFLICT", "SYNCING"}, database::PageRequest::first(200))
            .value()
            .items.size();
    }

    Person person;
    std::string deviceId;
    std::string platformUrl;
    // Desks start online; tests switch them with goOffline and goOnline.
    bool online = true;
    test::MigratedDatabase db;
    ChangeQueue queue;
    SystemClock systemClock;
    workspace::WorkspaceSession session;
    api::PlatformApi platformApi;
    SyncClient client;
    workspace::RecordWriter writer;
    workspace::WorkspaceService workspace;
    projects::ProjectService projects;
    settings::SettingsService settings;
    projects::ProjectNumbering numbering;
    workspace::RecordNumbers numbers;
    // The fixture owns the loop; the desk only borrows it, so the fixture must outlive the desk.
    EventLoop& loop;
    std::unique_ptr<SyncEngine> engine;
};

// One platform and two signed-in people are shared by the whole suite. They are held as static raw
// pointers because gtest's suite setup and teardown are static.
class NumberingSyncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        platform = new harness::DemoPlatform(std::chrono::seconds(3600));
        // The roles are not sent to the platform here. They are kept in Person and reach the
        // engine through its session identity.
        dana = new Person(signIn("dana.whitlock@example.com", {"estimator", "admin"}));
        marco = new Person(signIn("marco.feeney@example.com", {"builder"}));
    }

    static void TearDownTestSuite()
    {
        // People are deleted before the platform they signed in to.
        delete dana;
        delete marco;
        delete platform;
    }

    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed login is reported and the body is still read.
    static Person signIn(const std::string& email, std::vector<std::string> roles)
    {
        auto answer = harness::post(platform->port(), "/auth/login",
            Json {{"email", email}, {"password", harness::kDemoPassword}, {"client_id", platform->config().clientId}});
        EXPECT_EQ(answer.status, 200) << answer.text;
        return Person {answer.body["user"]["id"].get<std::string>(), answer.body["tenant_id"].get<std::string>(),
            answer.body["access_token"].get<std::string>(), std::move(roles)};
    }

    // Registers the device on the platform with the person's token and device header before the
    // desk exists. Each test passes new device ids, so tests do not share devices.
    std::unique_ptr<Desk> desk(const Person& person, const std::string& deviceId)
    {
        auto answer = harness::send(platform->port(), "POST", "/api/devices/register",
            Json {{"device_id", deviceId}, {"hostname", "host-" + deviceId}, {"device_name", "Laptop " + deviceId},
                {"os", "Debian 12"}, {"platform", "linux"}, {"desktop_version", "1.0.0"}},
            person.token, {{"x-device-id", deviceId}});
        EXPECT_EQ(answer.status, 200) << answer.text;
        return std::make_unique<Desk>(loop, http, platform->url(), person, deviceId);
    }

    static inline harness::DemoPlatform* platform = nullptr;
    static inline Person* dana = nullptr;
    static inline Person* marco = nullptr;
    EventLoop loop;
    // Declared after the loop it runs, so it is built after the loop and destroyed before it.
    test::RunningLoop running {loop};
    http::HttpClient http;
};

// PRJ- followed by at least six digits, as the platform issues project numbers.
const std::regex kProjectNumber(R"(^PRJ-\d{6,}$)");

TEST_F(NumberingSyncTest, ProjectsMadeOfflineOnTwoDevicesEndWithDistinctNumbersEverywhere)
{
    auto office = desk(*dana, "num-office-1");
    auto site = desk(*marco, "num-site-1");
    office->goOffline();
    site->goOffline();

    auto harbour = office->createProject("Harbour Rd");
    auto kestrel = site->createProject("Kestrel St");
    for (const auto* made : {&harbour, &kestrel}) {
        ASSERT_TRUE(made->code);
        EXPECT_TRUE(projects::isProvisional(*made->code)) << *made->code;
        EXPECT_TRUE(made->numberProvisional);
    }

    office->goOnline();
    site->goOnline();
    // Order matters: the office pushes its project, the site pushes its own and pulls the
    // office's, and the office's second pass pulls the site's. After this, each desk holds both
    // final codes.
    office->cycle();
    site->cycle();
    office->cycle();

    // The creator holds the platform's number too, not only the others.
    const auto harbourCode = office->project(harbour.id).code.value_or("");
    const auto kestrelCode = site->project(kestrel.id).code.value_or("");
    EXPECT_TRUE(std::regex_match(harbourCode, kProjectNumber)) << harbourCode;
    EXPECT_TRUE(std::regex_match(kestrelCode, kProjectNumber)) << kestrelCode;
    EXPECT_NE(harbourCode, kestrelCode);
    for (auto* desk : {office.get(), site.get()}) {
        SCOPED_TRACE(desk->deviceId);
        for (const auto& [id, code] : {std::pair {harbour.id, harbourCode}, std::pair {kestrel.id, kestrelCode}}) {
            auto held = desk->project(id);
            EXPECT_EQ(held.code, code);
            EXPECT_FALSE(held.numberProvisional);
        }
        // Nothing lost on the way: every change reached the platform,
        // folders included.
        EXPECT_EQ(desk->unsent(), 0u);
        for (const auto* id : {&harbour.id, &kestrel.id}) {
            database::EntityFilter folders;
            folders.projectId = database::ColumnMatch::equals(*id);
            // Each project has the same ten entities filed under it on both desks, which shows its
            // folders synced along with it.
            EXPECT_EQ(desk->db->entities.count(folders).value(), 10);
        }
    }

    // Online, the platform numbers at once and the number is final.
    auto online = office->createProject("Online");
    EXPECT_TRUE(std::regex_match(online.code.value_or(""), kProjectNumber)) << online.code.value_or("");
    EXPECT_FALSE(online.numberProvisional);
    EXPECT_NE(online.code, harbourCode);
    EXPECT_NE(online.code, kestrelCode);
}

// Both devices give their contracts the same local number while offline.
// The other device's contract arrives first, already numbered by the
// platform; neither replaces the other, and each ends with its own number.
TEST_F(NumberingSyncTest, ALocalNumberAlreadyUsedByARecordThatSyncsInCollidesWithNothing)
{
    auto office = desk(*dana, "num-office-2");
    auto site = desk(*marco, "num-site-2");
    office->goOffline();
    site->goOffline();
    auto ours = office->createRecord("CONTRACT", "Frame supply");
    auto theirs = site->createRecord("CONTRACT", "Roof supply");
    // Equal local numbers on the two desks are the collision this test needs.
    EXPECT_EQ(ours.data["contractNumber"], theirs.data["contractNumber"]);
    EXPECT_EQ(ours.data["numberProvisional"], true);

    site->goOnline();
    // Only the site syncs at first, so its contract gets the platform's CON-year-sequence number
    // while the office is still offline.
    site->cycle();
    const auto theirNumber = site->record("CONTRACT", theirs.entityId).data["contractNumber"].get<std::string>();
    EXPECT_TRUE(std::regex_match(theirNumber, std::regex(R"(^CON-\d{4}-\d{6}$)"))) << theirNumber;

    // The office hears of it before its own contract has gone out.
    office->goOnline();
    // A pull alone, with no push: the office receives the site's contract while its own is still
    // provisional and unchanged.
    loop.runSync(office->engine->pull(office->deviceId)).value();
    EXPECT_EQ(office->record("CONTRACT", theirs.entityId).data["contractNumber"], theirNumber);
    EXPECT_EQ(office->record("CONTRACT", ours.entityId).data["contractNumber"], ours.data["contractNumber"]);
    EXPECT_EQ(office->record("CONTRACT", ours.entityId).data["numberProvisional"], true);

    // The office's cycle pushes its contract and gets a final number; the site's cycle then pulls
    // it.
    office->cycle();
    site->cycle();
    const auto ourNumber = office->record("CONTRACT", ours.entityId).data["contractNumber"].get<std::string>();
    EXPECT_NE(ourNumber, theirNumber);
    for (auto* desk : {office.get(), site.get()}) {
        SCOPED_TRACE(desk->deviceId);
        auto mine = desk->record("CONTRACT", ours.entityId);
        auto other = desk->record("CONTRACT", theirs.entityId);
        EXPECT_EQ(mine.name, "Frame supply");
        EXPECT_EQ(mine.data["contractNumber"], ourNumber);
        EXPECT_EQ(mine.data["numberProvisional"], false);
        EXPECT_EQ(other.name, "Roof supply");
        EXPECT_EQ(other.data["contractNumber"], theirNumber);
        EXPECT_EQ(desk->unsent(), 0u);
    }
}

TEST_F(NumberingSyncTest, ARecordMadeOfflineInAProjectArchivedElsewhereKeepsItsProject)
{
    auto office = desk(*dana, "num-office-3");
    auto site = desk(*marco, "num-site-3");
    auto project = office->createProject("Saltbush Estate");
    EXPECT_FALSE(project.numberProvisional);
    // The office pushes the online-made project first, so the site holds it before archiving it.
    office->cycle();
    site->cycle();
    ASSERT_EQ(site->project(project.id).code, project.code);

    office->goOffline();
    auto defect = office->createRecord("DEFECT", "Cracked tile", project.id);
    // While offline, the defect gets a local number flagged provisional.
    EXPECT_EQ(defect.data["defectNumber"], "DEF-0001");
    EXPECT_EQ(defect.data["numberProvisional"], true);
    // The archive happens on the other desk and reaches the platform before the office's defect
    // does.
    site->projects.setArchived(site->project(project.id), true).value();
    site->cycle();

    office->goOnline();
    // Pushing the defect into the now-archived project must neither move it out of the project nor
    // leave it unnumbered.
    office->cycle();
    site->cycle();
    for (auto* desk : {office.get(), site.get()}) {
        SCOPED_TRACE(desk->deviceId);
        EXPECT_TRUE(desk->project(project.id).archived);
        auto held = desk->record("DEFECT", defect.entityId);
        EXPECT_EQ(held.projectId, project.id);
        EXPECT_TRUE(std::regex_match(held.data["defectNumber"].get<std::string>(), std::regex(R"(^DEF-\d{4}-\d{6}$)")))
            << held.data["defectNumber"];
        EXPECT_EQ(held.data["numberProvisional"], false);
        EXPECT_EQ(desk->unsent(), 0u);
    }
}

// In the estimate-driven mode a record is numbered under its project's own
// number, which only a project with a final number has.
TEST_F(NumberingSyncTest, EstimateModeNumbersUnderTheProjectsNumber)
{
    auto office = desk(*dana, "num-office-4");
    // Changes only this desk's projects section to estimate mode for records.
    office->settings.setSection("projects", Json {{"poNumberingMode", "estimate"}}).value();
    auto project = office->createProject("Kestrel St");
    const auto code = project.code.value_or("");
    ASSERT_TRUE(std::regex_match(code, kProjectNumber)) << code;

    auto first = office->createRecord("CONTRACT", "Frame", project.id, Json {{"costCode", "03100"}});
    auto second = office->createRecord("CONTRACT", "Roof", project.id, Json {{"costCode", "03100"}});
    // Numbers are PROJECT-COSTCODE-KIND-NN, and the sequence runs per project, cost code and kind:
    // the first contract under 03100 gets 01 and the second 02.
    EXPECT_EQ(first.data["contractNumber"], code + "-03100-CON-01");
    EXPECT_EQ(second.data["contractNumber"], code + "-03100-CON-02");
    // In this mode the provisional flag is absent altogether, not set to false.
    EXPECT_FALSE(first.data.contains("numberProvisional"));
    EXPECT_EQ(office->createRecord("PURCHASE_ORDER", "Order", project.id, Json {{"costCode", "03100"}}).data["poNumber"],
        code + "-03100-01");
    EXPECT_EQ(office->createRecord("DIARY_ENTRY", "Monday", project.id).data["entryNumber"], code + "-D-01");
    // Without its condition (no cost code) the kind takes the global number.
    EXPECT_TRUE(std::regex_match(office->createRecord("CONTRACT", "Misc", project.id).data["contractNumber"].get<std::string>(),
        std::regex(R"(^CON-\d{4}-\d{6}$)")));

    // A project whose number is still provisional has none to give.
    office->goOffline();
    auto pending = office->createProject("Pending");
    office->goOnline();
    // Made online, but under a project with no final code, so the diary entry falls back to a
    // local provisional number.
    auto local = office->createRecord("DIARY_ENTRY", "Tuesday", pending.id);
    EXPECT_EQ(local.data["entryNumber"], "D-0001");
    EXPECT_EQ(local.data["numberProvisional"], true);
}

} // namespace numbering_sync_test
