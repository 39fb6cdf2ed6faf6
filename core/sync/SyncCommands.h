#pragma once

#include "commands/CommandRegistry.h"
#include "commands/Schema.h"

#include <string_view>

namespace halvern {
class EventBus;
}
namespace halvern::identity {
class AuthState;
}

namespace halvern::sync {

class SyncEngine;
class SyncState;

inline constexpr std::string_view kSyncStateEvent = "sync://state";

commands::Type syncStateType();

// The page's commands of the sync centre and the conflict centre, each
// checked against the signed-in user's permissions here in the core, and
// the state event.
void registerCommands(commands::CommandRegistry::Area& commands, SyncEngine& engine, SyncState& state,
    identity::AuthState& auth, EventBus& events);

} // namespace halvern::sync
