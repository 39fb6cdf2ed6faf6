/*
 * Checks the sign-in rules. validateSignup checks the create-account fields one at a time and
 * reports the first one refused, by message and field name. validateSignIn checks email and
 * password. SecurityPrefs decides whether a session is kept and reads its choices from JSON,
 * refusing any wrong type, range or missing key.
 */
#include "identity/SignInRules.h"

#include <gtest/gtest.h>

using namespace halvern;
using namespace halvern::identity;

// Named rather than anonymous: every test file shares one unity build.
namespace sign_in_rules_test {

// A form that passes every check; each case changes one or two fields of it. The password is
// exactly eight characters, one of them a blank.
SignupInput validSignup()
{
    SignupInput input;
    input.name = "Ana Ruiz";
    input.email = "ana@ruiz-building.com.au";
    input.password = "eight ch";
    input.legalConsent = true;
    input.aiAcknowledged = true;
    return input;
}

} // namespace sign_in_rules_test

using namespace sign_in_rules_test;

TEST(SignInRules, TheCreateAccountFormIsRefusedFieldByFieldInTheFormsOrder)
{
    struct Case {
        const char* what;
        std::function<void(SignupInput&)> change;
        const char* message; // null: accepted
        const char* field;
    };
    // A name counts characters, not bytes, and ignores surrounding blanks: the two-letter accented
    // name passes though its UTF-8 is four bytes, while A between blanks is one letter. An email
    // with a dotless domain, a second @ or a blank is refused. An unset acknowledgement counts as
    // not given.
    const std::vector<Case> cases {
        {"a valid form", [](SignupInput&) {}, nullptr, nullptr},
        {"a two-letter accented name", [](SignupInput& in) { in.name = "Ží"; }, nullptr, nullptr},
        {"a one-letter name with blanks", [](SignupInput& in) { in.name = "  A  "; }, "Enter your name", "name"},
        {"no e-mail domain", [](SignupInput& in) { in.email = "ana@ruiz"; }, "Enter a valid work email", "email"},
        {"two @", [](SignupInput& in) { in.email = "a@b@c.au"; }, "Enter a valid work email", "email"},
        {"a blank inside", [](SignupInput& in) { in.email = "a na@b.au"; }, "Enter a valid work email", "email"},
        {"seven characters", [](SignupInput& in) { in.password = "1234567"; }, "At least 8 characters", "password"},
        {"no consent", [](SignupInput& in) { in.legalConsent = false; },
            "You must accept the terms to create an account", "legalConsent"},
        {"no acknowledgement", [](SignupInput& in) { in.aiAcknowledged.reset(); },
            "Please acknowledge the AI accuracy responsibility notice to continue", "aiAcknowledged"},
        {"name and password both wrong: the name first", [](SignupInput& in) {
             in.name = "";
             in.password = "";
         }, "Enter your name", "name"},
    };
    for (const auto& item : cases) {
        auto input = validSignup();
        item.change(input);
        auto checked = validateSignup(input);
        if (!item.message) {
            EXPECT_TRUE(checked.ok()) << item.what;
            continue;
        }
        ASSERT_FALSE(checked.ok()) << item.what;
        EXPECT_EQ(checked.error().message, item.message) << item.what;
        // Every refusal has the same reason; only the message and the field tell them apart.
        EXPECT_EQ(checked.error().reason, kInvalidSignInReason);
        EXPECT_EQ(checked.error().details, (Json {{"field", item.field}})) << item.what;
    }

    // Blanks around the email are accepted, and a one-letter password passes sign-in, where
    // sign-up needs eight characters.
    EXPECT_TRUE(validateSignIn(" dana@example.com ", "x").ok());
    EXPECT_EQ(validateSignIn("dana", "x").error().message, "Enter a valid work email");
    EXPECT_EQ(validateSignIn("dana@example.com", "").error().message, "Password is required");
}

TEST(SignInRules, TheSessionIsKeptOnlyWhenAskedAndNotOverriddenAndChoicesAreReadStrictly)
{
    // The session is kept only when keepSignedIn is on and requirePasswordEveryLaunch is off.
    for (const auto& [keep, everyLaunch, kept] : std::vector<std::tuple<bool, bool, bool>> {
             {true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}}) {
        SecurityPrefs prefs;
        prefs.keepSignedIn = keep;
        prefs.requirePasswordEveryLaunch = everyLaunch;
        EXPECT_EQ(prefs.persistsSession(), kept) << keep << everyLaunch;
    }

    // Writing these choices to JSON and reading them back must give equal choices.
    SecurityPrefs choices {false, false, true, 30, false};
    EXPECT_EQ(SecurityPrefs::fromJson(choices.toJson()).value(), choices);
    // Each case breaks one key: a string where a bool is due, minutes below 0, above 1440 or not
    // whole, and null for a bool.
    for (const auto& [key, value] : std::vector<std::pair<std::string, Json>> {
             {"requirePin", "yes"}, {"lockAfterMinutes", -1}, {"lockAfterMinutes", 1441}, {"lockAfterMinutes", 1.5},
             {"keepSignedIn", nullptr}}) {
        auto json = choices.toJson();
        json[key] = value;
        EXPECT_FALSE(SecurityPrefs::fromJson(json).ok()) << key << "=" << value.dump();
    }
    auto missing = choices.toJson();
    missing.erase("rememberDevice");
    EXPECT_FALSE(SecurityPrefs::fromJson(missing).ok());
}
