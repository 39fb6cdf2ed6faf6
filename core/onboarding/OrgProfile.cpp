/*
 * Keeps the organisation's ORG_PROFILE entity and the `company` settings in step. `current` reads
 * every page of profiles through the workspace service and picks the newest. `save` builds on
 * `current`: it merges the input into that profile's data, stamps it and writes it back. `save`
 * and `hydrate` both end in `applyToSettings`, which copies the contact fields into the settings
 * section.
 */
#include "onboarding/OrgProfile.h"

#include "settings/SettingsService.h"
#include "workspace/WorkspaceService.h"

#include <algorithm>

namespace halvern::onboarding {

namespace {

constexpr std::string_view kOrgProfileType = "ORG_PROFILE";

std::string trimmed(const std::string& text)
{
    // Only spaces, tabs, CR and LF count as blanks. "  Acme \n" becomes "Acme", and an all-blank
    // text becomes empty.
    constexpr std::string_view blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string stampOf(const database::ModuleEntity& entity)
{
    auto found = entity.data.find("updatedAt");
    // A missing, non-text or empty `data.updatedAt` falls back to the row's own updatedAt.
    if (found != entity.data.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
        return found->get<std::string>();
    return entity.updatedAt;
}

} // namespace

Result<std::optional<database::ModuleEntity>> OrgProfiles::current()
{
    database::EntityFilter filter;
    filter.entityType = std::string(kOrgProfileType);
    // Collects every page before choosing, so the newest profile is found even when the list spans
    // several pages.
    auto profiles = HALVERN_TRY(database::readAllPages<database::ModuleEntity>(
        [&](const database::PageRequest& page) { return m_workspace.listEntities(filter, page); }));
    if (profiles.empty())
        return std::optional<database::ModuleEntity> {};
    // Stamps are ISO-8601 UTC texts of one form, so they order as text.
    auto latest = std::max_element(profiles.begin(), profiles.end(),
        [](const auto& a, const auto& b) { return stampOf(a) < stampOf(b); });
    return std::optional<database::ModuleEntity>(*latest);
}

Result<database::ModuleEntity> OrgProfiles::save(const Json& input)
{
    if (!input.is_object())
        return Error::invalidArgument("The organisation profile must be an object.");
    auto existing = HALVERN_TRY(current());

    // Existing data that is not an object is not merged; the input starts from an empty object
    // instead.
    Json data = existing && existing->data.is_object() ? existing->data : Json::object();
    for (const auto& [key, value] : input.items()) {
        // The name is settled below: a blank one never replaces the stored name.
        if (key == "name")
            continue;
        if (value.is_null())
            data.erase(key);
        else
            data[key] = value;
    }
    // Each save stamps updatedAt, so `current` ranks this one above older copies.
    data["updatedAt"] = m_clock.now().toString();
    auto actor = m_workspace.actor();
    data["updatedBy"] = actor ? Json(*actor) : Json(nullptr);

    // A "name" that is missing or not text counts as blank.
    std::string name = input.contains("name") && input["name"].is_string() ? trimmed(input["name"].get<std::string>()) : "";
    if (name.empty())
        name = existing ? existing->name : std::string(kDefaultProfileName);
    // The default name is used as the entity name but is never written into data, so
    // applyToSettings does not copy it into the company name.
    if (!name.empty() && name != kDefaultProfileName)
        data["name"] = name;

    workspace::SaveEntityInput save;
    save.entityType = std::string(kOrgProfileType);
    save.name = name;
    save.data = data;
    if (existing) {
        save.entityId = existing->entityId;
    } else {
        // A new profile is created as STANDARD with no project, so it belongs to the organisation
        // rather than to one project.
        save.classification = "STANDARD";
        save.projectId = std::nullopt;
    }
    auto saved = HALVERN_TRY(m_workspace.saveEntity(save, existing));
    // The entity is written first; if the settings write then fails, the error is returned after
    // the profile has already been saved.
    HALVERN_TRY(applyToSettings(saved.data));
    return saved;
}

Result<void> OrgProfiles::applyToSettings(const Json& partial)
{
    Json patch = Json::object();
    for (const char* key : {"name", "abn", "address", "phone", "email"}) {
        auto found = partial.find(key);
        // Only text values are copied; if none of the five keys holds text, the settings are not
        // written at all.
        if (found != partial.end() && found->is_string())
            patch[key] = *found;
    }
    if (patch.empty())
        return {};
    HALVERN_TRY(m_settings.setSection("company", patch));
    return {};
}

Result<bool> OrgProfiles::hydrate()
{
    auto profile = HALVERN_TRY(current());
    if (!profile)
        return false;
    HALVERN_TRY(applyToSettings(profile->data));
    return true;
}

} // namespace halvern::onboarding
