/*
 * Drives the PIN lock end to end. PinBridgeTest starts a full application over a keyring store and
 * the demo identity server, and sends the same commands the page sends. It then launches again
 * over the same keyring entries and data folder to see what a later launch restores and locks.
 * PinWatchTest builds the identity service, auth state and PinLock by hand on one event loop, so
 * the inactivity timer runs in milliseconds and every call to the lock is made on that loop's
 * thread. A last test checks the PIN format rule and the Argon2id hashing helpers directly.
 */
#include "core/identity/IdentityTestSupport.h"
#include "app/Application.h"
#include "base/EventLoop.h"
#include "database/DataLayer.h"
#include "database/Repositories.h"
#include "identity/Identity.h"
#include "logging/Logger.h"
#include "pin/PinHash.h"
#include "pin/PinLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace halvern;
using identity_test_support::DemoPlatform;
using identity_test_support::kDemoPassword;
using identity_test_support::KeyringStore;

// Named rather than anonymous: every test file shares one unity build.
namespace pin_lock_test {

// An account the demo platform accepts with kDemoPassword; every sign-in in the bridge tests uses
// it.
constexpr const char* kPinDana = "dana.whitlock@example.com";

// Builds the five security choices in the shape the core reads and stores back. The stored
// settings are compared to this exact object, and a choice set missing any key is refused, so all
// five are sent each time.
Json securityChoices(bool keep, bool remember, bool requirePin, int minutes, bool everyLaunch)
{
    return Json {{"keepSignedIn", keep}, {"rememberDevice", remember}, {"requirePin", requirePin},
        {"lockAfterMinutes", minutes}, {"requirePasswordEveryLaunch", everyLaunch}};
}

// Collects the audit trail as action names, oldest first, so a test can count how often each was
// recorded. It reads at most 1000 events. When the data layer is not open or the listing fails, it
// yields an empty list, so a missing record shows up as a count of zero rather than as an error.
Task<std::vector<std::string>> auditActions(app::Application* app)
{
    std::vector<std::string> actions;
    // Null until the database is open, and nothing is listed then; each launch opens it through
    // database.open.
    auto* repositories = app->service<database::DataLayer>().existing();
    if (!repositories)
        co_return actions;
    auto page = repositories->audit.list({1000, std::nullopt});
    if (page.ok()) {
        for (const auto& event : page->items)
            actions.insert(actions.begin(), event.action); // oldest first
    }
    co_return actions;
}

// The application as the page meets it, over a real keyring and the
// reference identity server; a "next launch" is a new application over the
// same keyring entries and data folder.
class PinBridgeTest : public ::testing::Test {
protected:
    // Each test starts on a fresh keyring store and an empty data folder, with the database
    // already open.
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        launch(std::make_unique<KeyringStore>());
    }

    // Starts or restarts the application. The old loop runner and application go first, in that
    // order, because the runner drives that application's loop. The raw store pointer is taken
    // before the keyring moves into the application, and it stays valid only while that
    // application lives. Every launch uses the same data folder and demo server, so a restart
    // differs only in the keyring object.
    void launch(std::unique_ptr<KeyringStore> keyring)
    {
        running.reset();
        application.reset();
        store = keyring.get();
        app::Options options;
        options.dataDir = dir.path();
        options.echoLog = false;
        options.identityBaseUrl = platform.url();
        auto created = app::Application::create(options, platform::createPathResolver(dir.path()), std::move(keyring));
        // A fatal assertion in a void helper only returns from launch; the test body carries on,
        // so a failed launch also shows up as later failures.
        ASSERT_TRUE(created.ok()) << created.error().message;
        application = std::move(created.value());
        running = std::make_unique<test::RunningLoop>(application->loop());
        // auditActions reads this database; without the open it finds no data layer and returns
        // nothing.
        ASSERT_TRUE(call("database.open").ok());
    }

    // A new keyring object over the same entries. Launch makes it the object store points at, so
    // later direct reads see what this launch sees.
    void nextLaunch() { launch(store->sibling()); }

    // Sends a command as the page would, with the UI capability, and blocks until the core
    // answers. That capability is the reason secure_store_get is refused below.
    Result<Json> call(std::string name, Json args = Json::object())
    {
        return application->loop().runSync(application->call(name, std::move(args), application->uiCapability()));
    }

    Json state() { return call("identity.state").value(); }

    std::vector<std::string> audits() { return application->loop().runSync(auditActions(application.get())); }

    // Same order as launch: the runner stops before the application and its loop are destroyed.
    void TearDown() override
    {
        running.reset();
        application.reset();
    }

    // Declared first so it is destroyed last, after the application that talks to its URL; dir
    // likewise outlives the application that uses it as its data folder.
    DemoPlatform platform;
    test::TempDir dir;
    // Not owning: the application holds the keyring, and launch repoints this at each new one.
    KeyringStore* store = nullptr;
    std::unique_ptr<app::Application> application;
    std::unique_ptr<test::RunningLoop> running;
};

} // namespace pin_lock_test

using namespace pin_lock_test;

TEST_F(PinBridgeTest, APinRequiredAtSignInIsSetThenLocksTheNextLaunchUntilTheRightPinEvenAfterTenWrongOnes)
{
    // The choices are keep signed in, remember the device, require a PIN, lock after 0 minutes,
    // and no password at every launch. That gives a kept session with no PIN yet, so setup is
    // asked for but nothing is locked.
    auto signedIn = call("identity.login",
        {{"email", kPinDana}, {"password", kDemoPassword}, {"security", securityChoices(true, true, true, 0, false)}});
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
    EXPECT_EQ(signedIn->at("pinSetupRequired"), true);
    EXPECT_EQ(signedIn->at("locked"), false);
    EXPECT_EQ(signedIn->at("persisted"), true);
    EXPECT_EQ(call("settings.get")->at("settings")["security"], securityChoices(true, true, true, 0, false)) << "the choices are stored";

    auto set = call("pin.set", {{"pin", "0000"}, {"confirm", "0000"}});
    ASSERT_TRUE(set.ok()) << set.error().message;
    EXPECT_EQ(set->at("pinSetupRequired"), false);
    // An Argon2id hash string under the hash key, its salt under the salt key.
    auto hash = identity::CredentialVault::getBlocking(*store, std::string(pin::kPinHashKey)).value();
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u) << *hash;
    EXPECT_EQ(identity::CredentialVault::getBlocking(*store, std::string(pin::kPinSaltKey)).value(), pin::saltOfHash(*hash));
    EXPECT_FALSE(call("secure_store_get", {{"key", std::string(pin::kPinHashKey)}}).ok()) << "the page read the PIN hash";

    // The session was kept and a PIN exists, so the next launch restores it signed in but locked.
    nextLaunch();
    auto locked = state();
    EXPECT_EQ(locked["status"], "signed_in");
    EXPECT_EQ(locked["locked"], true);
    // The lock holds in the core: a command that needs the session is refused.
    auto refused = call("devices.rename", {{"name", "Site laptop"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().reason, identity::kAppLockedReason);
    // pin.set without a confirmation is otherwise accepted (see the next test), so this refusal
    // comes from the lock.
    EXPECT_FALSE(call("pin.set", {{"pin", "1111"}}).ok()) << "a locked session changed its PIN";

    // Ten tries, some not even valid PINs: three, five or ten digits, letters, or empty. Each gets
    // the same incorrect-PIN answer, so unlock does not tell a malformed PIN from a wrong one. The
    // tenth failure brings no lockout, and the right PIN still works after it.
    for (const char* wrong : {"0001", "1234", "9999", "00000", "000", "abcd", "", "0000000000", "1000", "0010"}) {
        auto answer = call("pin.unlock", {{"pin", wrong}});
        ASSERT_FALSE(answer.ok()) << wrong;
        EXPECT_EQ(answer.error().message, "Incorrect PIN");
        EXPECT_EQ(answer.error().reason, pin::kIncorrectPinReason);
    }
    EXPECT_EQ(state()["locked"], true);
    auto unlocked = call("pin.unlock", {{"pin", "0000"}});
    ASSERT_TRUE(unlocked.ok()) << unlocked.error().message;
    EXPECT_EQ(unlocked->at("locked"), false);
    // The command that was refused while locked now goes through.
    EXPECT_TRUE(call("devices.rename", {{"name", "Site laptop"}}).ok());

    // Exactly one of each: the set, the lock at relaunch and the unlock. The ten wrong tries add
    // no further lock or unlock record.
    auto actions = audits();
    auto count = [&](const char* action) { return std::count(actions.begin(), actions.end(), action); };
    EXPECT_EQ(count("security.pin_set"), 1);
    EXPECT_EQ(count("security.locked"), 1);
    EXPECT_EQ(count("security.unlocked"), 1);
}

TEST_F(PinBridgeTest, TheCoreRefusesABadPinOrAMismatchAndTheFormsOwnChecks)
{
    // Signed in without security choices, so the session is unlocked and pin.set may run again and
    // again.
    ASSERT_TRUE(call("identity.login", {{"email", kPinDana}, {"password", kDemoPassword}}).ok());
    struct Case {
        Json args;
        const char* refusal; // null: accepted
    };
    // The cases run in order against one session. The 100000-digit PIN is refused by the command's
    // argument size limit before the PIN rule sees it, hence the different message. A PIN without
    // confirm is accepted, while a mismatched confirm is refused, so confirm is checked only when
    // given.
    const std::vector<Case> cases {
        {{{"pin", "123"}}, "PIN must be 4–8 digits"},
        {{{"pin", "123456789"}}, "PIN must be 4–8 digits"},
        {{{"pin", "12a4"}}, "PIN must be 4–8 digits"},
        {{{"pin", "１２３４"}}, "PIN must be 4–8 digits"}, // full-width digits are not decimal digits here
        {{{"pin", std::string(100000, '1')}}, "invalid args `pin` for command `pin.set`: expected text of at most 65536 bytes"},
        {{{"pin", "1234"}, {"confirm", "1243"}}, "PINs do not match"},
        {{{"pin", "7777"}, {"confirm", "7777"}}, nullptr},
        {{{"pin", "12345678"}}, nullptr},
    };
    for (const auto& [args, refusal] : cases) {
        auto answer = call("pin.set", args);
        if (refusal) {
            ASSERT_FALSE(answer.ok()) << args.dump();
            EXPECT_EQ(answer.error().message, refusal) << args.dump();
        } else {
            EXPECT_TRUE(answer.ok()) << args.dump() << ": " << answer.error().message;
        }
    }

    // The sign-in and sign-up forms are checked before anything reaches the identity service.
    auto noEmail = call("identity.login", {{"email", "dana@"}, {"password", "x"}});
    ASSERT_FALSE(noEmail.ok());
    EXPECT_EQ(noEmail.error().message, "Enter a valid work email");
    // Every field is filled except the AI acknowledgement, and the refusal names that field in its
    // details.
    auto unacknowledged = call("identity.signup", {{"email", "new.person@example.com"}, {"password", "long enough"},
                                                      {"name", "New Person"}, {"legalConsent", true}});
    ASSERT_FALSE(unacknowledged.ok());
    EXPECT_EQ(unacknowledged.error().message, "Please acknowledge the AI accuracy responsibility notice to continue");
    EXPECT_EQ(unacknowledged.error().details, (Json {{"field", "aiAcknowledged"}}));
    // Minutes below zero make the choices invalid, and the whole sign-in fails.
    auto badChoice = call("identity.login",
        {{"email", kPinDana}, {"password", kDemoPassword}, {"security", securityChoices(true, true, false, -5, false)}});
    EXPECT_FALSE(badChoice.ok()) << "negative minutes were accepted";
}

TEST_F(PinBridgeTest, ADeviceNotRememberedIsBrowserOnlyAndARequiredPinWithoutOneAsksForSetupAfterRestore)
{
    // Keep signed in and require a PIN, but do not remember the device. The session is kept while
    // the device is only trusted as browser-only, which carries no CAN_EDIT permission.
    auto signedIn = call("identity.login",
        {{"email", kPinDana}, {"password", kDemoPassword}, {"security", securityChoices(true, false, true, 0, false)}});
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
    EXPECT_EQ(signedIn->at("deviceTrust"), "browser_only");
    EXPECT_EQ(std::count(signedIn->at("permissions").begin(), signedIn->at("permissions").end(), "CAN_EDIT"), 0)
        << "a browser-only device may edit";

    // No PIN was ever set, so the restored session cannot be locked; it asks for setup instead and
    // keeps the browser-only trust.
    nextLaunch();
    auto restored = state();
    EXPECT_EQ(restored["status"], "signed_in");
    EXPECT_EQ(restored["locked"], false) << "locked without a PIN";
    EXPECT_EQ(restored["pinSetupRequired"], true);
    EXPECT_EQ(restored["deviceTrust"], "browser_only");

    // Signing out ends the lock state and the limit on the device with the session.
    auto out = call("identity.logout");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->at("pinSetupRequired"), false);
    EXPECT_EQ(out->at("locked"), false);
    EXPECT_EQ(out->at("deviceTrust"), "restricted") << "the device's own trust returns";
}

TEST_F(PinBridgeTest, APasswordAtEveryLaunchKeepsNoSessionWhateverTheKeepBoxSays)
{
    // persistSession and keepSignedIn both ask to keep the session, but requirePasswordEveryLaunch
    // overrides them. Nothing is written under the session key, and the next launch starts signed
    // out.
    auto signedIn = call("identity.login",
        {{"email", kPinDana}, {"password", kDemoPassword}, {"persistSession", true},
            {"security", securityChoices(true, true, false, 0, true)}});
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
    EXPECT_EQ(signedIn->at("persisted"), false);
    EXPECT_EQ(store->get(std::string(identity::kSessionVaultKey)).value(), std::nullopt);
    nextLaunch();
    EXPECT_EQ(state()["status"], "signed_out");
}

TEST_F(PinBridgeTest, WithoutAKeyringThePinLastsForTheSessionItProtects)
{
    // Every keyring write fails from here on, as when no keyring can store anything.
    store->failWrites = [](const std::string&) { return true; };
    auto signedIn = call("identity.login",
        {{"email", kPinDana}, {"password", kDemoPassword}, {"security", securityChoices(true, true, true, 0, false)}});
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().message;
    // The session cannot be stored, and the answer carries a notice for the page.
    EXPECT_EQ(signedIn->at("persisted"), false);
    EXPECT_TRUE(signedIn->at("notice").is_string());
    // The PIN cannot reach the keyring either, yet it is set and checked for the rest of this
    // session.
    auto set = call("pin.set", {{"pin", "2468"}, {"confirm", "2468"}});
    ASSERT_TRUE(set.ok()) << set.error().message;
    EXPECT_EQ(set->at("pinSetupRequired"), false) << "the user is left at the setup screen";
    EXPECT_EQ(call("pin.status")->at("hasPin"), true);
    EXPECT_FALSE(call("pin.unlock", {{"pin", "1357"}}).ok());
    EXPECT_TRUE(call("pin.unlock", {{"pin", "2468"}}).ok());
}

// The inactivity watch over a short minute, with a demo session kept in memory.
namespace pin_lock_test {

// Builds the identity pieces by hand on one event loop and signs in a demo session kept in memory.
// The PinLock is constructed with 40 ms as its minute.
class PinWatchTest : public ::testing::Test {
public:
    void SetUp() override
    {
        HALVERN_REQUIRE_KEYRING();
        service = identity::createIdentityService(loop, http, store,
            identity::IdentityConfig {[] { return std::string("http://127.0.0.1:9"); }, "client", false});
        auth = std::make_unique<identity::AuthState>(*service, [] { return nullptr; });
        // With 40 ms to the minute, startInactivityWatch(1) runs out after about 40 ms, so the 300
        // ms sleeps below span it several times over.
        lock = std::make_unique<pin::PinLock>(loop, vault, *auth, nullptr, std::chrono::milliseconds(40));
        auto signedIn = loop.runSync(service->login(
            identity::LoginCredentials {"dana.whitlock@example.com", "demo-pass", std::nullopt}, {true, false}));
        ASSERT_TRUE(signedIn.ok());
    }

    void TearDown() override
    {
        // The lock is destroyed on the loop thread where it lives, and before the auth state and
        // service it was built over.
        onLoop([](PinWatchTest* self) { self->lock.reset(); });
        auth.reset();
        service.reset();
    }

    // Runs fn on the core thread, where the lock lives.
    template <typename F>
    void onLoop(F fn)
    {
        // The work is a parameter of a captureless coroutine lambda, so it is copied into the
        // coroutine frame. A capture would live in the temporary lambda object, which is gone
        // before the coroutine finishes.
        loop.runSync([](F work, PinWatchTest* self) -> Task<bool> {
            work(self);
            co_return true;
        }(std::move(fn), this));
    }

    bool locked()
    {
        // Reads the auth state on the loop thread, where the lock changes it.
        return loop.runSync([](PinWatchTest* self) -> Task<bool> { co_return self->auth->get().locked; }(this));
    }

    // Waits up to five seconds for the lock.
    bool lockedWithin()
    {
        // 250 checks 20 ms apart make up the five seconds.
        for (int i = 0; i < 250 && !locked(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return locked();
    }

    // Declaration order matters: the runner, client, store and vault are built after the loop they
    // use and destroyed before it. The three pointers are emptied in TearDown.
    EventLoop loop;
    test::RunningLoop running {loop};
    http::HttpClient http {"halvern.cloud"};
    KeyringStore store;
    identity::CredentialVault vault {loop, store};
    std::unique_ptr<identity::IdentityService> service;
    std::unique_ptr<identity::AuthState> auth;
    std::unique_ptr<pin::PinLock> lock;
};

} // namespace pin_lock_test

TEST_F(PinWatchTest, InactivityLocksOnlyWithAPinAndNeverAfterSignOut)
{
    // No PIN: the timer runs out and nothing locks.
    onLoop([](PinWatchTest* self) { self->lock->startInactivityWatch(1); });
    // Several watch minutes pass; with no PIN, the timeout must not lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(locked());

    // With a PIN set, activity restarts the one-minute watch started above, and its running out
    // must lock the session.
    ASSERT_TRUE(loop.runSync(lock->setPin("4321")).ok());
    onLoop([](PinWatchTest* self) { self->lock->activity(); });
    EXPECT_TRUE(lockedWithin()) << "a PIN and no activity, yet no lock";
    // The PIN verifies while locked, and unlock clears the lock before the sign-out case.
    EXPECT_TRUE(loop.runSync(lock->verifyPin("4321")).value());
    onLoop([](PinWatchTest* self) { self->lock->unlock(); });

    // A sign-out stops the watch: no lock fires afterwards.
    onLoop([](PinWatchTest* self) {
        // A new watch is started and then ended by signedOut. The activity after it must not
        // restart the watch, which watching() confirms.
        self->lock->startInactivityWatch(2);
        self->lock->signedOut();
        self->lock->activity();
    });
    EXPECT_FALSE(loop.runSync([](PinWatchTest* self) -> Task<bool> { co_return self->lock->watching(); }(this)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(locked());
    // Clears the PIN so none is left in the keyring store after the test.
    loop.runSync([](pin::PinLock* lock) -> Task<bool> {
        co_await lock->clearPin();
        co_return true;
    }(lock.get()));
}

TEST(PinHash, HashesWithArgon2idAFreshSaltEachTimeAndChecksOnlyTheSamePin)
{
    // A PIN is 4 to 8 characters, all digits; a blank counts as a non-digit.
    for (const auto& [candidate, valid] : std::vector<std::pair<std::string, bool>> {
             {"0000", true}, {"12345678", true}, {"123", false}, {"123456789", false}, {"12 4", false}, {"", false}}) {
        EXPECT_EQ(pin::isValidPin(candidate), valid) << candidate;
    }
    // Two hashes of the same PIN differ because each takes a fresh salt; saltOfHash reads that
    // salt back out of the hash string.
    auto first = pin::hashPin("1234");
    auto second = pin::hashPin("1234");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_NE(pin::saltOfHash(*first), pin::saltOfHash(*second));
    EXPECT_FALSE(pin::saltOfHash(*first).empty());
    EXPECT_TRUE(pin::pinMatchesHash(*first, "1234"));
    EXPECT_FALSE(pin::pinMatchesHash(*first, "1235"));
    // A string that is not a hash, or an empty one, gives false.
    EXPECT_FALSE(pin::pinMatchesHash("not a hash", "1234"));
    EXPECT_FALSE(pin::pinMatchesHash("", ""));
}
