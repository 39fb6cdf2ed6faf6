#pragma once

#include "base/EventBus.h"
#include "commands/CommandRegistry.h"
#include "settings/SettingsService.h"

namespace halvern::settings {

// The event that carries {settings, loaded} to the page on every change.
inline constexpr std::string_view kSettingsStateEvent = "settings://state";

// Registers settings.get, settings.setSection and settings.resetToDefaults,
// and the log ring's logging.recent and logging.exportText (the settings and
// diagnostics screens read both), and forwards every settings state to the
// page on the bus.
void registerCommands(commands::CommandRegistry& registry, SettingsService& service, EventBus& events);

} // namespace halvern::settings
