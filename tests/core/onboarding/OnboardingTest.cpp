/*
 * Drives the onboarding commands end to end through a whole application: the first-run gate, each
 * wizard step and what it persists, the geocoder and state derivation, and, against a demo
 * platform, tenant picking, invitations and joining an existing business. OnboardingApp builds the
 * application over its own temporary folder with an in-memory credential store, keeps its loop
 * running, opens the database, then sends each command through that loop synchronously with the
 * page's grants, or with every grant for operator calls. Outside services are loopback HTTP
 * servers standing in as geocoder or as the platform, and the application is pointed at them
 * through options or settings.
 */
#include "Platform.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "base/EventLoop.h"
#include "http/HttpClient.h"
#include "onboarding/Onboarding.h"
#include "server/PlatformHarness.h"
#include "server/identity/IdentityStore.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

using namespace halvern;

namespace onboarding_test {

// The whole application over a data folder of its own, called with the
// page's grants, as the first-run gate and the wizard call it.
class OnboardingApp {
public:
    // An identity URL, when given, is passed into the application options; the platform tests pass
    // the demo platform's address.
    explicit OnboardingApp(std::optional<std::string> identityUrl = std::nullopt)
    {
        app::Options options;
        options.dataDir = dir.path();
        options.echoLog = false;
        options.identityBaseUrl = identityUrl;
        // Creation failure becomes an exception, so a test aborts at construction with the
        // application's own message.
        auto created = app::Application::create(
            options, platform::createPathResolver(dir.path()), platform::createMemoryCredentialStore());
        if (!created)
            throw std::runtime_error(created.error().message);
        application = std::move(created.value());
        // Started once the application exists, since every later command is run on the
        // application's loop.
        running = std::make_unique<test::RunningLoop>(application->loop());
        // Every other command works on the database, so it is opened here and any failure aborts
        // construction.
        if (!call("database.open"))
            throw std::runtime_error("database.open failed");
    }
    // Stops the loop runner before the application that owns the loop is destroyed; the temporary
    // folder, declared first, is removed last.
    ~OnboardingApp()
    {
        running.reset();
        application.reset();
    }

    Result<Json> call(std::string name, Json args = Json::object())
    {
        // Uses the page's capability, so permission checks behave as they do for the interface.
        return application->loop().runSync(application->call(name, std::move(args), application->uiCapability()));
    }

    // The command line, the machine's operator: it configures the machine
    // without a session, which the page may not.
    Result<Json> asOperator(std::string name, Json args)
    {
        // Every capability is granted, which lets settings be changed before any session exists.
        return application->loop().runSync(application->call(name, std::move(args), commands::Capability::all()));
    }
    // Turns a failed answer into an exception naming the command, so a broken step stops the test
    // with a readable cause.
    Json ok(std::string name, Json args = Json::object())
    {
        auto answer = call(name, std::move(args));
        if (!answer)
            throw std::runtime_error(name + ": " + answer.error().message);
        return *answer;
    }
    // A demo-only login with no persisted session, so nothing is left in the credential store for
    // later runs.
    void signInDemo()
    {
        ok("identity.login", {{"email", "jane.citizen@example.org"}, {"password", "demo-pass"}, {"demoOnly", true},
                                 {"persistSession", false}});
    }
    // Counts one page of at most 1000 entities, which is enough for these tests' data.
    std::int64_t count(const std::string& type)
    {
        auto page = ok("workspace.listEntities", {{"filter", {{"entityType", type}}}, {"page", {{"limit", 1000}}}});
        return static_cast<std::int64_t>(page["items"].size());
    }
    // Reads the full settings answer and picks out one section, which is null if the section is
    // absent.
    Json settingsSection(const std::string& name) { return ok("settings.get")["settings"][name]; }

    test::TempDir dir;
    std::unique_ptr<app::Application> application;
    std::unique_ptr<test::RunningLoop> running;
};

// Every probe answer carries its verdict under "outcome" as a string.
std::string outcome(const Json& probe) { return probe["outcome"].get<std::string>(); }

} // namespace onboarding_test

using namespace onboarding_test;

// Covers the first-run gate in order: refused while signed out, seeded by a demo session, closed
// by completion, and kept across sign-out.
TEST(OnboardingGate, ADemoSessionSeedsOnceAndTheOrientationEndsTheFirstRun)
{
    OnboardingApp app;
    // Without a session the probe fails with a permission error rather than answering an outcome.
    auto signedOut = app.call("onboarding.probe");
    ASSERT_FALSE(signedOut);
    EXPECT_EQ(signedOut.error().code, ErrorCode::Permission);

    app.signInDemo();
    EXPECT_EQ(app.ok("onboarding.status")["firstRunComplete"], false);
    // The first probe after a demo sign-in seeds sample data, so the RFI count below must be
    // positive.
    auto first = app.ok("onboarding.probe");
    EXPECT_EQ(outcome(first), "demo");
    EXPECT_EQ(first["seeded"], true);
    const auto rfis = app.count("RFI");
    EXPECT_GT(rfis, 0);

    // Showing the orientation again (a reload) reports an existing workspace.
    auto second = app.ok("onboarding.probe");
    // A repeated probe seeds nothing more, and the RFI count is unchanged.
    EXPECT_EQ(outcome(second), "demo");
    EXPECT_EQ(second["seeded"], false);
    EXPECT_EQ(app.count("RFI"), rfis);

    // Completing sets the flag, and later probes answer "complete" instead of "demo".
    app.ok("onboarding.complete");
    EXPECT_EQ(app.ok("onboarding.status")["firstRunComplete"], true);
    EXPECT_EQ(outcome(app.ok("onboarding.probe")), "complete");

    // The flag belongs to the device: signing out does not clear it.
    app.ok("identity.logout");
    // The flag is stored on the device, so a new sign-in still finds it set.
    app.signInDemo();
    EXPECT_EQ(app.ok("onboarding.status")["firstRunComplete"], true);
}

// Each wizard step is sent in turn; refused inputs must leave the earlier saved steps intact.
TEST(OnboardingWizard, EachStepSavesAndAFailedStepKeepsTheEarlierOnes)
{
    test::TestHttpServer geocoder;
    geocoder.on("/search", [](const test::RecordedRequest&) {
        return test::TestResponse::json(200,
            Json::array({{{"lat", "-27.2016"}, {"lon", "152.9617"}, {"display_name", "Wattlebird Crescent, Narangba"}}}));
    });
    OnboardingApp app;
    app.signInDemo();
    http::HttpClient client;
    // Swaps the service's geocoder for one aimed at the loopback server, so the project step gets
    // the fixed coordinates.
    app.application->service<onboarding::OnboardingService>().useGeocoder(onboarding::Geocoder(client, geocoder.url("")));

    // Step 1, then a step 2 that fails: the business type stays saved.
    ASSERT_FALSE(app.call("onboarding.saveBusinessType", {{"businessType", "astronaut"}}));
    app.ok("onboarding.saveBusinessType", {{"businessType", "tradie"}});
    // An ABN of too few digits is refused as invalid input, after the business type has already
    // been saved.
    auto badAbn = app.call("onboarding.saveIdentity", {{"name", "Ridgeline Homes"}, {"abn", "12 345"}});
    ASSERT_FALSE(badAbn);
    EXPECT_EQ(badAbn.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(app.ok("onboarding.defaults")["profile"]["businessType"], "tradie");

    // The name carries surrounding spaces, which must be trimmed in the stored profile and in the
    // copy.
    auto identity = app.ok("onboarding.saveIdentity",
        {{"name", "  Ridgeline Homes  "}, {"abn", "51 824 753 556"}, {"address", "2 Quarry Road, Dayboro QLD 4521"},
            {"state", "QLD"}, {"phone", "07 3425 1000"}, {"email", "office@ridgeline.example.com.au"},
            {"businessType", "builder"}});
    EXPECT_EQ(identity["name"], "Ridgeline Homes");
    EXPECT_EQ(identity["entityType"], "ORG_PROFILE");
    // Saving the identity also copies the name, ABN and email into the company settings section.
    auto company = app.settingsSection("company");
    EXPECT_EQ(company["name"], "Ridgeline Homes");
    EXPECT_EQ(company["abn"], "51 824 753 556");
    EXPECT_EQ(company["email"], "office@ridgeline.example.com.au");

    // A blank tagline leaves no tagline behind, even one saved before.
    app.ok("onboarding.saveDirectory", {{"primaryTrade", "builder"}, {"suburb", "Dayboro"}, {"tagline", "Homes that last"},
                                           {"directoryListed", true}});
    // Saving again replaces the directory fields, and a blank tagline deletes the one saved
    // before.
    auto directory = app.ok("onboarding.saveDirectory",
        {{"primaryTrade", "builder_trade"}, {"suburb", "4521"}, {"tagline", "  "}, {"directoryListed", false}});
    EXPECT_FALSE(directory["data"].contains("tagline"));
    EXPECT_EQ(directory["data"]["primaryTrade"], "builder_trade");
    EXPECT_EQ(directory["data"]["directoryListed"], false);

    // The industry is merged into the same profile record, which keeps its name; the profile count
    // stays at one.
    auto industry = app.ok("onboarding.saveIndustry", {{"industry", "residential"}});
    EXPECT_EQ(industry["data"]["industryPack"], "residential");
    EXPECT_EQ(industry["data"]["name"], "Ridgeline Homes");
    EXPECT_EQ(app.count("ORG_PROFILE"), 1);

    // An unknown numbering mode is refused; the valid one lands in the projects settings section.
    ASSERT_FALSE(app.call("onboarding.saveNumbering", {{"numberingMode", "random"}}));
    app.ok("onboarding.saveNumbering", {{"numberingMode", "yearly"}, {"numberingPrefix", "RDG"}});
    EXPECT_EQ(app.settingsSection("projects")["numberingMode"], "yearly");
    EXPECT_EQ(app.settingsSection("projects")["numberingPrefix"], "RDG");

    // No name, no project; with one, it is geocoded and its state derived.
    EXPECT_TRUE(app.ok("onboarding.createFirstProject", {{"name", " "}}).is_null());
    // The address names no state, so QLD comes from postcode 4504, and the coordinates are parsed
    // from the geocoder's string fields.
    auto project = app.ok("onboarding.createFirstProject",
        {{"name", "Wattlebird Crescent Home"}, {"client", "S. Tran"}, {"address", "14 Wattlebird Crescent, Narangba 4504"}});
    EXPECT_EQ(project["status"], "preconstruction");
    EXPECT_EQ(project["state"], "QLD");
    EXPECT_DOUBLE_EQ(project["latitude"].get<double>(), -27.2016);
    EXPECT_DOUBLE_EQ(project["longitude"].get<double>(), 152.9617);
    EXPECT_EQ(project["clientName"], "S. Tran");
    auto search = geocoder.requests().at(0);
    // The address is URL-encoded into the query, with spaces as %20 and the comma as %2C, and the
    // search is limited to Australia.
    EXPECT_NE(search.query.find("q=14%20Wattlebird%20Crescent%2C%20Narangba%204504"), std::string::npos) << search.query;
    EXPECT_NE(search.query.find("countrycodes=au"), std::string::npos);
    // Back and on again changes that project instead of making a second one.
    auto renamed = app.ok("onboarding.createFirstProject",
        {{"name", "Wattlebird Home"}, {"address", "14 Wattlebird Crescent, Narangba 4504"}, {"state", "NSW"},
            {"projectId", project["id"]}});
    // Passing projectId updates that record, and an explicit state overrides the one derived from
    // the address.
    EXPECT_EQ(renamed["id"], project["id"]);
    EXPECT_EQ(renamed["state"], "NSW");

    // Cost codes: an unknown code refuses the step; running it twice adds nothing.
    ASSERT_FALSE(app.call("onboarding.createCostCodes", {{"codes", {"01000", "99999"}}}));
    // One unknown code refuses the whole step, so this count shows that nothing was created.
    const auto codesBefore = app.count("COST_CODE");
    // The repeated 01000 is created once, and each created entry is reported as code plus name.
    auto codes = app.ok("onboarding.createCostCodes", {{"codes", {"01000", "03200", "01000"}}});
    EXPECT_EQ(codes["created"], Json::array({"01000 Preliminaries & site establishment", "03200 Roofing"}));
    // Codes that already exist are skipped, so a second run reports an empty list.
    EXPECT_EQ(app.ok("onboarding.createCostCodes", {{"codes", {"01000", "03200"}}})["created"], Json::array());
    EXPECT_EQ(app.count("COST_CODE"), codesBefore + 2);

    // Team: blank rows are skipped, the default trade is carpenter, repeats are not added again.
    const auto contactsBefore = app.count("CONTACT");
    // An unknown trade refuses the step before any worker is added.
    ASSERT_FALSE(app.call("onboarding.addTeam", {{"workers", {{{"name", "Ana"}, {"trade", "astronaut"}}}}}));
    // The row with a blank name is skipped even though it names a trade; the first worker gets the
    // default trade.
    auto team = app.ok("onboarding.addTeam",
        {{"workers", {{{"name", "Ana Folau"}}, {{"name", " "}, {"trade", "plumber"}}, {{"name", "Ravi Das"}, {"trade", "electrician"}}}}});
    EXPECT_EQ(team["added"], Json::array({"Ana Folau", "Ravi Das"}));
    // A repeat differing only in letter case is treated as the same person and not added.
    app.ok("onboarding.addTeam", {{"workers", {{{"name", "ana folau"}}}}});
    EXPECT_EQ(app.count("CONTACT"), contactsBefore + 2);
    auto contacts = app.ok("workspace.listEntities", {{"filter", {{"entityType", "CONTACT"}, {"search", "Ana Folau"}}}});
    ASSERT_EQ(contacts["items"].size(), 1u);
    // The catalogue's defaults join the record's data: compared without regard to key order.
    EXPECT_EQ(nlohmann::json::parse(contacts["items"][0]["data"].dump()),
        nlohmann::json::parse(R"({"name":"Ana Folau","type":"employee","trade":"carpenter","status":"active"})"));
    // Team members are created without a project.
    EXPECT_TRUE(contacts["items"][0]["projectId"].is_null());

    // Invites need the identity service.
    auto invite = app.call("onboarding.invite", {{"email", "sam@example.com"}, {"role", "viewer"}});
    // With no platform configured, inviting fails with an explanatory message instead of queuing
    // the invite.
    ASSERT_FALSE(invite);
    EXPECT_EQ(invite.error().message, "User invites need the Velmora identity service — skip this step in demo mode.");

    // Outside input is bounded.
    auto huge = app.call("onboarding.saveIdentity", {{"name", std::string(5000, 'x')}});
    // A 5000-character name is rejected as invalid input instead of being stored.
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code, ErrorCode::InvalidArgument);
}

// A geocoder answering 503 leaves the coordinates null, but the project is still created, with TAS
// derived from postcode 7000.
TEST(OnboardingWizard, AFailedGeocodeStillCreatesTheProject)
{
    test::TestHttpServer geocoder;
    geocoder.on("/search", [](const test::RecordedRequest&) { return test::TestResponse::text(503, "busy"); });
    OnboardingApp app;
    app.signInDemo();
    http::HttpClient client;
    app.application->service<onboarding::OnboardingService>().useGeocoder(onboarding::Geocoder(client, geocoder.url("")));
    auto project = app.ok("onboarding.createFirstProject", {{"name", "Shed"}, {"address", "1 Main Street, Hobart TAS 7000"}});
    EXPECT_TRUE(project["latitude"].is_null());
    EXPECT_EQ(project["state"], "TAS");
}

// Against the demo platform: a user with two memberships is offered a picker, an admin invites,
// and an existing profile is joined.
TEST(OnboardingPlatform, PickerSwitchInviteAndJoiningAnExistingBusiness)
{
    // Dana also works for the supplier business.
    server::harness::DemoPlatform platform(std::chrono::seconds(900), [](server::IdentityStore& store) {
        // Adds a second membership so the probe sees two businesses; if the store refuses, setup
        // throws.
        if (!store.setMembership("org-example-supplier", "usr-dana-whitlock", {"builder"}))
            throw std::runtime_error("membership");
    });
    OnboardingApp app(platform.url());
    // The platform API address is set as operator, since the page may not change settings without
    // a session.
    ASSERT_TRUE(app.asOperator("settings.setSection", {{"section", "general"}, {"patch", {{"platformApiUrl", platform.url()}}}}));
    app.ok("identity.login",
        {{"email", "dana.whitlock@example.com"}, {"password", server::harness::kDemoPassword}, {"persistSession", false}});

    // Two tenants for this user give a picker, with exactly one marked as the current tenant.
    auto probe = app.ok("onboarding.probe");
    ASSERT_EQ(outcome(probe), "picker");
    ASSERT_EQ(probe["tenants"].size(), 2u);
    std::string current;
    for (const auto& tenant : probe["tenants"]) {
        if (tenant["current"] == true)
            current = tenant["id"];
    }
    EXPECT_EQ(current, "org-example");

    // Choosing the current workspace runs the check again: still two businesses.
    EXPECT_EQ(outcome(app.ok("onboarding.chooseTenant", {{"tenantId", current}})), "picker");
    // A tenant the user does not belong to is refused.
    auto unknown = app.call("onboarding.chooseTenant", {{"tenantId", "org-nowhere"}});
    ASSERT_FALSE(unknown);

    // An admin invites into the current workspace; the address is checked first.
    ASSERT_FALSE(app.call("onboarding.invite", {{"email", "not-an-address"}, {"role", "viewer"}}));
    // The invite is checked on the platform: its invitations table holds the role that was asked
    // for.
    EXPECT_EQ(app.ok("onboarding.invite",
                  {{"email", "new.starter@example.com"}, {"name", "New Starter"}, {"role", "estimator"}})["email"],
        "new.starter@example.com");
    EXPECT_EQ(platform.rows("SELECT role FROM invitations WHERE email = 'new.starter@example.com'").at(0)["role"],
        "estimator");

    // Once a profile exists the business is there: the check joins it and
    // copies it into the company settings.
    app.ok("onboarding.saveIdentity", {{"name", "Example Company Pty Ltd"}, {"phone", "07 3000 0000"}});
    // Blanking the company name and phone makes the copy made by the joining probe observable.
    app.ok("settings.setSection", {{"section", "company"}, {"patch", {{"name", ""}, {"phone", ""}}}});
    // A profile now exists on the platform, so the probe joins it, fills the company settings and
    // completes the first run.
    EXPECT_EQ(outcome(app.ok("onboarding.probe")), "joined");
    EXPECT_EQ(app.settingsSection("company")["name"], "Example Company Pty Ltd");
    EXPECT_EQ(app.settingsSection("company")["phone"], "07 3000 0000");
    EXPECT_EQ(app.ok("onboarding.status")["firstRunComplete"], true);
}

// A member without the owner or admin role gets the wizard and is refused when inviting.
TEST(OnboardingPlatform, OnlyAnOwnerOrAdminMayInvite)
{
    server::harness::DemoPlatform platform;
    OnboardingApp app(platform.url());
    app.ok("identity.login",
        {{"email", "marco.feeney@example.com"}, {"password", server::harness::kDemoPassword}, {"persistSession", false}});
    EXPECT_EQ(outcome(app.ok("onboarding.probe")), "wizard");
    auto refused = app.call("onboarding.invite", {{"email", "friend@example.com"}, {"role", "viewer"}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("owner or admin"), std::string::npos) << refused.error().message;
}

// Each case sets the server's next answer for the same address; only a non-empty array whose first
// item has numeric or numeric-string coordinates gives a result.
TEST(OnboardingGeocoder, AnswersCoordinatesOrNothing)
{
    test::TestHttpServer server;
    std::string next;
    server.on("/search", [&next](const test::RecordedRequest&) {
        if (next == "fail")
            return test::TestResponse::text(500, "down");
        return test::TestResponse::text(200, next);
    });
    EventLoop loop;
    test::RunningLoop running(loop);
    http::HttpClient client;
    onboarding::Geocoder geocoder(client, server.url(""));

    // Rejected: an empty array, non-numeric text, a value that overflows a double, a bare object,
    // non-JSON, and a server error.
    const std::pair<std::string, std::optional<std::pair<double, double>>> cases[] = {
        {R"([{"lat":"-33.8688","lon":"151.2093","display_name":"Sydney"}])", std::pair {-33.8688, 151.2093}},
        {R"([{"lat":-37.81,"lon":144.96}])", std::pair {-37.81, 144.96}},
        {"[]", std::nullopt},
        {R"([{"lat":"north","lon":"151"}])", std::nullopt},
        {R"([{"lat":"1e999","lon":"151"}])", std::nullopt},
        {R"({"lat":"-33","lon":"151"})", std::nullopt},
        {"not json", std::nullopt},
        {"fail", std::nullopt},
    };
    for (const auto& [answer, expected] : cases) {
        next = answer;
        auto hit = loop.runSync(geocoder.geocode("1 Macquarie Street, Sydney NSW 2000"));
        ASSERT_EQ(hit.has_value(), expected.has_value()) << answer;
        if (expected) {
            EXPECT_DOUBLE_EQ(hit->lat, expected->first);
            EXPECT_DOUBLE_EQ(hit->lon, expected->second);
        }
    }
    // A blank address is answered without a request, which the unchanged request count shows.
    const auto asked = server.requestCount();
    EXPECT_FALSE(loop.runSync(geocoder.geocode("   ")));
    EXPECT_EQ(server.requestCount(), asked);
    auto request = server.requests().at(0);
    // The first request asks for JSON and for a single result.
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_NE(request.query.find("format=json"), std::string::npos);
    EXPECT_NE(request.query.find("limit=1"), std::string::npos);
}

// A state abbreviation in any case wins; otherwise the four-digit postcode decides, and 2600 gives
// ACT while 2000 gives NSW.
TEST(OnboardingGeocoder, StateFromTheAddress)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"14 Wattlebird Crescent, Narangba QLD 4504", "QLD"},
        {"8 Victoria Street, Brisbane qld", "QLD"},
        {"2 Quarry Road, Hobart 7000", "TAS"},
        {"Unit 4, 12 Smith Street, Canberra 2600", "ACT"},
        {"5 Tuckerberry Way, Ocean Grove 3226", "VIC"},
        {"1 Mitchell Street, Darwin 0800", "NT"},
        {"Level 2, 100 Pitt St Sydney 2000", "NSW"},
        {"Lot 5, Saltbush Estate", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, state] : cases)
        EXPECT_EQ(onboarding::deriveState(address), state) << address;
}

TEST(OnboardingPlatform, ASecondDeviceJoinsTheBusinessTheFirstOneSetUp)
{
    server::harness::DemoPlatform platform;
    // Sets both platform addresses as operator and signs in, then requires a successful network
    // probe before onboarding is checked.
    auto signIn = [&](OnboardingApp& app, const char* email) {
        ASSERT_TRUE(app.asOperator("settings.setSection",
            {{"section", "general"}, {"patch", {{"identityBaseUrl", platform.url()}, {"platformApiUrl", platform.url()}}}}));
        app.ok("identity.login", {{"email", email}, {"password", server::harness::kDemoPassword}, {"persistSession", false}});
        ASSERT_EQ(app.ok("network.probeNow")["isPlatformReachable"], true);
    };

    // The first device sets the business up and sends its profile.
    OnboardingApp first(platform.url());
    signIn(first, "dana.whitlock@example.com");
    EXPECT_EQ(outcome(first.ok("onboarding.probe")), "wizard");
    first.ok("onboarding.saveIdentity", {{"name", "Example Company Pty Ltd"}, {"abn", "83 914 571 674"}});
    // The sync pushes the saved profile to the platform, which the second device needs in order to
    // join.
    first.ok("sync.runNow");

    // A fresh device of a colleague registers, pulls the profile and joins.
    OnboardingApp second(platform.url());
    signIn(second, "marco.feeney@example.com");
    // The colleague's fresh device finds the profile and joins, copying the name and ABN into its
    // company settings.
    EXPECT_EQ(outcome(second.ok("onboarding.probe")), "joined");
    EXPECT_EQ(second.settingsSection("company")["name"], "Example Company Pty Ltd");
    EXPECT_EQ(second.settingsSection("company")["abn"], "83 914 571 674");
    EXPECT_EQ(second.ok("onboarding.status")["firstRunComplete"], true);
}

// The office administrator: invited by the admin with the role she will
// hold, she signs up with that address on her own computer and lands in the
// inviting business with that role, skipping the set-up, even before the
// business's profile reaches her device. Her sign-in names her device.
TEST(OnboardingPlatform, AnInvitedPersonSignsUpIntoTheInvitingBusiness)
{
    // The inviting device lives in its own scope, so it is torn down before the invited person's
    // device starts.
    server::harness::DemoPlatform platform;
    {
        OnboardingApp dana(platform.url());
        dana.ok("identity.login",
            {{"email", "dana.whitlock@example.com"}, {"password", server::harness::kDemoPassword}, {"persistSession", false}});
        std::vector<std::string> offered;
        auto defaults = dana.ok("onboarding.defaults");
        // The offered roles are compared in order and exclude owner.
        for (const auto& role : defaults["inviteRoles"])
            offered.push_back(role["value"].get<std::string>());
        // An administrator may give every role but the owner's.
        EXPECT_EQ(offered, (std::vector<std::string> {"admin", "builder", "quantity_surveyor", "estimator", "supervisor",
                               "project_manager", "tradie", "supplier", "client", "viewer"}));
        // Inviting as owner is a permission error, while an unknown role is refused outright.
        auto tooMuch = dana.call("onboarding.invite", {{"email", "oona@example.com"}, {"role", "owner"}});
        ASSERT_FALSE(tooMuch);
        EXPECT_EQ(tooMuch.error().code, ErrorCode::Permission);
        EXPECT_FALSE(dana.call("onboarding.invite", {{"email", "oona@example.com"}, {"role", "king"}}));
        EXPECT_EQ(dana.ok("onboarding.invite", {{"email", "oona@example.com"}, {"role", "admin"}})["role"], "admin");
    }

    OnboardingApp oona(platform.url());
    // Signing up with the invited address places the new account in the inviting tenant with the
    // invited role.
    auto state = oona.ok("identity.signup",
        {{"email", "oona@example.com"}, {"password", "long-enough-pw"}, {"name", "Oona Office"},
            {"legalConsent", true}, {"aiAcknowledged", true}, {"persistSession", false}});
    EXPECT_EQ(state["session"]["tenantId"], "org-example");
    EXPECT_EQ(state["session"]["user"]["roles"], (Json {"admin"}));
    EXPECT_EQ(outcome(oona.ok("onboarding.probe")), "joined");
    EXPECT_EQ(oona.ok("onboarding.status")["firstRunComplete"], true);

    auto device = oona.ok("devices.current")["id"];
    // Every refresh token of the new user belongs to one device, the one the device reports as
    // current.
    auto tied = platform.rows("SELECT DISTINCT r.device_id FROM refresh_tokens r JOIN users u ON u.id = r.user_id "
                              "WHERE u.email = 'oona@example.com'");
    ASSERT_EQ(tied.size(), 1u);
    EXPECT_EQ(tied[0]["device_id"], device);
}
