#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/Json.h"
#include "database/Records.h"

#include <optional>

namespace halvern::settings {
class SettingsService;
}
namespace halvern::workspace {
class WorkspaceService;
}

namespace halvern::onboarding {

// The name of a profile saved without one.
inline constexpr std::string_view kDefaultProfileName = "Organisation profile";

// The organisation's one central business record (`ORG_PROFILE`, shared by
// every device through sync) and its local copy in the `company` settings.
class OrgProfiles {
public:
    OrgProfiles(workspace::WorkspaceService& workspace, settings::SettingsService& settings, const Clock& clock)
        : m_workspace(workspace)
        , m_settings(settings)
        , m_clock(clock)
    {
    }

    // Among the profiles this device holds, the one updated last (its
    // `data.updatedAt`, else the row's): when two devices made one at the
    // same time, the newer wins. None when there is none.
    Result<std::optional<database::ModuleEntity>> current();

    // Overlays `input` on the current profile's data (a null value removes
    // the key), stamps it and saves it as an update of that profile or as a
    // new one; then copies it into the company settings. A blank name keeps
    // the stored one ("Organisation profile" when there is none).
    Result<database::ModuleEntity> save(const Json& input);

    // Copies whichever of name, ABN, address, phone and e-mail `partial`
    // holds into the `company` settings, keeping the section's other values.
    Result<void> applyToSettings(const Json& partial);

    // Copies the synced profile into the company settings. True when there is
    // one: the business exists already and this user joins it.
    Result<bool> hydrate();

private:
    workspace::WorkspaceService& m_workspace;
    settings::SettingsService& m_settings;
    const Clock& m_clock;
};

} // namespace halvern::onboarding
