/*
 * Registers the sync centre's page commands and the sync state event, and describes each command's
 * arguments and answer with schema types built here. Every command handler first checks that the
 * signed-in session holds CAN_SYNC_OFFLINE, and only then reaches the engine or the state, so a
 * refused call changes nothing. The state event is published again on each change of the sync
 * state and of the sign-in state. It carries the full queue only to a session that may read it.
 */
#include "sync/SyncCommands.h"

#include "base/EventBus.h"
#include "database/Repositories.h"
#include "identity/AuthState.h"
#include "permissions/Permissions.h"
#include "sync/SyncEngine.h"
#include "sync/SyncRecords.h"
#include "sync/SyncState.h"

#include <fmt/format.h>

namespace halvern::sync {

namespace {

using commands::Type;
using commands::required;

// Queue ids are UUIDs; anything much longer is not one of ours.
constexpr std::size_t kMaxIdLength = 200;

// Collects a key table's text keys in table order, so the literal types below accept exactly the
// words the records' key tables read and write.
std::vector<std::string> keysOf(const auto& table)
{
    std::vector<std::string> keys;
    for (const auto& entry : table)
        keys.emplace_back(entry.key);
    return keys;
}

Type statusType()
{
    // These words are spelled out rather than taken from a table; they must match the status keys
    // the queue stores.
    return Type::literal({"PENDING", "SYNCING", "COMPLETE", "FAILED", "CONFLICT"})
        .named("SyncStatus", "The state of a queued operation.");
}

Type queueItemType()
{
    // Describes a queue row as the state's JSON carries it: payload and remotePayload are JSON
    // text, not objects, and every nullable field is still a required key that may hold null.
    return Type::object({
                            required("id", Type::text(), "Also the operation's idempotency key on the platform."),
                            required("recordType", Type::text()),
                            required("recordId", Type::text()),
                            required("operation", Type::literal(keysOf(kSyncOperationKeys)).named("SyncOperation")),
                            required("status", statusType()),
                            required("version", Type::integer(), "The record version the change is based on."),
                            required("userId", Type::text().orNull()),
                            required("payload", Type::text().orNull(), "JSON text of the record."),
                            required("error", Type::text().orNull()),
                            required("attempts", Type::integer()),
                            required("createdAt", Type::text()),
                            required("updatedAt", Type::text()),
                            required("syncedAt", Type::text().orNull()),
                            required("conflictId", Type::text().orNull()),
                            required("conflictLevel", Type::literal(keysOf(kConflictLevelKeys)).named("ConflictLevel").orNull()),
                            required("remoteVersion", Type::integer().orNull()),
                            required("remotePayload", Type::text().orNull(), "JSON text of the platform's copy."),
                        })
        .named("SyncQueueItem", "One outgoing operation of the sync queue.");
}

Type eventType()
{
    // status is left as free text; the words it may hold are only listed in its description, not
    // enforced.
    return Type::object({
                            required("id", Type::text()),
                            required("queueId", Type::text().orNull()),
                            required("direction", Type::literal({"push", "pull"})),
                            required("status", Type::text(), "COMPLETE, FAILED, CONFLICT, RESOLVED or RECEIVED."),
                            required("message", Type::text().orNull()),
                            required("recordType", Type::text().orNull()),
                            required("recordId", Type::text().orNull()),
                            required("createdAt", Type::text()),
                        })
        .named("SyncEvent", "One line of the sync history.");
}

Type statsType()
{
    // Matches SyncCycleStats::toJson field for field.
    return Type::object({required("pushed", Type::integer()), required("failed", Type::integer()),
                            required("conflicts", Type::integer()), required("pulled", Type::integer()),
                            required("durationMs", Type::integer())})
        .named("SyncCycleStats", "What one drain cycle did.");
}

Result<void> require(const identity::AuthState& auth, permissions::Permission permission)
{
    // Checks the permission against the auth value current at the moment of the call, so a
    // sign-out between calls is seen.
    return identity::requirePermission(auth.get(), permission);
}

Result<std::string> queueId(const Json& args)
{
    // at throws when "id" is absent and get throws when it is not text; the command's argument
    // type declares it as required text.
    auto id = args.at("id").get<std::string>();
    // An empty id, or one over the length limit, is refused before any database lookup.
    if (id.empty() || id.size() > kMaxIdLength)
        return Error::invalidArgument("That is not the id of a queued operation");
    return id;
}

} // namespace

Type syncStateType()
{
    // The descriptions are built from SyncStateValue's limits, so the documented counts follow
    // them.
    return Type::object({
                            required("items", Type::array(queueItemType()),
                                fmt::format("The {} newest items by their last change.", SyncStateValue::kItemLimit)),
                            required("events", Type::array(eventType()),
                                fmt::format("The {} newest history lines.", SyncStateValue::kEventLimit)),
                            required("counts", Type::object({required("PENDING", Type::integer()),
                                                   required("SYNCING", Type::integer()), required("COMPLETE", Type::integer()),
                                                   required("FAILED", Type::integer()), required("CONFLICT", Type::integer())})
                                                   .named("SyncCounts", "The whole queue's size per status.")),
                            required("running", Type::boolean(), "A drain cycle is in progress."),
                            required("lastRefreshedAt", Type::text().orNull()),
                        })
        .named("SyncState", "The sync queue and history as the sync centre shows them.");
}

void registerCommands(commands::CommandRegistry::Area& commands, SyncEngine& engine, SyncState& state,
    identity::AuthState& auth, EventBus& events)
{
    using commands::CommandSpec;
    using permissions::Permission;
    auto stateType = syncStateType();
    // Declared with the same type the sync.state command answers, so a page can read both the same
    // way.
    commands.declareEvent({std::string(kSyncStateEvent), stateType, "Every change of the sync queue or history."});
    // The event reaches the page whoever is signed in, so it carries the
    // queue (whose payloads are record contents) only to a session that may
    // read it, as the command does; others hear an empty state. A change of
    // session sends the state again, so a sign-out clears the page's copy.
    auto publish = [&state, &auth, &events] {
        // Both the permission and a live session are needed; an auth value with the permission but
        // no session still hears the empty state.
        bool allowed = auth.get().permissions.contains(Permission::CAN_SYNC_OFFLINE) && auth.get().session;
        events.emit(kSyncStateEvent, allowed ? state.get().toJson() : SyncStateValue {}.toJson());
    };
    // Each subscription gets its own copy of the lambda, which holds references, so state, auth
    // and events must outlive these subscriptions.
    state.subscribe([publish](const SyncStateValue&) { publish(); });
    auth.subscribe([publish](const identity::AuthStateValue&) { publish(); });

    // The argument type of sync.retry.
    auto idArgs = Type::object({required("id", Type::text(), "The queued operation's id.")});

    commands.add(CommandSpec {"sync.state", Type::object({}), stateType, commands::Callers::Page,
                     "Reads the sync state now and answers it."},
        [&state, &auth](const Json&) -> Task<Result<Json>> {
            HALVERN_CO_TRY(require(auth, Permission::CAN_SYNC_OFFLINE));
            // The state is reloaded before answering, so the page never gets a copy older than the
            // call.
            HALVERN_CO_TRY(state.refresh());
            co_return state.get().toJson();
        });
    commands.add(CommandSpec {"sync.runNow", Type::object({}), statsType().orNull(), commands::Callers::Both,
                     "Runs one drain cycle, failed items included; null when none could run (one is running, "
                     "offline, a demo session)."},
        [&engine, &auth](const Json&) -> Task<Result<Json>> {
            HALVERN_CO_TRY(require(auth, Permission::CAN_SYNC_OFFLINE));
            // Failed items are sent along with pending ones; a cycle that is skipped gives no
            // stats, and the answer is then null.
            auto stats = co_await engine.runOnce({true});
            co_return stats ? stats->toJson() : Json(nullptr);
        });
    commands.add(CommandSpec {"sync.retry", idArgs, Type::null(), commands::Callers::Page,
                     "Queues the operation again (with a fresh set of attempts when it used them all) and runs a cycle."},
        [&engine, &auth](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(require(auth, Permission::CAN_SYNC_OFFLINE));
            // The id is checked before the engine is reached; an id that is no longer queued comes
            // back from the engine as not found.
            auto id = HALVERN_CO_TRY(queueId(args));
            // The engine puts the item back to PENDING and then runs a cycle, so this call lasts
            // as long as that cycle.
            HALVERN_CO_TRY(co_await engine.retry(id));
            co_return Json(nullptr);
        });
    // sync.resolveConflict is the conflict commands' (ConflictCommands.cpp):
    // a decision there is taken on the platform too.
    commands.add(CommandSpec {"sync.clearCompleted", Type::object({}),
                     Type::object({required("removed", Type::integer())}), commands::Callers::Page,
                     "Removes every completed item from the queue."},
        [&engine, &auth](const Json&) -> Task<Result<Json>> {
            HALVERN_CO_TRY(require(auth, Permission::CAN_SYNC_OFFLINE));
            // The number of rows removed is answered as {"removed": n}.
            co_return Json {{"removed", HALVERN_CO_TRY(engine.clearCompleted())}};
        });
}

} // namespace halvern::sync
