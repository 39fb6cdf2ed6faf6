/*
 * Exercises the telemetry service in two setups. TelemetryRig builds the service alone on its own
 * event loop, over a migrated database whose manual clock the service also reads, and points it at
 * the reference platform. Tests flip the rig's enabled and online flags, drive calls onto the
 * loop, then settle before reading what the platform stored. TelemetryPrivacyTest instead runs the
 * composed application and searches every stored event and heartbeat for identifying text. The
 * pure helpers normalizePath and scrubCrashMessage are checked directly from tables.
 */
#include "core/identity/IdentityTestSupport.h"
#include "support/ComposedApplicationTest.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "base/EventLoop.h"
#include "http/HttpClient.h"
#include "support/MigratedDatabase.h"
#include "sync/SyncEngine.h"
#include "telemetry/TelemetryService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

using namespace halvern;
using telemetry::TelemetryService;

// Named rather than anonymous: every test file shares one unity build.
namespace telemetry_test {

// The service against the reference platform on loopback, over a migrated
// database whose manual clock the service reads as well.
struct TelemetryRig {
    // The default start lies two minutes before midnight UTC, so advancing the clock by three
    // minutes in total moves the heartbeat into the next UTC day.
    explicit TelemetryRig(Timestamp start = *Timestamp::parse("2026-12-13T23:58:00Z")) : db(start)
    {
        telemetry::TelemetryOptions options;
        options.repositories = [this]() -> Result<database::Repositories*> { return &db.repositories(); };
        // Every option is a callable evaluated when the service asks, so a test can flip enabled
        // or online between calls and the service sees the new value.
        options.enabled = [this] { return enabled; };
        options.isOnline = [this] { return online; };
        options.baseUrl = [this] { return platform.url(); };
        options.isDemo = [] { return false; };
        // The service shares db.clock, so clock.advance in a test also moves the service's UTC
        // day.
        service = std::make_unique<TelemetryService>(loop, http, db.clock, std::move(options));
    }
    // Members are destroyed in reverse declaration order, which would free service before running;
    // resetting running first stops the loop thread before the service its tasks use is freed.
    ~TelemetryRig()
    {
        running.reset();
        service.reset();
    }

    static Task<bool> isSettled(TelemetryService* service) { co_return !service->flushing(); }

    // Waits until no flush runs (every send answered).
    void settle()
    {
        // Up to 1000 checks 5 ms apart, about five seconds; on time-out it records a failure and
        // returns, so the test goes on to its assertions.
        for (int i = 0; i < 1000; ++i) {
            if (loop.runSync(isSettled(service.get())))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the flush never ended";
    }

    template <typename F>
    void onLoop(F fn)
    {
        // fn is handed over as a pointer parameter, which is copied into the coroutine frame;
        // runSync returns only with the task's result, so fn outlives the task.
        loop.runSync([](F* fn) -> Task<bool> {
            (*fn)();
            co_return true;
        }(&fn));
    }

    // True only when a heartbeat was sent; false covers offline, switched off, already sent that
    // UTC day and an unreachable platform, as the tests below show.
    bool heartbeat() { return loop.runSync(service->heartbeat()); }
    std::vector<Json> events() { return platform.telemetryRows("SELECT * FROM events ORDER BY seq"); }
    std::vector<Json> heartbeats() { return platform.telemetryRows("SELECT * FROM heartbeats ORDER BY date"); }

    // Declaration order matters: platform and db exist before the constructor body reads them, and
    // running starts the loop thread before service is created.
    server::harness::DemoPlatform platform;
    test::MigratedDatabase db;
    EventLoop loop;
    std::unique_ptr<test::RunningLoop> running = std::make_unique<test::RunningLoop>(loop);
    http::HttpClient http;
    bool enabled = true;
    bool online = true;
    std::unique_ptr<TelemetryService> service;
};

} // namespace telemetry_test

using namespace telemetry_test;

TEST(Telemetry, NormalizePathTakesOutEveryKindOfRecordId)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/projects/3F2B8C1E-9A4D-4E7B-8C21-0D5F6A7B8C9D/diary", "/projects/:id/diary"},
        {"/commercial/claims/42", "/commercial/claims/:id"},
        {"/commercial/claims/42/lines/7", "/commercial/claims/:id/lines/:id"},
        {"/commercial/PRJ-2041/po-17a", "/commercial/:id/:id"},
        {"/quality/NCR-3_b/ts-x-1", "/quality/:id/:id"},
        // Digits inside a segment, and prefixes that are not record prefixes, stay.
        {"/reports/2026q3", "/reports/2026q3"},
        {"/settings/device", "/settings/device"},
        {"/project-list", "/project-list"},
        {"/", "/"},
    };
    // Worked rows: a UUID, plain numbers and mixed letter-digit ids such as PRJ-2041 or po-17a
    // become :id, while 2026q3 and project-list, with digits inside a word or no digits at all,
    // are kept.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(telemetry::normalizePath(path), expected) << path;
}

TEST(Telemetry, CrashMessagesLoseIdsAndAddressesAndStayShort)
{
    EXPECT_EQ(telemetry::scrubCrashMessage("Cannot read prj-77 of dana.whitlock@example.com (3f2b8c1e-9a4d-4e7b-8c21-0d5f6a7b8c9d)"),
        "Cannot read :id of :email (:id)");
    // A message that is only whitespace is reported as unknown rather than as an empty string.
    EXPECT_EQ(telemetry::scrubCrashMessage("  "), "unknown");
    // 200 characters, never half of one.
    std::string long_(300, 'x');
    // Worked case: 300 bytes with the 200th character swapped for a two-byte UTF-8 sequence;
    // cutting at 200 bytes would split it, so the expected result is 199 x's plus the whole
    // sequence, 200 characters in 201 bytes.
    long_.replace(199, 1, "\xC3\xA9");
    auto cut = telemetry::scrubCrashMessage(long_);
    EXPECT_EQ(cut, std::string(199, 'x') + "\xC3\xA9");
}

TEST(Telemetry, HeartbeatGoesOutOncePerUtcDay)
{
    TelemetryRig rig;
    // Offline, heartbeat returns false without marking the day as sent, so the next call still
    // sends.
    rig.online = false;
    EXPECT_FALSE(rig.heartbeat());
    rig.online = true;
    EXPECT_TRUE(rig.heartbeat());
    // The second start on the same UTC day sends nothing.
    rig.db.clock.advance(std::chrono::minutes(1));
    EXPECT_FALSE(rig.heartbeat());
    ASSERT_EQ(rig.heartbeats().size(), 1u);

    // After midnight UTC it goes out again.
    rig.db.clock.advance(std::chrono::minutes(2));
    EXPECT_TRUE(rig.heartbeat());
    auto received = rig.heartbeats();
    ASSERT_EQ(received.size(), 2u);
    auto installId = rig.service->installId().value();
    EXPECT_EQ(received[0]["date"], "2026-12-13");
    EXPECT_EQ(received[1]["date"], "2026-12-14");
    for (const auto& row : received) {
        EXPECT_EQ(row["install_id"], installId);
        EXPECT_EQ(row["product"], "halvern-desktop");
        EXPECT_EQ(row["demo"], 0);
    }
    EXPECT_EQ(rig.db->settings.get(TelemetryService::kLastHeartbeatKey).value(), "2026-12-14");
    // The install id is made once and kept.
    EXPECT_EQ(rig.service->installId().value(), installId);

    // A platform that cannot be reached leaves the day open for the next start.
    rig.db.clock.advance(std::chrono::hours(24));
    // With the platform stopped the send fails and the setting still names the previous day,
    // leaving the new day open.
    rig.platform.stop();
    EXPECT_FALSE(rig.heartbeat());
    EXPECT_EQ(rig.db->settings.get(TelemetryService::kLastHeartbeatKey).value(), "2026-12-14");
}

TEST(Telemetry, SwitchedOffNothingIsQueuedOrSent)
{
    TelemetryRig rig;
    rig.enabled = false;
    EXPECT_FALSE(rig.heartbeat());
    rig.onLoop([&] {
        rig.service->start("en-AU", "Australia/Sydney");
        rig.service->trackScreen("/projects");
        rig.service->trackCrash("error", "boom");
    });
    rig.settle();
    EXPECT_TRUE(rig.service->queue().empty());
    EXPECT_TRUE(rig.heartbeats().empty());
    EXPECT_TRUE(rig.events().empty());
}

TEST(Telemetry, OfflineTheQueueKeepsTheNewest100AndOneFlushSendsThemInOrderOnce)
{
    TelemetryRig rig;
    rig.online = false;
    // Offline, each track only queues; the queue is capped at 100 and drops the oldest, so of n =
    // 0..149 only 50..149 remain.
    rig.onLoop([&] {
        for (int n = 0; n < 150; ++n)
            rig.service->track("feature_use", Json {{"n", n}});
    });
    ASSERT_EQ(rig.service->queue().size(), 100u);
    EXPECT_EQ(rig.service->queue().front().metadata["n"], 50);
    EXPECT_EQ(rig.service->queue().back().metadata["n"], 149);

    // Back online, every track starts a flush while the first one is still
    // sending: the events must still arrive once each, oldest first.
    rig.online = true;
    // Ten more tracks make 110 queued events; the cap drops 50..59, so the platform receives n =
    // 60..159, checked below as i + 60.
    rig.onLoop([&] {
        for (int n = 150; n < 160; ++n)
            rig.service->track("feature_use", Json {{"n", n}});
    });
    rig.settle();
    EXPECT_TRUE(rig.service->queue().empty());
    auto received = rig.events();
    ASSERT_EQ(received.size(), 100u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        // The platform stores metadata as a JSON string, so it is parsed before its fields are
        // compared.
        auto metadata = Json::parse(received[i]["metadata"].get<std::string>());
        EXPECT_EQ(metadata["n"], static_cast<int>(i) + 60) << i;
        EXPECT_EQ(received[i]["event_type"], "hvn.feature_use");
        EXPECT_EQ(metadata["product"], "halvern-desktop");
        EXPECT_TRUE(metadata.contains("version"));
    }
}

TEST(Telemetry, AFailedSendKeepsTheEventUntilTheNextTrack)
{
    TelemetryRig rig;
    // With the platform down, the session_start flush fails and the event stays queued rather than
    // being dropped.
    rig.platform.stop();
    rig.onLoop([&] { rig.service->start("en-AU", "Australia/Perth"); });
    rig.settle();
    ASSERT_EQ(rig.service->queue().size(), 1u);
    EXPECT_EQ(rig.service->queue().front().type, "session_start");

    // Restarted with the same config; the kept event goes out only when the next track starts a
    // flush.
    rig.platform.start(rig.platform.config());
    rig.onLoop([&] {
        rig.service->start("en-AU", "Australia/Perth"); // once per session: no second session_start
        rig.service->trackScreen("/commercial/claims/42");
    });
    rig.settle();
    auto received = rig.events();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["event_type"], "hvn.session_start");
    EXPECT_EQ(received[1]["event_type"], "hvn.screen_view");
    auto metadata = Json::parse(received[1]["metadata"].get<std::string>());
    // Screen paths are normalized before sending, and the locale and time zone given to start are
    // attached to later events.
    EXPECT_EQ(metadata["screen"], "/commercial/claims/:id");
    EXPECT_EQ(metadata["tz"], "Australia/Perth");
    EXPECT_EQ(metadata["locale"], "en-AU");
    EXPECT_EQ(received[1]["install_id"], rig.service->installId().value());
}

namespace telemetry_test {

// The whole application signed in at the reference platform, as the page
// drives it: what reaches the platform's telemetry must name nobody.
class TelemetryPrivacyTest : public test::ComposedApplicationTest {
protected:
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        app::Options options;
        options.identityBaseUrl = platform.url();
        auto started = start(std::move(options), std::make_unique<identity_test_support::KeyringStore>());
        ASSERT_TRUE(started.ok()) << started.error().message;
    }

    // Stricter than the rig's check: the queue must also be empty, so events still waiting for a
    // flush are not missed.
    static Task<bool> isSettled(TelemetryService* service) { co_return !service->flushing() && service->queue().empty(); }

    void settle()
    {
        auto* service = &application->service<TelemetryService>();
        for (int i = 0; i < 1000; ++i) {
            if (application->loop().runSync(isSettled(service)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "telemetry never drained its queue";
    }

    identity_test_support::DemoPlatform platform;
};

} // namespace telemetry_test

TEST_F(TelemetryPrivacyTest, NothingThePlatformReceivesNamesARecordAPersonOrAWorkspace)
{
    ASSERT_TRUE(call("database.open"));
    // Run as operator because no session exists yet; pointing platformApiUrl at the platform lets
    // sync.runNow reach it and emit a sync_result event.
    ASSERT_TRUE(asOperator("settings.setSection", {{"section", "general"}, {"patch", {{"platformApiUrl", platform.url()}}}}));
    ASSERT_TRUE(call("identity.login", {{"email", "dana.whitlock@example.com"}, {"password", identity_test_support::kDemoPassword}}));
    auto auth = call("identity.state").value();
    auto project = call("projects.save", {{"project", {{"name", "Harbour Lofts"}}}});
    ASSERT_TRUE(project) << project.error().message;
    auto projectId = project->at("id").get<std::string>();
    auto device = call("devices.rename", {{"name", "Dana's site tablet"}}).value();

    ASSERT_TRUE(call("telemetry.start", {{"locale", "en-AU"}, {"timeZone", "Australia/Sydney"}}));
    ASSERT_TRUE(call("telemetry.trackScreen", {{"path", "/projects/" + projectId + "/diary"}}));
    ASSERT_TRUE(call("telemetry.trackCrash",
        {{"kind", "unhandledrejection"},
            {"message", "Project " + projectId + " of dana.whitlock@example.com could not be saved"}}));
    auto cycle = call("sync.runNow");
    ASSERT_TRUE(cycle) << cycle.error().message;
    // The heartbeat may already have been sent earlier that UTC day, in which case this call
    // returns false; either it sends now or a row already exists.
    ASSERT_TRUE(application->loop().runSync(application->service<TelemetryService>().heartbeat())
        || !platform.telemetryRows("SELECT * FROM heartbeats").empty());
    // The cycle's result may come from a cycle that was already running.
    for (int i = 0; i < 400 && platform.telemetryRows("SELECT seq FROM events WHERE event_type = 'hvn.sync_result'").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The poll above waits up to 400 times 25 ms for the sync result; settle then drains the queue
    // so every event is stored before reading.
    settle();

    // Every kind of event arrived (a timed sync cycle may add another result).
    auto events = platform.telemetryRows("SELECT * FROM events ORDER BY seq");
    // emplace keeps the first event of each type, so an extra sync_result from a timed cycle does
    // not replace the one checked below.
    std::map<std::string, Json> byType;
    for (const auto& event : events)
        byType.emplace(event["event_type"].get<std::string>(), Json::parse(event["metadata"].get<std::string>()));
    for (const char* type : {"hvn.session_start", "hvn.screen_view", "hvn.crash", "hvn.sync_result"})
        EXPECT_TRUE(byType.contains(type)) << type;
    EXPECT_EQ(byType["hvn.screen_view"]["screen"], "/projects/:id/diary");
    EXPECT_EQ(byType["hvn.crash"]["message"], "Project :id of :email could not be saved");
    for (const char* count : {"pushed", "failed", "conflicts", "pulled", "durationMs"})
        EXPECT_TRUE(byType["hvn.sync_result"][count].is_number_integer()) << count;

    // Events and heartbeats are searched as one serialized text, so an identifier in any field,
    // metadata included, fails the test.
    std::string everything = dumpJson(events) + dumpJson(platform.telemetryRows("SELECT * FROM heartbeats"));
    const auto& session = auth["session"];
    std::vector<std::string> identifying {projectId, "Harbour Lofts", "dana.whitlock@example.com",
        session["user"]["id"].get<std::string>(), session["user"]["name"].get<std::string>(),
        session["tenantId"].get<std::string>(), device["id"].get<std::string>(), device["name"].get<std::string>()};
    // The organization name is added only when present and non-empty, because find of an empty
    // string always matches at 0; the ASSERT_FALSE below guards the other entries.
    if (session["organization"].is_object() && !session["organization"]["name"].get<std::string>().empty())
        identifying.push_back(session["organization"]["name"].get<std::string>());
    for (const auto& text : identifying) {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(everything.find(text), std::string::npos) << "the platform received " << text;
    }
}
