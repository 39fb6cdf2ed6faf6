#pragma once

#include "module/Module.h"

#include <string_view>

namespace halvern::settings {

// The event that carries {settings, loaded} to the page on every change.
inline constexpr std::string_view kSettingsStateEvent = "settings://state";

// The settings area: the settings service (SettingsService), its start-up
// step (load the stored document), settings.get, settings.setSection and
// settings.resetToDefaults, and every settings state forwarded to the page.
module::Definition module();

} // namespace halvern::settings
