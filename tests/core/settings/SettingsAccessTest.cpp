/*
 * Tests who may change which settings. The first test calls checkPageChange and checkPageReset
 * directly against the build's default settings, with actors that differ in being signed in, being
 * an administrator and being in a demo. The fixture starts a composed application with an
 * in-memory credential store and opens the database. It then compares calls made as the page with
 * calls made with every command capability, as the command line makes them.
 */
#include "support/ComposedApplicationTest.h"
#include "TestSupport.h"
#include "app/Application.h"
#include "settings/AppConfig.h"
#include "settings/SettingsAccess.h"
#include "Platform.h"

#include <gtest/gtest.h>

using namespace halvern;

namespace settings_access_test {

using settings::SettingsActor;

// One settings patch to one section by one actor, with the reason it should be refused.
struct ChangeCase {
    const char* what;
    SettingsActor actor;
    const char* section;
    Json patch;
    const char* refusal; // reason, or null when allowed
};

TEST(SettingsAccess, ThePageChangesSettingsInASessionAndWeakensSecurityOnlyAsAnAdministrator)
{
    const auto current = settings::AppSettings::defaults(settings::AppConfig::fromBuild());
    // The positional flags are read by the case names below as signed in, administrator and demo.
    const SettingsActor signedOut {};
    const SettingsActor member {true, false, false};
    const SettingsActor admin {true, true, false};
    const SettingsActor demoMember {true, false, true};
    const SettingsActor demoAdmin {true, true, true};
    // The identity address as it already stands, so that sending it unchanged with another field
    // is not counted as a change to it.
    const Json sameIdentity = current.section("general")["identityBaseUrl"];
    const ChangeCase cases[] = {
        {"signed out, a harmless field", signedOut, "appearance", {{"theme", "dark"}}, "auth.sign_in_required"},
        {"signed out, the transport", signedOut, "general", {{"syncTransport", "local-echo"}}, "auth.sign_in_required"},
        {"a member's theme", member, "appearance", {{"theme", "dark"}}, nullptr},
        {"a member's sync interval", member, "offline", {{"autoSyncIntervalSec", 120}}, nullptr},
        {"a member's reconnect flag", member, "general", {{"autoSyncOnReconnect", false}}, nullptr},
        {"a member's identity address", member, "general", {{"identityBaseUrl", "http://127.0.0.1:8700"}},
            "settings.administrator_required"},
        {"a member's platform address", member, "general", {{"platformApiUrl", "http://127.0.0.1:8700"}},
            "settings.administrator_required"},
        {"a member's environment", member, "general", {{"environment", "staging"}}, "settings.administrator_required"},
        {"a member turning the PIN off", member, "security", {{"requirePin", true}, {"lockAfterMinutes", 0}},
            "settings.administrator_required"},
        {"a member sending the address unchanged with another field", member, "general",
            {{"identityBaseUrl", sameIdentity}, {"autoSyncOnReconnect", false}}, nullptr},
        {"an administrator's identity address", admin, "general", {{"identityBaseUrl", "http://127.0.0.1:8700"}}, nullptr},
        {"an administrator's security choices", admin, "security", {{"requirePin", true}}, nullptr},
        {"local echo outside a demo, even for an administrator", admin, "general", {{"syncTransport", "local-echo"}},
            "settings.local_echo_demo_only"},
        {"local echo for a demo member is still the transport", demoMember, "general", {{"syncTransport", "local-echo"}},
            "settings.administrator_required"},
        {"local echo in a demo administrator's session", demoAdmin, "general", {{"syncTransport", "local-echo"}}, nullptr},
        {"back to the platform transport unchanged", member, "general", {{"syncTransport", "platform"}}, nullptr},
    };
    for (const auto& c : cases) {
        auto checked = settings::checkPageChange(c.actor, current, c.section, c.patch);
        if (c.refusal) {
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error().code, ErrorCode::Permission) << c.what;
            EXPECT_EQ(checked.error().reason, c.refusal) << c.what;
        } else {
            EXPECT_TRUE(checked) << c.what << ": " << (checked ? "" : checked.error().message);
        }
    }

    // A reset is a change of every section back to its defaults.
    auto echoing = current.document();
    echoing["general"]["syncTransport"] = "local-echo";
    const settings::AppSettings changed(echoing);
    // A reset is judged by what it would change: when nothing differs a member may reset, but
    // undoing local-echo needs an administrator.
    EXPECT_TRUE(settings::checkPageReset(member, current, current)) << "nothing differs";
    EXPECT_EQ(settings::checkPageReset(member, changed, current).error().reason, "settings.administrator_required");
    EXPECT_TRUE(settings::checkPageReset(admin, changed, current));
    // Even a reset that changes nothing is refused when signed out.
    EXPECT_EQ(settings::checkPageReset(signedOut, current, current).error().reason, "auth.sign_in_required");
}

// The rules as the page and the command line meet them.
class SettingsAccessBridgeTest : public test::ComposedApplicationTest {
protected:
    void SetUp() override
    {
        // An assertion failing in SetUp stops the test before its body runs.
        ASSERT_TRUE(start(app::Options {}, platform::createMemoryCredentialStore()).ok());
        ASSERT_TRUE(call("database.open").ok());
    }

    Result<Json> signIn(const char* email)
    {
        // Signs in with the demo password and the demoOnly flag.
        return call("identity.login", {{"email", email}, {"password", "demo"}, {"demoOnly", true}});
    }

    Result<Json> asCommandLine(std::string name, Json args)
    {
        // Runs the command synchronously on the application's loop with every capability, as the
        // command line calls it, bypassing the page's sign-in rule.
        return application->loop().runSync(application->call(std::move(name), std::move(args), commands::Capability::all()));
    }

    // Reads the general section as it currently stands after earlier calls.
    Json general() { return call("settings.get")->at("settings")["general"]; }
};

TEST_F(SettingsAccessBridgeTest, SignedOutThePageChangesNothingWhileTheCommandLineStillConfiguresTheMachine)
{
    const Json echo {{"section", "general"}, {"patch", {{"syncTransport", "local-echo"}}}};
    auto refused = call("settings.setSection", echo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, "auth.sign_in_required");
    EXPECT_EQ(call("settings.resetToDefaults").error().reason, "auth.sign_in_required");
    // The refused page calls left the transport at platform.
    EXPECT_EQ(general()["syncTransport"], "platform");

    // The operator of this machine points it at a server before anyone signs in.
    auto pointed = asCommandLine(
        "settings.setSection", {{"section", "general"}, {"patch", {{"identityBaseUrl", "http://127.0.0.1:8700"}}}});
    ASSERT_TRUE(pointed) << pointed.error().message;
    EXPECT_EQ(general()["identityBaseUrl"], "http://127.0.0.1:8700");
}

TEST_F(SettingsAccessBridgeTest, ABuilderChangesTheWorkingSettingsAndAnAdministratorTheSecurityOnes)
{
    // This sign-in is treated as a member, so the theme change passes but the transport and PIN
    // changes are refused.
    ASSERT_TRUE(signIn("marco.feeney@example.com"));
    ASSERT_TRUE(call("settings.setSection", {{"section", "appearance"}, {"patch", {{"theme", "dark"}}}}));
    auto transport = call("settings.setSection", {{"section", "general"}, {"patch", {{"syncTransport", "local-echo"}}}});
    ASSERT_FALSE(transport);
    EXPECT_EQ(transport.error().reason, "settings.administrator_required");
    auto pin = call("settings.setSection", {{"section", "security"}, {"patch", {{"requirePin", true}}}});
    ASSERT_FALSE(pin);
    // The refusal's details name the guarded field the patch touched.
    EXPECT_EQ(pin.error().details["field"], "requirePin");
    // The reset touches no guarded field here, so the builder may make it.
    ASSERT_TRUE(call("settings.resetToDefaults"));

    ASSERT_TRUE(call("identity.logout"));
    // Signed in again as an administrator in a demo session, local-echo and the security change
    // are both allowed.
    ASSERT_TRUE(signIn("dana.whitlock@example.com"));
    auto echo = call("settings.setSection", {{"section", "general"}, {"patch", {{"syncTransport", "local-echo"}}}});
    ASSERT_TRUE(echo) << echo.error().message;
    EXPECT_EQ(general()["syncTransport"], "local-echo");
    EXPECT_TRUE(call("settings.setSection", {{"section", "security"}, {"patch", {{"requirePin", true}}}}));
}

} // namespace settings_access_test
