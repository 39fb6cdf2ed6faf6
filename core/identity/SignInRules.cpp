/*
 * Checks the sign-in and create-account forms before any identity request, and converts the
 * device-security choices between JSON, settings and the struct. Each form refusal goes through
 * refuse, which adds the invalid-input reason and the field's name; trim and characters measure
 * the text those checks look at.
 */
#include "identity/SignInRules.h"

#include "settings/AppSettings.h"

#include <algorithm>

namespace halvern::identity {

namespace sign_in_rules_detail {

constexpr std::int64_t kLongestLockMinutes = 24 * 60;
constexpr std::size_t kShortestName = 2;
constexpr std::size_t kShortestPassword = 8;

Error refuse(std::string message, std::string_view field)
{
    return Error::invalidArgument(std::move(message))
        .withReason(kInvalidSignInReason)
        .withDetails(Json {{"field", std::string(field)}});
}

std::string_view trim(std::string_view text)
{
    // Only space, tab, CR and LF count as blanks.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Characters, not bytes: a name of two accented letters is a name.
std::size_t characters(std::string_view text)
{
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "Zoë", four bytes, counts
    // as three characters.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace sign_in_rules_detail

using namespace sign_in_rules_detail;

Json SecurityPrefs::toJson() const
{
    return Json {{"keepSignedIn", keepSignedIn}, {"rememberDevice", rememberDevice}, {"requirePin", requirePin},
        {"lockAfterMinutes", lockAfterMinutes}, {"requirePasswordEveryLaunch", requirePasswordEveryLaunch}};
}

SecurityPrefs SecurityPrefs::fromSettings(const settings::AppSettings& settings)
{
    return SecurityPrefs {settings.keepSignedIn(), settings.rememberDevice(), settings.requirePin(),
        settings.lockAfterMinutes(), settings.requirePasswordEveryLaunch()};
}

Result<SecurityPrefs> SecurityPrefs::fromJson(const Json& value)
{
    // A non-object value or a missing or non-boolean key gives an error naming the key.
    // HALVERN_TRY returns the first such error, so later fields go unchecked.
    auto flag = [&value](const char* key) -> Result<bool> {
        if (!value.is_object() || !value.contains(key) || !value[key].is_boolean())
            return Error::invalidArgument(std::string("The security choice ") + key + " must be true or false.");
        return value[key].get<bool>();
    };
    SecurityPrefs prefs;
    prefs.keepSignedIn = HALVERN_TRY(flag("keepSignedIn"));
    prefs.rememberDevice = HALVERN_TRY(flag("rememberDevice"));
    prefs.requirePin = HALVERN_TRY(flag("requirePin"));
    prefs.requirePasswordEveryLaunch = HALVERN_TRY(flag("requirePasswordEveryLaunch"));
    const auto& minutes = value["lockAfterMinutes"];
    // Only whole numbers from 0 to 1440 pass: 90 is kept, while 1441, -1 and 30.5 are refused.
    if (!minutes.is_number_integer() || minutes.get<std::int64_t>() < 0
        || minutes.get<std::int64_t>() > kLongestLockMinutes)
        return Error::invalidArgument("Lock after inactivity must be a whole number of minutes between 0 and 1440.");
    prefs.lockAfterMinutes = minutes.get<std::int64_t>();
    return prefs;
}

bool plausibleWorkEmail(std::string_view email)
{
    if (email.empty() || std::any_of(email.begin(), email.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }))
        return false;
    auto at = email.find('@');
    if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos)
        return false;
    auto domain = email.substr(at + 1);
    auto dot = domain.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

Result<void> validateSignIn(std::string_view email, std::string_view password)
{
    // The email is trimmed only for the check. The password is not trimmed and needs only to be
    // non-empty.
    if (!plausibleWorkEmail(trim(email)))
        return refuse("Enter a valid work email", "email");
    if (password.empty())
        return refuse("Password is required", "password");
    return {};
}

Result<void> validateSignup(const SignupInput& input)
{
    // Checks stop at the first failure in form order, so each refusal names one field. The
    // password length counts characters of the untrimmed text.
    if (characters(trim(input.name)) < kShortestName)
        return refuse("Enter your name", "name");
    if (!plausibleWorkEmail(trim(input.email)))
        return refuse("Enter a valid work email", "email");
    if (characters(input.password) < kShortestPassword)
        return refuse("At least 8 characters", "password");
    if (!input.legalConsent)
        return refuse("You must accept the terms to create an account", "legalConsent");
    // Only an explicit true passes.
    if (input.aiAcknowledged != true)
        return refuse("Please acknowledge the AI accuracy responsibility notice to continue", "aiAcknowledged");
    return {};
}

} // namespace halvern::identity
