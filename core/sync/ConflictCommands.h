#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/Task.h"
#include "database/Records.h"
#include "database/Repositories.h"
#include "sync/SyncEngine.h"
#include "sync/SyncRecords.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <string>
#include <string_view>

namespace halvern::module {
class ModuleContext;
}

namespace halvern::sync {

class SyncClient;
class SyncEngine;

// The largest merged record the conflict centre sends (its JSON text), and
// how deeply it may nest. The platform takes larger bodies; a record typed
// by hand that is bigger than this is a mistake.
inline constexpr std::size_t kMaxMergedPayloadBytes = 256 * 1024;
inline constexpr int kMaxMergedPayloadDepth = 32;

// A merged record as a person typed it: an object, bounded in size and
// nesting. The error says what is wrong in words the screen can show.
Result<void> checkMergedPayload(const Json& payload);

// Whether the queue item mentions the text in its record type, record id,
// payload, error or operation, ignoring case (the sync centre's search).
bool queueItemMatches(const database::SyncQueueItem& item, std::string_view needle);

// A page of the queue (newest change first) in the given statuses (all when
// none) whose items match the search (every item when it is empty). Pages
// are full unless the queue ends, except that one call reads at most 20000
// rows; the cursor goes on from there.
Result<database::Page<database::SyncQueueItem>> searchQueue(database::Repositories& repos,
    const std::vector<std::string>& statuses, const std::string& search, std::int64_t limit,
    std::optional<std::string> cursor);

// What deciding a platform conflict did.
struct ServerConflictDecision {
    ServerConflict conflict;
    // The record's version on the platform after the decision.
    std::int64_t serverVersion = 0;
    // How many of this device's queued conflicts the decision settled.
    std::int64_t settled = 0;
};

// Decides the platform's conflict (a merged record is checked first) and
// settles this device's queued change that met it: the platform's record is
// the decided one now, so the engine keeps the platform's copy, and the
// decided version (held back while the conflict was open) arrives with the
// next pull, on this device as on every other. Platform errors keep the
// platform's text.
Task<Result<ServerConflictDecision>> decideServerConflict(SyncClient& client, SyncEngine& engine,
    database::Repositories& repos, std::string conflictId, ConflictResolution resolution, std::optional<Json> merged);

// Decides this device's queued conflict (the sync centre's "keep local" and
// "keep remote"). A conflict the platform raised is decided there first
// (LOCAL or SERVER), so that one decision settles both sides and the device
// shows the decided record at once; when the platform cannot take the
// decision the conflict stays open and the error says why. A conflict the
// platform knows nothing of (the local echo's) is decided here alone.
// Answers whether the item was in CONFLICT.
Task<Result<bool>> decideQueuedConflict(SyncClient& client, SyncEngine& engine, database::Repositories& repos,
    std::string queueId, ConflictResolutionChoice choice);

// The commands of the sync centre's queue list and of the conflict centre:
// the platform's conflicts (list, resolve, export, audit) through the
// platform client, checked against CAN_RESOLVE_CONFLICTS here in the core,
// and the whole queue in pages for CAN_SYNC_OFFLINE. A conflict resolved on
// the platform also settles this device's queue item for it, so the
// platform's decision is what the next pull brings to every device.
void registerConflictCommands(module::ModuleContext& context, SyncEngine& engine);

} // namespace halvern::sync
