#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "identity/IdentityTypes.h"

#include <cstdint>
#include <string_view>

namespace halvern::settings {
class AppSettings;
}

namespace halvern::identity {

// The reason of a sign-in or sign-up form the core refuses before asking the
// identity service; its details name the field ({"field": "email"}).
inline constexpr std::string_view kInvalidSignInReason = "auth.invalid_input";

// The device-security choices made on the sign-in screen, kept in the
// `security` settings section.
struct SecurityPrefs {
    bool keepSignedIn = true;
    bool rememberDevice = true;
    bool requirePin = false;
    std::int64_t lockAfterMinutes = 0;
    bool requirePasswordEveryLaunch = false;

    // The session is kept for the next launch only when the user asked to
    // stay signed in and not to type the password at every launch.
    bool persistsSession() const { return keepSignedIn && !requirePasswordEveryLaunch; }

    Json toJson() const;
    static SecurityPrefs fromSettings(const settings::AppSettings& settings);
    // Every field is required; minutes must lie between 0 (never) and a day.
    static Result<SecurityPrefs> fromJson(const Json& value);

    bool operator==(const SecurityPrefs&) const = default;
};

// local@domain.tld without blanks, the shape of a work e-mail address.
bool plausibleWorkEmail(std::string_view email);

// The checks of the sign-in form, in the order the form shows its fields:
// "Enter a valid work email", "Password is required".
Result<void> validateSignIn(std::string_view email, std::string_view password);
// The checks of the create-account form: "Enter your name" (at least two
// characters), "Enter a valid work email", "At least 8 characters", "You
// must accept the terms to create an account", "Please acknowledge the AI
// accuracy responsibility notice to continue".
Result<void> validateSignup(const SignupInput& input);

} // namespace halvern::identity
