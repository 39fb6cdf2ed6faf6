/*
 * Decides whether the settings page may make a change before the service applies it.
 * checkPageChange normalises the patch the way the service does, compares each field with its
 * current value, and applies the permission rules only to fields that really change.
 * checkPageReset runs the same check for every section, using the defaults as the patch.
 */
#include "settings/SettingsAccess.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

namespace halvern::settings {

bool weakensSecurityOrSync(std::string_view section, std::string_view field)
{
    static constexpr std::array<std::string_view, 4> kGeneral {
        "syncTransport", "identityBaseUrl", "platformApiUrl", "environment"};
    // Every security field is guarded, including fields without a rule; in the general section
    // only the four listed fields are guarded.
    if (section == "security")
        return true;
    return section == "general" && std::find(kGeneral.begin(), kGeneral.end(), field) != kGeneral.end();
}

namespace {

// What a guarded field is called in a refusal.
std::string guardedName(std::string_view section, std::string_view field)
{
    if (section == "security")
        return "the sign-in and device security choices";
    if (field == "syncTransport")
        return "the sync transport";
    if (field == "identityBaseUrl")
        return "the identity service address";
    if (field == "platformApiUrl")
        return "the platform API address";
    if (field == "environment")
        return "the environment";
    return std::string(field);
}

} // namespace

Result<void> checkPageChange(
    const SettingsActor& actor, const AppSettings& current, std::string_view section, const Json& patch)
{
    // Sign-in is checked first, so a signed-out caller gets that reason even when the patch is
    // invalid.
    if (!actor.signedIn)
        return Error::permission("Sign in to change settings.").withReason(reasons::kSignInRequired);
    auto normalised = normalisePatch(section, patch);
    // An invalid patch passes here; the service's own normalisePatch refuses it with a message
    // about the value.
    if (!normalised)
        return {};
    const Json& stored = current.section(section);
    for (const auto& [field, value] : normalised->items()) {
        if (stored.is_object() && stored.contains(field) && stored[field] == value)
            continue;
        // The local echo test comes before the administrator test, so a non-demo administrator is
        // refused with the demo reason, and a demo non-administrator is still refused by the
        // administrator test. Fields are checked in the patch's order, and the first refusal is
        // returned.
        if (section == "general" && field == "syncTransport" && value == Json(std::string(kLocalEchoTransport)) && !actor.demo) {
            return Error::permission("Local echo marks changes as sent without sending them; only a demo session "
                                     "may use it.")
                .withReason("settings.local_echo_demo_only");
        }
        if (weakensSecurityOrSync(section, field) && !actor.administrator) {
            return Error::permission(fmt::format("Only an administrator can change {}.", guardedName(section, field)))
                .withReason("settings.administrator_required")
                .withDetails(Json {{"section", std::string(section)}, {"field", field}});
        }
    }
    return {};
}

Result<void> checkPageReset(const SettingsActor& actor, const AppSettings& current, const AppSettings& defaults)
{
    if (!actor.signedIn)
        return Error::permission("Sign in to change settings.").withReason(reasons::kSignInRequired);
    // Each section's defaults act as the patch, so a reset needs an administrator only when the
    // current security values or guarded general values differ from the defaults.
    for (const auto& section : settingsSections())
        HALVERN_TRY(checkPageChange(actor, current, section, defaults.section(section)));
    return {};
}

} // namespace halvern::settings
