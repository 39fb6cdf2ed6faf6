#include "core/identity/IdentityTestSupport.h"
#include "support/ComposedApplicationTest.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "identity/AuthState.h"
#include "logging/Logger.h"
#include "native/SaveDialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace halvern;

// Named rather than anonymous: every test file shares one unity build.
namespace diagnostics_test {

// The whole application signed in at the reference platform, with the
// page's grants, so that the session holds real tokens the export must not.
class DiagnosticsTest : public test::ComposedApplicationTest {
protected:
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        app::Options options;
        options.identityBaseUrl = platform.url();
        auto started = start(std::move(options), std::make_unique<identity_test_support::KeyringStore>());
        ASSERT_TRUE(started.ok()) << started.error().message;
        ASSERT_TRUE(call("database.open"));
        ASSERT_TRUE(call("identity.login",
            {{"email", "dana.whitlock@example.com"}, {"password", identity_test_support::kDemoPassword}}));
    }

    static std::string readFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    identity_test_support::DemoPlatform platform;
};

} // namespace diagnostics_test

using namespace diagnostics_test;

TEST_F(DiagnosticsTest, TheExportDescribesTheInstallationAndHoldsNoSecret)
{
    const auto& tokens = application->service<identity::AuthState>().get().session->tokens;
    ASSERT_TRUE(call("secure_store_set", {{"key", "page.weatherKey"}, {"value", "wk-5f1e0c7d9b"}}));
    logging::createLogger("diagnostics-test").info("a record the export carries");

    auto exported = call("diagnostics.export");
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_TRUE(std::regex_match(exported->at("fileName").get<std::string>(), std::regex("halvern-diagnostics-[0-9]{13}\\.json")));
    const Json& document = exported->at("document");
    for (const char* key : {"generatedAt", "app", "environment", "endpoints", "database", "network", "identity", "device",
             "sync", "ai", "logs"})
        EXPECT_TRUE(document.contains(key)) << key;
    EXPECT_EQ(document["app"]["runtime"], "browser");
    EXPECT_EQ(document["app"]["identifier"], "com.halvern.desktop");
    EXPECT_EQ(document["database"]["kind"], "sqlite");
    EXPECT_EQ(document["database"]["healthy"], true);
    EXPECT_EQ(document["identity"]["user"], "dana.whitlock@example.com");
    EXPECT_EQ(document["identity"]["provider"], "velmora");
    EXPECT_TRUE(document["sync"]["counts"].is_object());
    EXPECT_LE(document["logs"].size(), 200u);
    EXPECT_NE(dumpJson(document["logs"]).find("a record the export carries"), std::string::npos);

    std::string text = dumpJson(document);
    for (const std::string& secret : {tokens.accessToken, tokens.refreshToken, std::string(identity_test_support::kDemoPassword),
             std::string("wk-5f1e0c7d9b")}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(text.find(secret), std::string::npos) << "the export holds a secret";
    }

    // The logs go only when the settings allow them.
    ASSERT_TRUE(call("settings.setSection", {{"section", "data"}, {"patch", {{"includeLogsInDiagnostics", false}}}}));
    EXPECT_FALSE(call("diagnostics.export")->at("document").contains("logs"));

    auto snapshot = call("diagnostics.snapshot");
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->at("database")["healthy"], true);
    EXPECT_FALSE(snapshot->at("lastAudit").is_null());
    EXPECT_EQ(snapshot->at("runtime"), "browser");
}

TEST_F(DiagnosticsTest, TheWindowsSaveDialogChoosesThePathAndTheCoreWritesTheFile)
{
    // Without a window there is no dialog: the page downloads instead.
    auto refused = call("diagnostics.saveExport");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("downloaded"), std::string::npos);

    // The host's dialog, answered on a thread of its own as GTK's would be.
    auto& dialogs = application->service<native::SaveDialogs>();
    std::vector<native::SaveDialogRequest> asked;
    std::optional<std::filesystem::path> answer = dir.path() / "support" / "chosen.json";
    std::filesystem::create_directories(dir.path() / "support");
    dialogs.install([&](native::SaveDialogRequest request, native::SaveDialogs::Answer reply) {
        asked.push_back(request);
        std::thread([reply, answer] { reply(answer); }).detach();
    });

    auto saved = call("diagnostics.saveExport");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->at("saved"), true);
    EXPECT_EQ(saved->at("path"), answer->string());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(std::regex_match(asked[0].suggestedName, std::regex("halvern-diagnostics-[0-9]{13}\\.json")));
    EXPECT_EQ(asked[0].filterName, "JSON");
    EXPECT_EQ(asked[0].extension, "json");
    auto text = readFile(*answer);
    auto written = Json::parse(text);
    EXPECT_EQ(written["app"]["runtime"], "webkitgtk");
    EXPECT_EQ(text.substr(0, 4), "{\n  ") << "indented by two";
    EXPECT_EQ(dumpJson(written, 2) + "\n", text);

    // Cancelling writes nothing.
    std::filesystem::remove(*answer);
    answer.reset();
    auto cancelled = call("diagnostics.saveExport");
    ASSERT_TRUE(cancelled) << cancelled.error().message;
    EXPECT_EQ(cancelled->at("saved"), false);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "support"));

    // A folder that cannot be written to is an error that says so.
    answer = dir.path() / "missing-folder" / "x.json";
    auto failed = call("diagnostics.saveExport");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("Could not create"), std::string::npos);
    dialogs.install({});
}
