/*
 * Converts the sync wire records to and from JSON. Every fromJson opens a FieldReader labelled
 * with the record's name, so a parse error says which record failed. Each required field goes
 * through HALVERN_TRY, so the first missing or mistyped field ends the parse with that error.
 * Enums are written and read through their key tables, so an unknown key fails the field. Most
 * records use snake_case keys; SyncContext and pushResultToJson use camelCase instead. PullResult
 * alone keeps going past entries it cannot read.
 */
#include "sync/SyncRecords.h"

#include "sync/FieldReader.h"

#include <fmt/format.h>

namespace halvern::sync {

using detail::FieldReader;

namespace {

// An absent value becomes JSON null rather than a missing key, so the field is always present in
// the output.
template <typename E, std::size_t N>
Json keyOrNull(const std::optional<E>& value, const KeyTable<E, N>& table)
{
    return value ? Json(table.key(*value)) : Json(nullptr);
}

Json textOrNull(const std::optional<std::string>& value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

// Uses camelCase keys, unlike the platform records below. fromJson reads the same keys back.
Json SyncContext::toJson() const
{
    return Json {{"organizationId", organizationId}, {"userId", userId}, {"deviceId", deviceId}};
}

// All three fields are required text. A missing one stops the parse, and the fields after it are
// never read.
Result<SyncContext> SyncContext::fromJson(const Json& json)
{
    FieldReader read(json, "sync context");
    HALVERN_TRY(read.requireObject());
    SyncContext context;
    context.organizationId = HALVERN_TRY(read.text("organizationId"));
    context.userId = HALVERN_TRY(read.text("userId"));
    context.deviceId = HALVERN_TRY(read.text("deviceId"));
    return context;
}

// The operation type is written as its key-table text and the timestamp as text from toString().
Json SyncOperationEnvelope::toJson() const
{
    return Json {
        {"operation_id", operationId},
        {"organization_id", organizationId},
        {"user_id", userId},
        {"device_id", deviceId},
        {"entity_type", entityType},
        {"entity_id", entityId},
        {"entity_version", entityVersion},
        {"operation_type", kSyncOperationKeys.key(operationType)},
        {"timestamp", timestamp.toString()},
        {"payload", payload},
        {"checksum", checksum},
    };
}

// Absent optional fields are left out rather than written as null, which fromJson accepts because
// it reads them as optional.
Json ServerPushResultItem::toJson() const
{
    Json json {
        {"operation_id", operationId},
        {"entity_type", entityType},
        {"entity_id", entityId},
        {"status", kPushStatusKeys.key(status)},
        {"server_version", serverVersion},
    };
    if (conflictId)
        json["conflict_id"] = *conflictId;
    if (conflictLevel)
        json["conflict_level"] = kConflictLevelKeys.key(*conflictLevel);
    if (reason)
        json["reason"] = *reason;
    if (assignedNumber)
        json["assigned_number"] = *assignedNumber;
    return json;
}

Result<ServerPushResultItem> ServerPushResultItem::fromJson(const Json& json)
{
    FieldReader read(json, "push result");
    HALVERN_TRY(read.requireObject());
    ServerPushResultItem item;
    item.operationId = HALVERN_TRY(read.text("operation_id"));
    item.entityType = HALVERN_TRY(read.text("entity_type"));
    item.entityId = HALVERN_TRY(read.text("entity_id"));
    // A status that is not in kPushStatusKeys fails the whole item, not just this field.
    item.status = HALVERN_TRY(read.key("status", kPushStatusKeys));
    item.serverVersion = HALVERN_TRY(read.integer("server_version"));
    item.conflictId = HALVERN_TRY(read.optionalText("conflict_id"));
    item.conflictLevel = HALVERN_TRY(read.optionalKey("conflict_level", kConflictLevelKeys));
    item.reason = HALVERN_TRY(read.optionalText("reason"));
    // The assigned number is read as text, not as an integer.
    item.assignedNumber = HALVERN_TRY(read.optionalText("assigned_number"));
    return item;
}

// Every key is always written, and absent optionals become null through keyOrNull and textOrNull.
Json ServerConflict::toJson() const
{
    return Json {
        {"conflict_id", conflictId},
        {"organization_id", organizationId},
        {"entity_type", entityType},
        {"entity_id", entityId},
        {"level", kConflictLevelKeys.key(level)},
        {"local_version", localVersion},
        {"server_version", serverVersion},
        {"local_payload", localPayload},
        {"server_payload", serverPayload},
        {"field_differences", fieldDifferences},
        {"changed_by_user_id", changedByUserId},
        {"changed_by_device_id", changedByDeviceId},
        {"status", kConflictStatusKeys.key(status)},
        {"resolution", keyOrNull(resolution, kConflictResolutionKeys)},
        {"created_at", createdAt.toString()},
        {"resolved_at", textOrNull(resolvedAt)},
        {"resolved_by", textOrNull(resolvedBy)},
    };
}

Result<ServerConflict> ServerConflict::fromJson(const Json& json)
{
    FieldReader read(json, "conflict");
    HALVERN_TRY(read.requireObject());
    ServerConflict conflict;
    conflict.conflictId = HALVERN_TRY(read.text("conflict_id"));
    conflict.organizationId = HALVERN_TRY(read.text("organization_id"));
    conflict.entityType = HALVERN_TRY(read.text("entity_type"));
    conflict.entityId = HALVERN_TRY(read.text("entity_id"));
    conflict.level = HALVERN_TRY(read.key("level", kConflictLevelKeys));
    conflict.localVersion = HALVERN_TRY(read.integer("local_version"));
    conflict.serverVersion = HALVERN_TRY(read.integer("server_version"));
    // Both payloads accept null as well as an object.
    conflict.localPayload = HALVERN_TRY(read.objectOrNull("local_payload"));
    conflict.serverPayload = HALVERN_TRY(read.objectOrNull("server_payload"));
    conflict.fieldDifferences = HALVERN_TRY(read.textList("field_differences"));
    conflict.changedByUserId = HALVERN_TRY(read.text("changed_by_user_id"));
    conflict.changedByDeviceId = HALVERN_TRY(read.text("changed_by_device_id"));
    conflict.status = HALVERN_TRY(read.key("status", kConflictStatusKeys));
    conflict.resolution = HALVERN_TRY(read.optionalKey("resolution", kConflictResolutionKeys));
    // createdAt is parsed as a time, while resolvedAt below stays raw text. toJson mirrors this by
    // writing resolvedAt back through textOrNull.
    conflict.createdAt = HALVERN_TRY(read.time("created_at"));
    conflict.resolvedAt = HALVERN_TRY(read.optionalText("resolved_at"));
    conflict.resolvedBy = HALVERN_TRY(read.optionalText("resolved_by"));
    return conflict;
}

// lastSync becomes null when absent, so the key is always present.
Json ServerDevice::toJson() const
{
    return Json {
        {"device_id", deviceId},
        {"organization_id", organizationId},
        {"user_id", userId},
        {"hostname", hostname},
        {"device_name", deviceName},
        {"trust_level", kTrustLevelKeys.key(trustLevel)},
        {"last_seen", lastSeen.toString()},
        {"last_sync", lastSync ? Json(lastSync->toString()) : Json(nullptr)},
        {"os", os},
        {"platform", platform},
        {"desktop_version", desktopVersion},
        {"status", kDeviceStatusKeys.key(status)},
        {"requires_reauth", requiresReauth},
    };
}

Result<ServerDevice> ServerDevice::fromJson(const Json& json)
{
    FieldReader read(json, "device");
    HALVERN_TRY(read.requireObject());
    ServerDevice device;
    device.deviceId = HALVERN_TRY(read.text("device_id"));
    device.organizationId = HALVERN_TRY(read.text("organization_id"));
    device.userId = HALVERN_TRY(read.text("user_id"));
    device.hostname = HALVERN_TRY(read.text("hostname"));
    device.deviceName = HALVERN_TRY(read.text("device_name"));
    device.trustLevel = HALVERN_TRY(read.key("trust_level", kTrustLevelKeys));
    device.lastSeen = HALVERN_TRY(read.time("last_seen"));
    // last_sync may be missing; last_seen above is required.
    device.lastSync = HALVERN_TRY(read.optionalTime("last_sync"));
    device.os = HALVERN_TRY(read.text("os"));
    device.platform = HALVERN_TRY(read.text("platform"));
    device.desktopVersion = HALVERN_TRY(read.text("desktop_version"));
    device.status = HALVERN_TRY(read.key("status", kDeviceStatusKeys));
    device.requiresReauth = HALVERN_TRY(read.boolean("requires_reauth"));
    return device;
}

// The entity fields are written as null when absent, matching their optional reads in fromJson.
Json ServerSyncEvent::toJson() const
{
    return Json {
        {"seq", seq},
        {"event_type", eventType},
        {"organization_id", organizationId},
        {"user_id", userId},
        {"device_id", deviceId},
        {"entity_type", textOrNull(entityType)},
        {"entity_id", textOrNull(entityId)},
        {"details", details},
        {"created_at", createdAt.toString()},
    };
}

Result<ServerSyncEvent> ServerSyncEvent::fromJson(const Json& json)
{
    FieldReader read(json, "sync event");
    HALVERN_TRY(read.requireObject());
    ServerSyncEvent event;
    event.seq = HALVERN_TRY(read.integer("seq"));
    event.eventType = HALVERN_TRY(read.text("event_type"));
    event.organizationId = HALVERN_TRY(read.text("organization_id"));
    event.userId = HALVERN_TRY(read.text("user_id"));
    event.deviceId = HALVERN_TRY(read.text("device_id"));
    event.entityType = HALVERN_TRY(read.optionalText("entity_type"));
    event.entityId = HALVERN_TRY(read.optionalText("entity_id"));
    // details must be an object; unlike the conflict payloads, null is rejected.
    event.details = HALVERN_TRY(read.object("details"));
    event.createdAt = HALVERN_TRY(read.time("created_at"));
    return event;
}

Json PulledOperation::toJson() const
{
    return Json {
        {"seq", seq},
        {"operation_id", operationId},
        {"entity_type", entityType},
        {"entity_id", entityId},
        {"entity_version", entityVersion},
        {"operation_type", kSyncOperationKeys.key(operationType)},
        {"payload", payload},
        {"timestamp", timestamp.toString()},
        {"user_id", userId},
        {"device_id", deviceId},
    };
}

Result<PulledOperation> PulledOperation::fromJson(const Json& json)
{
    FieldReader read(json, "pulled operation");
    HALVERN_TRY(read.requireObject());
    PulledOperation op;
    op.seq = HALVERN_TRY(read.integer("seq"));
    op.operationId = HALVERN_TRY(read.text("operation_id"));
    op.entityType = HALVERN_TRY(read.text("entity_type"));
    op.entityId = HALVERN_TRY(read.text("entity_id"));
    op.entityVersion = HALVERN_TRY(read.integer("entity_version"));
    op.operationType = HALVERN_TRY(read.key("operation_type", kSyncOperationKeys));
    // The payload may be null, while every other field is required.
    op.payload = HALVERN_TRY(read.objectOrNull("payload"));
    op.timestamp = HALVERN_TRY(read.time("timestamp"));
    op.userId = HALVERN_TRY(read.text("user_id"));
    op.deviceId = HALVERN_TRY(read.text("device_id"));
    return op;
}

// Raw unread entries are appended after all parsed operations, so the original order is not kept.
// For example, a page read as [bad, good] is written back as [good, bad]. granted_scopes is left
// out entirely when absent.
Json PullResult::toJson() const
{
    Json list = Json::array();
    for (const auto& op : operations)
        list.push_back(op.toJson());
    for (const auto& entry : unread)
        list.push_back(entry.raw);
    Json json {{"operations", std::move(list)}, {"sync_token", syncToken}, {"has_more", hasMore}};
    if (grantedScopes)
        json["granted_scopes"] = *grantedScopes;
    return json;
}

// Operations are parsed one by one. An entry that fails to parse goes to unread with its raw JSON
// and error message instead of failing the page. A bad sync_token or has_more still fails the
// whole page, even after the operations were read.
Result<PullResult> PullResult::fromJson(const Json& json)
{
    FieldReader read(json, "pull page");
    HALVERN_TRY(read.requireObject());
    PullResult page;
    auto list = json.find("operations");
    // A missing or non-list operations field fails at once and carries kReasonInvalidResponse, so
    // callers can tell a malformed response from other invalid input.
    if (list == json.end() || !list->is_array())
        return Error::invalidArgument("The platform sent a pull page whose operations are not a list.")
            .withReason(kReasonInvalidResponse);
    for (const auto& entry : *list) {
        auto op = PulledOperation::fromJson(entry);
        if (op)
            page.operations.push_back(std::move(*op));
        else
            page.unread.push_back({entry, op.error().message});
    }
    page.syncToken = HALVERN_TRY(read.text("sync_token"));
    page.hasMore = HALVERN_TRY(read.boolean("has_more"));
    // Absent granted scopes stay empty, which is distinct from an empty list that was sent.
    page.grantedScopes = HALVERN_TRY(read.optionalTextList("granted_scopes"));
    return page;
}

// created_at is written only when present.
Json ScopeGrant::toJson() const
{
    Json json {{"user_id", userId}, {"scope_type", scopeType}, {"scope_id", scopeId}, {"access", access},
        {"source", source}};
    if (createdAt)
        json["created_at"] = createdAt->toString();
    return json;
}

Result<ScopeGrant> ScopeGrant::fromJson(const Json& json)
{
    FieldReader read(json, "grant");
    HALVERN_TRY(read.requireObject());
    ScopeGrant grant;
    grant.userId = HALVERN_TRY(read.text("user_id"));
    grant.scopeType = HALVERN_TRY(read.text("scope_type"));
    grant.scopeId = HALVERN_TRY(read.text("scope_id"));
    // A missing access falls back to "read" and a missing source to an empty text, so neither key
    // is required.
    grant.access = HALVERN_TRY(read.optionalText("access")).value_or("read");
    grant.source = HALVERN_TRY(read.optionalText("source")).value_or("");
    grant.createdAt = HALVERN_TRY(read.optionalTime("created_at"));
    return grant;
}

// The two policy flags are nested under "policy", and the device is null when absent. fromJson
// expects exactly this shape.
Json PlatformSyncStatus::toJson() const
{
    return Json {
        {"organization_id", organizationId},
        {"server_cursor", serverCursor},
        {"open_conflicts", openConflicts},
        {"device", device ? device->toJson() : Json(nullptr)},
        {"device_registered", deviceRegistered},
        {"policy", Json {{"offline_enabled", offlineEnabled}, {"default_classification", defaultClassification}}},
    };
}

Result<PlatformSyncStatus> PlatformSyncStatus::fromJson(const Json& json)
{
    FieldReader read(json, "sync status");
    HALVERN_TRY(read.requireObject());
    PlatformSyncStatus status;
    status.organizationId = HALVERN_TRY(read.text("organization_id"));
    // A cursor is an opaque text; a platform that counts may send a number.
    if (auto cursor = json.find("server_cursor"); cursor != json.end() && cursor->is_number_integer())
        status.serverCursor = std::to_string(cursor->get<std::int64_t>());
    else
        status.serverCursor = HALVERN_TRY(read.text("server_cursor"));
    // open_conflicts must be an integer.
    status.openConflicts = HALVERN_TRY(read.integer("open_conflicts"));
    // A null device leaves the field empty. An object is parsed as a ServerDevice, and its failure
    // fails the whole status.
    if (Json device = HALVERN_TRY(read.objectOrNull("device")); !device.is_null())
        status.device = HALVERN_TRY(ServerDevice::fromJson(device));
    status.deviceRegistered = HALVERN_TRY(read.boolean("device_registered"));
    // policy must be an object. It gets its own reader, so errors in its fields name the sync
    // policy.
    Json policy = HALVERN_TRY(read.object("policy"));
    FieldReader readPolicy(policy, "sync policy");
    status.offlineEnabled = HALVERN_TRY(readPolicy.boolean("offline_enabled"));
    status.defaultClassification = HALVERN_TRY(readPolicy.text("default_classification"));
    return status;
}

// Written with the same keys that fromJson reads back.
Json NumberAllocation::toJson() const { return Json {{"number", number}, {"seq", seq}}; }

Result<NumberAllocation> NumberAllocation::fromJson(const Json& json)
{
    FieldReader read(json, "number allocation");
    HALVERN_TRY(read.requireObject());
    NumberAllocation allocation;
    // The number is text and seq is an integer; both are required.
    allocation.number = HALVERN_TRY(read.text("number"));
    allocation.seq = HALVERN_TRY(read.integer("seq"));
    return allocation;
}

// Every field is always written. fromJson requires all six back as text.
Json DeviceRegistrationInput::toJson() const
{
    return Json {{"device_id", deviceId}, {"hostname", hostname}, {"device_name", deviceName}, {"os", os},
        {"platform", platform}, {"desktop_version", desktopVersion}};
}

Result<DeviceRegistrationInput> DeviceRegistrationInput::fromJson(const Json& json)
{
    FieldReader read(json, "device registration");
    HALVERN_TRY(read.requireObject());
    DeviceRegistrationInput input;
    input.deviceId = HALVERN_TRY(read.text("device_id"));
    input.hostname = HALVERN_TRY(read.text("hostname"));
    input.deviceName = HALVERN_TRY(read.text("device_name"));
    input.os = HALVERN_TRY(read.text("os"));
    input.platform = HALVERN_TRY(read.text("platform"));
    input.desktopVersion = HALVERN_TRY(read.text("desktop_version"));
    return input;
}

// Tags the variant with "kind" (complete, conflict or failed). Optional fields are left out when
// absent, and duplicate is written only when true.
Json pushResultToJson(const PushResult& result)
{
    Json json;
    if (const auto* complete = std::get_if<PushComplete>(&result)) {
        json["kind"] = "complete";
        if (complete->remoteVersion)
            json["remoteVersion"] = *complete->remoteVersion;
        if (complete->assignedNumber)
            json["assignedNumber"] = *complete->assignedNumber;
        if (complete->duplicate)
            json["duplicate"] = true;
    } else if (const auto* conflict = std::get_if<PushConflict>(&result)) {
        json["kind"] = "conflict";
        json["remoteVersion"] = conflict->remoteVersion;
        json["message"] = conflict->message;
        if (conflict->conflictId)
            json["conflictId"] = *conflict->conflictId;
        if (conflict->conflictLevel)
            json["conflictLevel"] = kConflictLevelKeys.key(*conflict->conflictLevel);
        // remotePayload is always present, as null when absent, unlike conflictId and
        // conflictLevel, which are left out.
        json["remotePayload"] = textOrNull(conflict->remotePayload);
    } else {
        const auto& failed = std::get<PushFailed>(result);
        json["kind"] = "failed";
        json["message"] = failed.message;
        // rejected is always written, whether true or false.
        json["rejected"] = failed.rejected;
        if (failed.reason)
            json["reason"] = *failed.reason;
    }
    return json;
}

} // namespace halvern::sync
