/*
 * Registers the page commands for the sync queue, for parked operations and for the platform's
 * conflicts, each one checking a permission before anything else. Queue reads go through
 * searchQueue, which returns one repository page directly or, given a search text, scans pages and
 * keeps the case-folded matches. decideServerConflict sends a decision to the platform and then,
 * through the engine, settles this device's CONFLICT queue rows tied to that conflict.
 * decideQueuedConflict sends a single queue row either to the engine alone or, when the row
 * carries a platform conflict id, to the platform first. The SyncClient is created here, kept by
 * the module context, and given the current device id from the data layer.
 */
#include "sync/ConflictCommands.h"

#include "api/PlatformApi.h"
#include "audit/Audit.h"
#include "commands/CommandRegistry.h"
#include "commands/Schema.h"
#include "database/DataLayer.h"
#include "database/Repositories.h"
#include "identity/AuthState.h"
#include "module/Module.h"
#include "permissions/Permissions.h"
#include "sync/ParkedOperations.h"
#include "sync/SyncClient.h"
#include "sync/SyncCommands.h"
#include "sync/SyncEngine.h"
#include "sync/SyncRecords.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace halvern::sync {

namespace {

using commands::Type;
using commands::optional;
using commands::required;
using permissions::Permission;

// Conflict ids and search texts are short; anything longer is not one.
constexpr std::size_t kMaxConflictIdLength = 200;
// A search longer than this is refused before the queue is read. The length is counted in bytes.
constexpr std::size_t kMaxSearchLength = 200;
// The page size used when the caller gives no limit.
constexpr std::int64_t kDefaultQueuePage = 200;
// The largest page a caller may ask for; a limit outside 1 to this value is refused.
constexpr std::int64_t kMaxQueuePage = 1000;
// A search reads the queue in pages until a page of matches is full; this
// many rows per call at most, so one call stays short however rare the
// matches are. The answer's cursor continues where it stopped.
constexpr std::int64_t kMaxScannedPerCall = 20000;

// Folds each byte on its own with std::tolower, so a multi-byte UTF-8 character is not handled as
// one character.
std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The needle must already be folded. Only the haystack is folded, byte by byte, as it is compared.
// An empty needle matches every text.
bool containsFolded(std::string_view haystack, std::string_view foldedNeedle)
{
    if (foldedNeedle.empty())
        return true;
    auto it = std::search(haystack.begin(), haystack.end(), foldedNeedle.begin(), foldedNeedle.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return it != haystack.end();
}

// Counts the levels of nested arrays and objects. A scalar is 0, {} is 1, and {"a": {"b": 1}} is
// 2. Once limit drops below zero it stops descending, so a very deep value costs at most limit + 1
// levels. Called with the maximum plus one, the result exceeds the maximum exactly when the value
// nests too deep.
int depthOf(const Json& value, int limit)
{
    if (limit < 0 || !value.is_structured())
        return 0;
    int deepest = 0;
    for (const auto& child : value)
        deepest = std::max(deepest, depthOf(child, limit - 1));
    return deepest + 1;
}

// The shape of a platform conflict as the page receives it. Its field names are snake_case, unlike
// the camelCase parked shape below.
Type conflictType()
{
    auto level = Type::literal({"AUTO_RESOLVE", "SUGGESTED_MERGE", "MANUAL_REVIEW"}).named("ConflictLevel");
    return Type::object({
                            required("conflict_id", Type::text()),
                            required("organization_id", Type::text()),
                            required("entity_type", Type::text()),
                            required("entity_id", Type::text()),
                            required("level", level),
                            required("local_version", Type::integer()),
                            required("server_version", Type::integer()),
                            required("local_payload", Type::record(Type::any()).orNull(), "This device's copy."),
                            required("server_payload", Type::record(Type::any()).orNull(), "The platform's copy."),
                            required("field_differences", Type::array(Type::text()), "The names of the fields that differ."),
                            required("changed_by_user_id", Type::text()),
                            required("changed_by_device_id", Type::text()),
                            required("status", Type::literal({"OPEN", "RESOLVED"})),
                            required("resolution", Type::literal({"LOCAL", "SERVER", "MERGED"}).orNull()),
                            required("created_at", Type::text()),
                            required("resolved_at", Type::text().orNull()),
                            required("resolved_by", Type::text().orNull()),
                        })
        .named("ServerConflict", "A conflict the platform holds, with both copies of the record.");
}

// Reads "id" and refuses an empty one or one over kMaxConflictIdLength. `what` only names the
// thing in the message.
Result<std::string> shortIdOf(const Json& args, const char* what)
{
    auto id = args.at("id").get<std::string>();
    if (id.empty() || id.size() > kMaxConflictIdLength)
        return Error::invalidArgument(fmt::format("That is not the id of {}", what));
    return id;
}

// The shape of one parked operation in a sync.parked page. The operation, entity type and entity
// ids may be null, while raw always carries the text as the platform sent it.
Type parkedType()
{
    return Type::object({
                            required("id", Type::text()),
                            required("operationId", Type::text().orNull()),
                            required("entityType", Type::text().orNull()),
                            required("entityId", Type::text().orNull()),
                            required("raw", Type::text(), "The operation as the platform sent it (JSON text)."),
                            required("reason", Type::text(), "Why this device could not take it."),
                            required("parkedAt", Type::text()),
                        })
        .named("ParkedOperation", "A pulled operation this device could not take, kept whole.");
}

// Like shortIdOf, but reads the "conflictId" argument and gives a fixed message.
Result<std::string> conflictIdOf(const Json& args)
{
    auto id = args.at("conflictId").get<std::string>();
    if (id.empty() || id.size() > kMaxConflictIdLength)
        return Error::invalidArgument("That is not the id of a conflict");
    return id;
}

// The platform's record of one conflict, whatever its status.
Task<Result<ServerConflict>> findConflict(SyncClient& client, std::string conflictId)
{
    // Asks for conflicts without a status filter, so a resolved conflict is found as well as an
    // open one. The search is a linear scan by id.
    auto all = HALVERN_CO_TRY(co_await client.listServerConflicts());
    for (auto& conflict : all) {
        if (conflict.conflictId == conflictId)
            co_return std::move(conflict);
    }
    co_return Error::notFound("The platform holds no conflict with that id; it may have been removed");
}

// The signed-in user's id for audit entries, or none when there is no session.
std::optional<std::string> actorOf(const identity::AuthState& auth)
{
    if (const auto& session = auth.get().session)
        return session->user.id;
    return std::nullopt;
}

} // namespace

// Without a search, this is one plain repository page.
Result<database::Page<database::SyncQueueItem>> searchQueue(database::Repositories& repos,
    const std::vector<std::string>& statuses, const std::string& search, std::int64_t limit,
    std::optional<std::string> cursor)
{
    if (search.empty())
        return repos.sync.list(statuses, database::PageRequest {limit, std::move(cursor)});
    // Folded once here. queueItemMatches folds it again, which leaves text that is already folded
    // unchanged.
    auto needle = lowerAscii(search);
    database::Page<database::SyncQueueItem> out;
    std::int64_t scanned = 0;
    out.nextCursor = std::move(cursor);
    // Each read asks for no more rows than the answer still has room for,
    // so every row read is either answered or passed over, and the cursor
    // after the last read is exactly where the next call goes on.
    for (;;) {
        // For example, with limit 50 and 30 matches kept, the next read asks for 20 rows. Rows
        // past a full answer are therefore never read and then dropped.
        auto wanted = limit - static_cast<std::int64_t>(out.items.size());
        auto page = HALVERN_TRY(repos.sync.list(statuses, database::PageRequest {wanted, out.nextCursor}));
        scanned += static_cast<std::int64_t>(page.items.size());
        for (auto& item : page.items) {
            if (queueItemMatches(item, needle))
                out.items.push_back(std::move(item));
        }
        out.nextCursor = page.nextCursor;
        // The scan stops at the end of the queue, when the page of matches is full, or once
        // kMaxScannedPerCall rows have been read. In the last case the answer can hold fewer than
        // limit items and still carry a cursor.
        if (!out.nextCursor || static_cast<std::int64_t>(out.items.size()) >= limit || scanned >= kMaxScannedPerCall)
            return out;
    }
}

// The checks run in order of cost: the type, then the depth with an early stop, then the size of
// the dumped text.
Result<void> checkMergedPayload(const Json& payload)
{
    if (!payload.is_object())
        return Error::invalidArgument("The merged record must be a JSON object, such as {\"total\": 1200}");
    if (depthOf(payload, kMaxMergedPayloadDepth + 1) > kMaxMergedPayloadDepth)
        return Error::invalidArgument(
            fmt::format("The merged record nests more than {} levels deep; flatten it and try again", kMaxMergedPayloadDepth));
    if (dumpJson(payload).size() > kMaxMergedPayloadBytes)
        return Error::invalidArgument(
            fmt::format("The merged record is larger than {} KiB; keep only the record's fields", kMaxMergedPayloadBytes / 1024));
    return {};
}

bool queueItemMatches(const database::SyncQueueItem& item, std::string_view needle)
{
    // Matches if any of the five texts contains the needle, ignoring ASCII case. A missing payload
    // or error never matches.
    auto folded = lowerAscii(needle);
    return containsFolded(item.recordType, folded) || containsFolded(item.recordId, folded)
        || (item.payload && containsFolded(*item.payload, folded)) || (item.error && containsFolded(*item.error, folded))
        || containsFolded(item.operation, folded);
}

// Returns the platform's answer and how many of this device's queue rows it settled.
Task<Result<ServerConflictDecision>> decideServerConflict(SyncClient& client, SyncEngine& engine,
    database::Repositories& repos, std::string conflictId, ConflictResolution resolution, std::optional<Json> merged)
{
    if (resolution == ConflictResolution::Merged) {
        if (!merged)
            co_return Error::invalidArgument("Manual Merge needs the merged record");
        HALVERN_CO_TRY(checkMergedPayload(*merged));
    } else {
        // Any other decision never sends a merged record, even when one was passed in.
        merged.reset();
    }
    // The platform must take the decision first. If this call fails, nothing local changes.
    auto outcome = HALVERN_CO_TRY(co_await client.resolveServerConflict(conflictId, resolution, merged));
    const auto& resolved = outcome.conflict;

    ServerConflictDecision decision {resolved, outcome.serverVersion, 0};
    // The decided record, as the platform answered it (or, from a platform
    // that does not say, as the decision implies).
    Json payload = outcome.payload;
    // When the platform sends no object, the payload is taken from the decision: LOCAL uses the
    // conflict's local copy, MERGED the record sent, and SERVER the server copy.
    if (!payload.is_object()) {
        payload = resolution == ConflictResolution::Local ? resolved.localPayload
            : resolution == ConflictResolution::Merged    ? merged.value_or(Json(nullptr))
                                                          : resolved.serverPayload;
    }
    // Queue rows store the record type in lower case, so the platform's entity type is lowered to
    // find them. Only rows in CONFLICT status are read.
    auto waiting = HALVERN_CO_TRY(
        repos.sync.itemsForRecord(lowerAscii(resolved.entityType), resolved.entityId, {database::SyncStatus::Conflict}));
    for (const auto& item : waiting) {
        // Only rows tied to this conflict are settled; other CONFLICT rows of the same record stay
        // as they are.
        if (item.conflictId != conflictId)
            continue;
        // settleDecided answers whether it settled the row, and only rows it did settle are
        // counted.
        if (HALVERN_CO_TRY(engine.settleDecided(item.id, payload, outcome.serverVersion,
                kConflictResolutionKeys.key(resolution))))
            ++decision.settled;
    }
    co_return decision;
}

Task<Result<bool>> decideQueuedConflict(SyncClient& client, SyncEngine& engine, database::Repositories& repos,
    std::string queueId, ConflictResolutionChoice choice)
{
    auto item = HALVERN_CO_TRY(repos.sync.get(queueId));
    // A missing row, or one no longer in CONFLICT, answers false rather than an error.
    if (!item || item->status != database::syncStatusKey(database::SyncStatus::Conflict))
        co_return false;
    // A conflict raised on this device without a platform conflict id is decided by the engine
    // alone.
    if (!item->conflictId)
        co_return engine.resolveConflict(queueId, choice);
    // A queued choice maps local to LOCAL and remote to SERVER, so no merged record is ever sent
    // from here.
    auto resolution = choice == ConflictResolutionChoice::Local ? ConflictResolution::Local : ConflictResolution::Server;
    auto decided = co_await decideServerConflict(client, engine, repos, *item->conflictId, resolution, std::nullopt);
    if (!decided) {
        // Decided elsewhere already: keeping the platform's copy still
        // stands (the decided record arrives with the next pull); keeping
        // this device's copy over a decision taken since does not.
        bool decidedElsewhere = decided.error().details.is_object() && decided.error().details.value("status", 0) == 409;
        if (decidedElsewhere && choice == ConflictResolutionChoice::Remote)
            co_return engine.resolveConflict(queueId, choice);
        // The original code, reason and details are kept, and the message says the conflict stays
        // open.
        co_return Error {decided.error().code,
            "The platform did not take the decision, so the conflict stays open: " + decided.error().message,
            decided.error().reason, decided.error().details};
    }
    co_return decided->settled > 0;
}

// Each command handler captures these services by reference, so they must outlive the command
// registry that holds the handlers.
void registerConflictCommands(module::ModuleContext& context, SyncEngine& engine)
{
    using commands::CommandSpec;
    auto& auth = context.need<identity::AuthState>();
    auto& data = context.need<database::DataLayer>();
    // The client is owned by the module context, which the handlers below rely on when they hold
    // it by reference.
    auto& client = context.keep(std::make_unique<SyncClient>(context.need<api::PlatformApi>()));
    // The platform answers conflict calls only for a usable device.
    client.setDeviceSource([&data]() -> std::optional<std::string> {
        // Read at call time, so a data layer opened or changed later is used. With no repositories
        // yet, no device id is sent.
        auto* repos = data.existing();
        if (!repos)
            return std::nullopt;
        auto device = repos->devices.current();
        // A failed read and no current device both give no id.
        if (!device || !*device)
            return std::nullopt;
        return (*device)->id;
    });
    auto& commands = context.commands();
    auto conflict = conflictType();
    auto conflictIdArgs = Type::object({required("conflictId", Type::text(), "The platform's conflict id.")});
    // The queue item shape is taken from the sync state's first field, so sync.queue items always
    // match what sync.state sends. The status type is then found by its field name.
    auto queueItem = syncStateType().fields().front().type.element();
    auto status = std::find_if(queueItem.fields().begin(), queueItem.fields().end(), [](const auto& field) {
        return field.name == "status";
    })->type;

    // The statuses array holds at most as many entries as there are status values.
    commands.add(CommandSpec {"sync.queue",
                     Type::object({optional("statuses", Type::array(status, status.values().size()), "Only these statuses; every one when absent."),
                         optional("search", Type::text(),
                             "Keeps items whose record type, record id, payload, error or operation contain it, ignoring case."),
                         optional("limit", Type::integer()), optional("cursor", Type::text().orNull())}),
                     Type::object({required("items", Type::array(queueItem), "Newest change first."),
                         required("nextCursor", Type::text().orNull(), "Where the next page starts; null at the end.")})
                         .named("SyncQueuePage"),
                     commands::Callers::Page, "Reads the whole sync queue a page at a time."},
        [&auth, &data](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_SYNC_OFFLINE));
            std::vector<std::string> statuses;
            // Left empty when absent, and passed on to the repository empty.
            if (args.contains("statuses"))
                statuses = args.at("statuses").get<std::vector<std::string>>();
            auto search = args.value("search", std::string());
            if (search.size() > kMaxSearchLength)
                co_return Error::invalidArgument(fmt::format("Search for at most {} characters", kMaxSearchLength));
            auto limit = args.value("limit", kDefaultQueuePage);
            if (limit < 1 || limit > kMaxQueuePage)
                co_return Error::invalidArgument(fmt::format("A page holds 1 to {} items", kMaxQueuePage));
            std::optional<std::string> cursor;
            // A null or absent cursor starts from the newest item.
            if (args.contains("cursor") && args.at("cursor").is_string())
                cursor = args.at("cursor").get<std::string>();
            auto* repos = HALVERN_CO_TRY(data.repositories());
            co_return HALVERN_CO_TRY(searchQueue(*repos, statuses, search, limit, std::move(cursor))).toJson();
        });

    commands.add(CommandSpec {"sync.resolveConflict",
                     Type::object({required("id", Type::text(), "The queued operation's id."),
                         required("resolution",
                             Type::literal({"local", "remote"}).named("ConflictResolutionChoice"),
                             "local keeps the device's copy, remote the platform's.")}),
                     Type::boolean(), commands::Callers::Page,
                     "Decides a queued conflict, on the platform too when the platform raised it (the conflict stays "
                     "open when the platform cannot take the decision); false when the item was not in conflict."},
        [&auth, &client, &engine, &data](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_RESOLVE_CONFLICTS));
            auto id = HALVERN_CO_TRY(shortIdOf(args, "a queued operation"));
            // Unknown text fails the lookup and is refused with the two accepted words.
            auto resolution = kConflictResolutionChoiceKeys.find(args.at("resolution").get<std::string>());
            if (!resolution)
                co_return Error::invalidArgument("A conflict is resolved with local or remote");
            auto* repos = HALVERN_CO_TRY(data.repositories());
            // The result is true only when a queue row was settled, and false when the row was not
            // in conflict or the platform settled none.
            co_return Json(HALVERN_CO_TRY(co_await decideQueuedConflict(client, engine, *repos, id, *resolution)));
        });

    auto parked = parkedType();
    auto parkedIdArgs = Type::object({required("id", Type::text(), "The parked operation's id.")});
    commands.add(CommandSpec {"sync.parked",
                     Type::object({optional("limit", Type::integer()), optional("cursor", Type::text().orNull())}),
                     Type::object({required("items", Type::array(parked), "Newest first."),
                         required("total", Type::integer(), "How many are parked in all."),
                         required("nextCursor", Type::text().orNull(), "Where the next page starts; null at the end.")})
                         .named("ParkedOperationPage"),
                     commands::Callers::Page, "The pulled operations this device parked, a page at a time."},
        [&auth, &data](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_SYNC_OFFLINE));
            // Defaults to 100 when the caller gives no limit.
            auto limit = args.value("limit", std::int64_t {100});
            std::optional<std::string> cursor;
            if (args.contains("cursor") && args.at("cursor").is_string())
                cursor = args.at("cursor").get<std::string>();
            auto* repos = HALVERN_CO_TRY(data.repositories());
            auto page = HALVERN_CO_TRY(ParkedOperations::list(*repos, limit, cursor));
            auto json = page.toJson();
            // Counted separately, so the total covers every parked operation, not just this page.
            json["total"] = HALVERN_CO_TRY(ParkedOperations::count(*repos));
            co_return json;
        });
    commands.add(CommandSpec {"sync.retryParked", parkedIdArgs,
                     Type::object({required("decision", Type::text(), "What became of it: applied, skipped, …")}),
                     commands::Callers::Page,
                     "Takes a parked operation again; it stays parked (with the error) when it still cannot be taken."},
        [&auth, &engine](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_SYNC_OFFLINE));
            auto id = HALVERN_CO_TRY(shortIdOf(args, "a parked operation"));
            // The engine decides what becomes of it. A failure comes back as this command's error.
            auto decision = HALVERN_CO_TRY(engine.retryParked(id));
            co_return Json {{"decision", kPullDecisionKeys.key(decision)}};
        });
    commands.add(CommandSpec {"sync.discardParked", parkedIdArgs, Type::boolean(), commands::Callers::Page,
                     "Removes a parked operation; false when it was gone already."},
        [&auth, &engine](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_RESOLVE_CONFLICTS));
            auto id = HALVERN_CO_TRY(shortIdOf(args, "a parked operation"));
            co_return Json(HALVERN_CO_TRY(engine.discardParked(id)));
        });

    commands.add(CommandSpec {"sync.conflicts", Type::object({}),
                     Type::object({required("conflicts", Type::array(conflict))}), commands::Callers::Page,
                     "The platform's open conflicts."},
        [&auth, &client](const Json&) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_RESOLVE_CONFLICTS));
            // Only OPEN conflicts are asked for, unlike findConflict, which reads them all.
            auto open = HALVERN_CO_TRY(co_await client.listServerConflicts(std::string("OPEN")));
            Json list = Json::array();
            for (const auto& item : open)
                list.push_back(item.toJson());
            co_return Json {{"conflicts", std::move(list)}};
        });

    commands.add(CommandSpec {"sync.resolveServerConflict",
                     Type::object({required("conflictId", Type::text(), "The platform's conflict id."),
                         required("resolution", Type::literal({"LOCAL", "SERVER", "MERGED"}).named("ServerConflictResolution"),
                             "LOCAL keeps the device's copy, SERVER the platform's, MERGED the merged record."),
                         optional("mergedPayload", Type::any(), "The merged record (an object), for MERGED only.")}),
                     Type::object({required("conflict", conflict), required("serverVersion", Type::integer()),
                         required("settled", Type::integer(), "How many of this device's queued conflicts it settled.")}),
                     commands::Callers::Page,
                     "Decides a conflict on the platform; this device's queued change for it is settled, and the "
                     "decided record reaches every device with its next pull."},
        [&auth, &client, &engine, &data](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_RESOLVE_CONFLICTS));
            auto id = HALVERN_CO_TRY(conflictIdOf(args));
            auto resolution = kConflictResolutionKeys.find(args.at("resolution").get<std::string>());
            if (!resolution)
                co_return Error::invalidArgument("A conflict is resolved with LOCAL, SERVER or MERGED");
            std::optional<Json> merged;
            if (*resolution == ConflictResolution::Merged) {
                // The key must be present for MERGED. A null value passes here and is then refused
                // as not an object by checkMergedPayload.
                if (!args.contains("mergedPayload"))
                    co_return Error::invalidArgument("Manual Merge needs the merged record");
                merged = args.at("mergedPayload");
            } else if (args.contains("mergedPayload") && !args.at("mergedPayload").is_null()) {
                co_return Error::invalidArgument("A merged record is sent only with MERGED");
            }
            auto* repos = HALVERN_CO_TRY(data.repositories());
            auto decided = HALVERN_CO_TRY(co_await decideServerConflict(client, engine, *repos, id, *resolution, merged));
            co_return Json {{"conflict", decided.conflict.toJson()}, {"serverVersion", decided.serverVersion},
                {"settled", decided.settled}};
        });

    commands.add(CommandSpec {"sync.exportConflict", conflictIdArgs,
                     Type::object({required("fileName", Type::text()), required("json", Type::text(), "Indented JSON.")}),
                     commands::Callers::Page, "The platform's conflict as a file to download; the export is audited."},
        [&auth, &client, &data](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_RESOLVE_CONFLICTS));
            auto id = HALVERN_CO_TRY(conflictIdOf(args));
            auto found = HALVERN_CO_TRY(co_await findConflict(client, id));
            // The entry names the record and the conflict id, with the signed-in user as the actor
            // when there is one.
            audit::audit(data.existing(), "conflict.exported",
                {actorOf(auth), found.entityType, found.entityId, Json {{"conflict_id", found.conflictId}}});
            // dump(2) indents the file by two spaces per level. The file name is built from the
            // conflict id.
            co_return Json {{"fileName", "conflict-" + found.conflictId + ".json"}, {"json", found.toJson().dump(2)}};
        });

    commands.add(CommandSpec {"sync.auditConflict", conflictIdArgs, Type::null(), commands::Callers::Page,
                     "Writes an audit entry that the conflict was reviewed."},
        [&auth, &client, &data](const Json& args) -> Task<Result<Json>> {
            HALVERN_CO_TRY(identity::requirePermission(auth.get(), Permission::CAN_RESOLVE_CONFLICTS));
            auto id = HALVERN_CO_TRY(conflictIdOf(args));
            auto found = HALVERN_CO_TRY(co_await findConflict(client, id));
            // Unlike the export, this entry also records the conflict's level.
            audit::audit(data.existing(), "conflict.audited",
                {actorOf(auth), found.entityType, found.entityId,
                    Json {{"conflict_id", found.conflictId}, {"level", kConflictLevelKeys.key(found.level)}}});
            co_return Json(nullptr);
        });
}

} // namespace halvern::sync
