#include "TestSupport.h"

#include "Platform.h"
#include "app/Application.h"
#include "database/Repositories.h"
#include "logging/Logger.h"
#include "settings/SettingsService.h"
#include "support/MigratedDatabase.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace halvern;
using namespace halvern::settings;
using database::Repositories;

namespace {

std::vector<logging::LogRecord> recordsOf(std::string_view scope, std::string_view msg)
{
    std::vector<logging::LogRecord> found;
    for (const auto& record : logging::LogRegistry::instance().recent())
        if (record.scope == scope && record.msg == msg)
            found.push_back(record);
    return found;
}

AppConfig testConfig()
{
    return AppConfig {"https://identity.test", "https://api.test", "kkcyjur_slnpwia", 30, "production", "retired.example"};
}

// The settings service over a real halvern.db file.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging::LogRegistry::instance().clear();
        service = makeService();
    }

    std::unique_ptr<SettingsService> makeService()
    {
        return std::make_unique<SettingsService>(
            testConfig(), [this]() -> Result<Repositories*> { return data; });
    }

    void store(const Json& document) { ASSERT_TRUE(data->settings.set("app.settings", document).ok()); }
    Json stored() { return data->settings.get("app.settings").value(); }
    Json field(const char* section, const char* name) { return service->current().document()[section][name]; }

    halvern::test::MigratedDatabase db;
    Repositories* data = &db.repositories();
    database::Database* raw = &db.database();
    std::unique_ptr<SettingsService> service;
};

} // namespace

TEST_F(Settings, StartFromDefaultsAndLoadThemWhenNothingIsStored)
{
    EXPECT_FALSE(service->state().loaded);
    EXPECT_EQ(service->current(), AppSettings::defaults(testConfig()));
    auto loaded = service->loadSettings();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_TRUE(service->state().loaded);
    EXPECT_EQ(*loaded, AppSettings::defaults(testConfig()));
    EXPECT_EQ(service->current().platformApiUrl(), "https://api.test");
    EXPECT_EQ(service->current().autoSyncIntervalSec(), 60);
    EXPECT_EQ(service->current().projectTypes().size(), 9u);
}

TEST_F(Settings, StoredDocumentIsMergedSectionBySectionOverTheDefaults)
{
    store({
        {"general", {{"platformApiUrl", "https://api.elsewhere.test"}, {"identityBaseUrl", "https://id.retired.example/v1"},
                        {"laterField", 1}}},
        {"appearance", {{"theme", "neon"}, {"density", "compact"}}},
        {"offline", {{"autoSyncIntervalSec", 5}, {"maxStorageMb", "lots"}}},
        {"legacy", {{"x", 1}}},
        {"projects", "not a section"},
    });
    ASSERT_TRUE(service->loadSettings().ok());
    const auto& document = service->current().document();
    EXPECT_FALSE(document.contains("legacy")) << "sections the defaults lack are dropped";
    EXPECT_EQ(document["pilot"]["enabled"], false) << "a missing section takes its defaults";
    EXPECT_EQ(document["general"]["platformApiUrl"], "https://api.elsewhere.test");
    EXPECT_EQ(document["general"]["identityBaseUrl"], "https://identity.test") << "the retired domain is replaced";
    EXPECT_EQ(document["general"]["laterField"], 1) << "stored fields of a known section are kept";
    EXPECT_EQ(document["general"]["syncTransport"], "platform") << "missing fields take their defaults";
    EXPECT_EQ(document["appearance"]["theme"], "dark") << "a value no change could store keeps its default";
    EXPECT_EQ(document["appearance"]["density"], "compact");
    EXPECT_EQ(document["offline"]["autoSyncIntervalSec"], 15);
    EXPECT_EQ(document["offline"]["maxStorageMb"], 2048);
    EXPECT_EQ(document["projects"], AppSettings::defaults(testConfig()).document()["projects"]);
    std::vector<std::string> sections;
    for (const auto& [name, value] : document.items())
        sections.push_back(name);
    EXPECT_EQ(sections, settingsSections());
}

TEST_F(Settings, AnUnreadableStoredDocumentFailsTheLoad)
{
    for (const char* text : {"{\"general\": ", "42"}) {
        ASSERT_TRUE(raw->execute("INSERT INTO settings (key, value, updated_at) VALUES ('app.settings', ?1, 'x') "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                        {text})
                        .ok());
        auto fresh = makeService();
        auto loaded = fresh->loadSettings();
        EXPECT_FALSE(loaded.ok()) << text;
        EXPECT_FALSE(fresh->state().loaded);
    }
}

TEST_F(Settings, ChangesAreNormalisedInTheCore)
{
    struct Case {
        const char* section;
        const char* name;
        Json entered;
        Json stored;
    };
    const Case cases[] = {
        {"offline", "autoSyncIntervalSec", 5, 15},
        {"offline", "autoSyncIntervalSec", "5", 15},
        {"offline", "autoSyncIntervalSec", "abc", 60},
        {"offline", "autoSyncIntervalSec", "", 60},
        {"offline", "autoSyncIntervalSec", 90.7, 90},
        {"offline", "autoSyncIntervalSec", " 120 ", 120},
        {"offline", "maxStorageMb", 0, 2048},
        {"offline", "maxStorageMb", "many", 2048},
        {"offline", "maxStorageMb", 512, 512},
        {"offline", "maxStorageMb", 5, 128},
        {"offline", "maxStorageMb", -3, 2048},
        {"general", "identityBaseUrl", " http://127.0.0.1:8700/ ", "http://127.0.0.1:8700/"},
        {"general", "platformApiUrl", "https://api.example.com/v2", "https://api.example.com/v2"},
        {"ai", "localEndpoint", "http://[::1]:11434", "http://[::1]:11434"},
        {"data", "retainFailedSyncDays", 0, 1},
        {"data", "retainFailedSyncDays", nullptr, 30},
        {"projects", "numberingSeqLength", 0, 1},
        {"projects", "numberingSeqLength", 11, 10},
        {"projects", "numberingSeqLength", "x", 6},
        {"projects", "numberingNextSeq", -3, 1},
        {"projects", "numberingNextSeq", "42", 42},
        {"projects", "types", "  New Home \n\n Duplex\r\n  ", Json::array({"New Home", "Duplex"})},
        {"projects", "types", Json::array({" Civil ", "", "  "}), Json::array({"Civil"})},
        {"projects", "numberingYearSeqs", {{"2026", "145"}}, {{"2026", 145}}},
        {"appearance", "theme", "system", "system"},
        {"general", "syncTransport", "local-echo", "local-echo"},
    };
    for (const auto& c : cases) {
        auto changed = service->setSection(c.section, {{c.name, c.entered}});
        ASSERT_TRUE(changed.ok()) << c.section << "." << c.name << ": " << changed.error().message;
        EXPECT_EQ(field(c.section, c.name), c.stored) << c.section << "." << c.name << " = " << c.entered.dump();
        EXPECT_EQ(stored()[c.section][c.name], c.stored) << "what is stored is what is published";
    }
}

TEST_F(Settings, RefusedChangesChangeNothing)
{
    ASSERT_TRUE(service->loadSettings().ok());
    auto before = service->current();
    struct Case {
        const char* section;
        Json patch;
        const char* message;
    };
    const Case cases[] = {
        {"appearance", {{"theme", "blue"}}, "appearance.theme must be one of light, dark, system (got \"blue\")"},
        {"appearance", {{"density", "cosy"}}, nullptr},
        {"general", {{"environment", "prod"}}, nullptr},
        {"general", {{"syncTransport", "carrier-pigeon"}}, nullptr},
        {"projects", {{"numberingMode", "random"}}, nullptr},
        {"projects", {{"poNumberingMode", 1}}, nullptr},
        {"ai", {{"provider", "remote"}}, nullptr},
        {"pilot", {{"enabled", "yes"}}, "pilot.enabled must be true or false"},
        {"company", {{"name", 5}}, "company.name must be text"},
        {"general", {{"identityBaseUrl", "not a url"}},
            "general.identityBaseUrl must be an http:// or https:// address with a host name, such as https://example.com (got \"not a url\")"},
        {"general", {{"identityBaseUrl", "javascript:alert(1)"}}, nullptr},
        {"general", {{"identityBaseUrl", ""}}, nullptr},
        {"general", {{"platformApiUrl", "https://"}}, nullptr},
        {"general", {{"platformApiUrl", "https://user:secret@api.example.com"}}, nullptr},
        {"general", {{"platformApiUrl", "https://api.example.com:99999"}}, nullptr},
        {"general", {{"platformApiUrl", "ftp://api.example.com"}}, nullptr},
        {"ai", {{"localEndpoint", "http://local host"}}, nullptr},
        {"projects", {{"types", Json::array({1, 2})}}, nullptr},
        {"appearance", {{"density", "compact"}, {"theme", "blue"}}, nullptr},
        {"billing", {{"plan", "gold"}}, "Unknown settings section \"billing\""},
    };
    for (const auto& c : cases) {
        auto refused = service->setSection(c.section, c.patch);
        ASSERT_FALSE(refused.ok()) << c.patch.dump();
        EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
        if (c.message) {
            EXPECT_EQ(refused.error().message, c.message);
        }
    }
    EXPECT_EQ(service->current(), before);
    EXPECT_TRUE(stored().is_null()) << "nothing was written";
    EXPECT_TRUE(data->audit.list().value().items.size() == 1u) << "only the seeded entry";
}

TEST_F(Settings, AChangeIsPublishedPersistedAuditedAndLogged)
{
    ASSERT_TRUE(service->loadSettings().ok());
    std::vector<SettingsState> published;
    service->subscribe([&](const SettingsState& state) { published.push_back(state); });

    auto changed = service->setSection("appearance", {{"theme", "light"}});
    ASSERT_TRUE(changed.ok()) << changed.error().message;
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].settings.theme(), "light");
    EXPECT_TRUE(published[0].loaded);
    EXPECT_EQ(stored(), changed->document());

    auto entries = data->audit.list(database::PageRequest::first(1)).value().items;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, "settings.updated");
    EXPECT_EQ(entries[0].entityType, "settings");
    EXPECT_EQ(entries[0].entityId, "appearance");
    EXPECT_EQ(entries[0].metadata, R"({"theme":"light"})");
    EXPECT_EQ(entries[0].actor, "system");
    auto logged = recordsOf("settings", "settings updated");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].data, (Json {{"section", "appearance"}}));

    // A later session reads the same document back.
    auto next = makeService();
    ASSERT_TRUE(next->loadSettings().ok());
    EXPECT_EQ(next->current(), service->current());
}

TEST_F(Settings, AChangeBeforeTheLoadKeepsTheOtherStoredSections)
{
    store({{"appearance", {{"theme", "light"}}}, {"company", {{"name", "Example Company"}}}});
    auto changed = service->setSection("offline", {{"syncOnMetered", true}});
    ASSERT_TRUE(changed.ok()) << changed.error().message;
    EXPECT_TRUE(service->state().loaded);
    EXPECT_EQ(stored()["appearance"]["theme"], "light");
    EXPECT_EQ(stored()["company"]["name"], "Example Company");
    EXPECT_EQ(stored()["offline"]["syncOnMetered"], true);
}

TEST_F(Settings, ResetStoresTheDefaultsAndIsAudited)
{
    ASSERT_TRUE(service->setSection("pilot", {{"enabled", true}}).ok());
    auto reset = service->resetToDefaults();
    ASSERT_TRUE(reset.ok());
    EXPECT_EQ(*reset, AppSettings::defaults(testConfig()));
    EXPECT_EQ(stored(), reset->document());
    auto entry = data->audit.list(database::PageRequest::first(1)).value().items.at(0);
    EXPECT_EQ(entry.action, "settings.reset");
    EXPECT_EQ(entry.entityType, "settings");
    EXPECT_FALSE(entry.entityId.has_value());
}

TEST_F(Settings, NumberingListenersHearOnlyNumberingChanges)
{
    std::vector<Json> heard;
    service->onNumberingChange([&](const std::string& section, const Json& patch) {
        EXPECT_EQ(section, "projects");
        heard.push_back(patch);
    });
    service->onNumberingChange([](const std::string&, const Json&) { throw std::runtime_error("platform unreachable"); });

    ASSERT_TRUE(service->setSection("projects", {{"types", "Civil"}}).ok());
    ASSERT_TRUE(service->setSection("general", {{"environment", "staging"}}).ok());
    EXPECT_TRUE(heard.empty());
    auto changed = service->setSection("projects", {{"numberingPrefix", "JOB"}, {"numberingSeqLength", "12"}});
    ASSERT_TRUE(changed.ok()) << "a failing push never fails the change";
    ASSERT_TRUE(service->setSection("projects", {{"poNumberingMode", "estimate"}}).ok());
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (Json {{"numberingPrefix", "JOB"}, {"numberingSeqLength", 10}}));
    EXPECT_EQ(heard[1], (Json {{"poNumberingMode", "estimate"}}));
    EXPECT_EQ(recordsOf("settings", "numbering configuration push failed").size(), 2u);
}

TEST_F(Settings, AFailedWriteKeepsThePublishedChangeAndReportsTheError)
{
    ASSERT_TRUE(service->loadSettings().ok());
    data->close();
    auto changed = service->setSection("appearance", {{"theme", "light"}});
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message, "the database is closed");
    EXPECT_EQ(service->current().theme(), "light");
}

namespace {

// The settings as the page reaches them: through the application's commands.
class SettingsCommands : public ::testing::Test {
protected:
    void start(bool inMemory)
    {
        logging::LogRegistry::instance().clear();
        auto created = app::Application::create(app::Options {dir.path(), inMemory, false},
            platform::createPathResolver(dir.path()), platform::createMemoryCredentialStore());
        ASSERT_TRUE(created.ok()) << created.error().message;
        application = std::move(created.value());
        application->events().subscribe([this](std::string_view name, const Json& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(name), payload);
        });
        running = std::make_unique<halvern::test::RunningLoop>(application->loop());
    }

    Result<Json> call(std::string name, Json args = Json::object())
    {
        return application->loop().runSync(application->call(name, std::move(args), application->uiCapability()));
    }

    std::vector<Json> settingsEvents()
    {
        std::lock_guard lock(mutex);
        std::vector<Json> found;
        for (const auto& [name, payload] : events)
            if (name == "settings://state")
                found.push_back(payload);
        return found;
    }

    halvern::test::TempDir dir;
    // Declared before the application, whose bus listener fills them.
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::unique_ptr<app::Application> application;
    std::unique_ptr<halvern::test::RunningLoop> running;
};

} // namespace

TEST_F(SettingsCommands, OpeningTheDatabaseLoadsTheSettingsAndChangesReachThePage)
{
    start(false);
    auto before = call("settings.get");
    ASSERT_TRUE(before.ok());
    EXPECT_EQ((*before)["loaded"], false);

    ASSERT_TRUE(call("database.open").ok());
    auto sqlite = recordsOf("db", "sqlite loaded");
    ASSERT_EQ(sqlite.size(), 1u);
    EXPECT_EQ(sqlite[0].data, (Json {{"url", "sqlite:halvern.db"}}));
    auto state = call("settings.get");
    EXPECT_EQ((*state)["loaded"], true);
    EXPECT_EQ((*state)["settings"]["offline"]["autoSyncIntervalSec"], 60);
    ASSERT_FALSE(settingsEvents().empty()) << "loading publishes the state to the page";

    // The page changes settings within a session (an administrator's, for the reset).
    ASSERT_TRUE(call("identity.login", {{"email", "dana.whitlock@example.com"}, {"password", "demo"}, {"demoOnly", true}}));
    auto changed = call("settings.setSection", {{"section", "offline"}, {"patch", {{"autoSyncIntervalSec", "5"}}}});
    ASSERT_TRUE(changed.ok()) << changed.error().message;
    EXPECT_EQ((*changed)["offline"]["autoSyncIntervalSec"], 15);
    auto last = settingsEvents().back();
    EXPECT_EQ(last["loaded"], true);
    EXPECT_EQ(last["settings"]["offline"]["autoSyncIntervalSec"], 15);

    auto refused = call("settings.setSection", {{"section", "offline"}, {"patch", "fast"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);

    auto reset = call("settings.resetToDefaults");
    ASSERT_TRUE(reset.ok());
    EXPECT_EQ((*reset)["offline"]["autoSyncIntervalSec"], 60);

    auto recent = call("logging.recent", {{"limit", 2}});
    ASSERT_TRUE(recent.ok());
    EXPECT_EQ(recent->size(), 2u);
    EXPECT_TRUE((*recent)[0].contains("scope"));
    EXPECT_FALSE(call("logging.recent", {{"limit", -1}}).ok());
    auto text = call("logging.exportText");
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->get<std::string>().find("settings updated"), std::string::npos);
}

TEST_F(SettingsCommands, TheDemoSessionRunsOnTheInMemoryData)
{
    start(true);
    ASSERT_TRUE(call("database.open").ok());
    EXPECT_EQ(recordsOf("db", "running with in-memory data driver (browser mode)").size(), 1u);
    auto data = application->loop().runSync([](app::Application* app) -> Task<Result<Repositories*>> {
        co_return app->repositories();
    }(application.get()));
    ASSERT_TRUE(data.ok());
    EXPECT_EQ((*data)->kind, database::RepositoryKind::Memory);
    EXPECT_FALSE(std::filesystem::exists(application->databasePath()));
    EXPECT_EQ(call("settings.get").value()["loaded"], true);
}

TEST_F(SettingsCommands, AFailedInitialisationIsLoggedAndRetried)
{
    start(false);
    // A folder where the database file should be makes opening it fail.
    std::filesystem::create_directories(application->databasePath());
    auto failed = call("database.open");
    ASSERT_FALSE(failed.ok());
    auto logged = recordsOf("db", "data layer init failed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].data, (Json {{"error", failed.error().message}}));

    std::filesystem::remove(application->databasePath());
    auto retried = call("database.open");
    ASSERT_TRUE(retried.ok()) << retried.error().message;
    EXPECT_EQ(recordsOf("db", "sqlite loaded").size(), 1u);
}
