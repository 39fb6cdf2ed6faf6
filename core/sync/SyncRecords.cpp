#include "sync/SyncRecords.h"

#include <fmt/format.h>

namespace halvern::sync {

namespace {

// Reads the fields of one record the platform sent. Every refusal names the
// record and the field, so that a malformed answer can be traced without
// logging the answer itself.
class FieldReader {
public:
    FieldReader(const Json& json, std::string_view record) : m_json(json), m_record(record) {}

    Result<void> requireObject() const
    {
        if (!m_json.is_object())
            return Error::invalidArgument(fmt::format("The platform sent a {} that is not a JSON object.", m_record))
                .withReason(kReasonInvalidResponse);
        return {};
    }

    Result<std::string> text(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_string())
            return mistyped(key, "text");
        return value->get<std::string>();
    }

    // Absent or null is nothing.
    Result<std::optional<std::string>> optionalText(std::string_view key) const
    {
        const Json* value = present(key);
        if (!value)
            return std::optional<std::string>();
        if (!value->is_string())
            return mistyped(key, "text or null");
        return std::optional<std::string>(value->get<std::string>());
    }

    Result<std::int64_t> integer(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX))
            return mistyped(key, "an integer");
        return value->get<std::int64_t>();
    }

    Result<bool> boolean(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_boolean())
            return mistyped(key, "true or false");
        return value->get<bool>();
    }

    Result<Timestamp> time(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        auto when = Timestamp::fromJson(*value);
        if (!when)
            return mistyped(key, "an ISO-8601 time");
        return *when;
    }

    Result<std::optional<Timestamp>> optionalTime(std::string_view key) const
    {
        const Json* value = present(key);
        if (!value)
            return std::optional<Timestamp>();
        auto when = Timestamp::fromJson(*value);
        if (!when)
            return mistyped(key, "an ISO-8601 time or null");
        return std::optional<Timestamp>(*when);
    }

    // An object, or null (also when absent).
    Result<Json> objectOrNull(std::string_view key) const
    {
        const Json* value = present(key);
        if (!value)
            return Json(nullptr);
        if (!value->is_object())
            return mistyped(key, "an object or null");
        return *value;
    }

    Result<Json> object(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_object())
            return mistyped(key, "an object");
        return *value;
    }

    Result<std::vector<std::string>> textList(std::string_view key) const
    {
        const Json* value = HALVERN_TRY(required(key));
        return textListOf(key, *value);
    }

    Result<std::optional<std::vector<std::string>>> optionalTextList(std::string_view key) const
    {
        const Json* value = present(key);
        if (!value)
            return std::optional<std::vector<std::string>>();
        return std::optional<std::vector<std::string>>(HALVERN_TRY(textListOf(key, *value)));
    }

    template <typename E, std::size_t N>
    Result<E> key(std::string_view key, const KeyTable<E, N>& table) const
    {
        const Json* value = HALVERN_TRY(required(key));
        return keyOf(key, *value, table);
    }

    template <typename E, std::size_t N>
    Result<std::optional<E>> optionalKey(std::string_view key, const KeyTable<E, N>& table) const
    {
        const Json* value = present(key);
        if (!value)
            return std::optional<E>();
        return std::optional<E>(HALVERN_TRY(keyOf(key, *value, table)));
    }

    // The list under the key, each element read by `read`.
    template <typename T>
    Result<std::vector<T>> list(std::string_view key, Result<T> (*read)(const Json&)) const
    {
        const Json* value = HALVERN_TRY(required(key));
        if (!value->is_array())
            return mistyped(key, "a list");
        std::vector<T> items;
        items.reserve(value->size());
        for (std::size_t i = 0; i < value->size(); ++i) {
            auto item = read((*value)[i]);
            if (!item) {
                Error error = item.error();
                error.message = fmt::format("Item {} of \"{}\": {}", i + 1, key, error.message);
                return error;
            }
            items.push_back(std::move(item).value());
        }
        return items;
    }

private:
    const Json* present(std::string_view key) const
    {
        auto found = m_json.find(key);
        if (found == m_json.end() || found->is_null())
            return nullptr;
        return &*found;
    }

    Result<const Json*> required(std::string_view key) const
    {
        auto found = m_json.find(key);
        if (found == m_json.end())
            return Error::invalidArgument(fmt::format("The platform sent a {} without \"{}\".", m_record, key))
                .withReason(kReasonInvalidResponse);
        return &*found;
    }

    Error mistyped(std::string_view key, std::string_view expected) const
    {
        return Error::invalidArgument(
                   fmt::format("The platform sent a {} whose \"{}\" is not {}.", m_record, key, expected))
            .withReason(kReasonInvalidResponse);
    }

    Result<std::vector<std::string>> textListOf(std::string_view key, const Json& value) const
    {
        if (!value.is_array())
            return mistyped(key, "a list of texts");
        std::vector<std::string> texts;
        texts.reserve(value.size());
        for (const auto& element : value) {
            if (!element.is_string())
                return mistyped(key, "a list of texts");
            texts.push_back(element.get<std::string>());
        }
        return texts;
    }

    template <typename E, std::size_t N>
    Result<E> keyOf(std::string_view key, const Json& value, const KeyTable<E, N>& table) const
    {
        if (value.is_string()) {
            if (auto known = table.find(value.get_ref<const std::string&>()))
                return *known;
        }
        std::string keys;
        for (const auto& entry : table)
            keys += (keys.empty() ? "" : ", ") + std::string(entry.key);
        return mistyped(key, "one of " + keys);
    }

    const Json& m_json;
    std::string_view m_record;
};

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

Json SyncContext::toJson() const
{
    return Json {{"organizationId", organizationId}, {"userId", userId}, {"deviceId", deviceId}};
}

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
    item.status = HALVERN_TRY(read.key("status", kPushStatusKeys));
    item.serverVersion = HALVERN_TRY(read.integer("server_version"));
    item.conflictId = HALVERN_TRY(read.optionalText("conflict_id"));
    item.conflictLevel = HALVERN_TRY(read.optionalKey("conflict_level", kConflictLevelKeys));
    item.reason = HALVERN_TRY(read.optionalText("reason"));
    item.assignedNumber = HALVERN_TRY(read.optionalText("assigned_number"));
    return item;
}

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
    conflict.localPayload = HALVERN_TRY(read.objectOrNull("local_payload"));
    conflict.serverPayload = HALVERN_TRY(read.objectOrNull("server_payload"));
    conflict.fieldDifferences = HALVERN_TRY(read.textList("field_differences"));
    conflict.changedByUserId = HALVERN_TRY(read.text("changed_by_user_id"));
    conflict.changedByDeviceId = HALVERN_TRY(read.text("changed_by_device_id"));
    conflict.status = HALVERN_TRY(read.key("status", kConflictStatusKeys));
    conflict.resolution = HALVERN_TRY(read.optionalKey("resolution", kConflictResolutionKeys));
    conflict.createdAt = HALVERN_TRY(read.time("created_at"));
    conflict.resolvedAt = HALVERN_TRY(read.optionalText("resolved_at"));
    conflict.resolvedBy = HALVERN_TRY(read.optionalText("resolved_by"));
    return conflict;
}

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
    device.lastSync = HALVERN_TRY(read.optionalTime("last_sync"));
    device.os = HALVERN_TRY(read.text("os"));
    device.platform = HALVERN_TRY(read.text("platform"));
    device.desktopVersion = HALVERN_TRY(read.text("desktop_version"));
    device.status = HALVERN_TRY(read.key("status", kDeviceStatusKeys));
    device.requiresReauth = HALVERN_TRY(read.boolean("requires_reauth"));
    return device;
}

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
    op.payload = HALVERN_TRY(read.objectOrNull("payload"));
    op.timestamp = HALVERN_TRY(read.time("timestamp"));
    op.userId = HALVERN_TRY(read.text("user_id"));
    op.deviceId = HALVERN_TRY(read.text("device_id"));
    return op;
}

Json PullResult::toJson() const
{
    Json list = Json::array();
    for (const auto& op : operations)
        list.push_back(op.toJson());
    Json json {{"operations", std::move(list)}, {"sync_token", syncToken}, {"has_more", hasMore}};
    if (grantedScopes)
        json["granted_scopes"] = *grantedScopes;
    return json;
}

Result<PullResult> PullResult::fromJson(const Json& json)
{
    FieldReader read(json, "pull page");
    HALVERN_TRY(read.requireObject());
    PullResult page;
    page.operations = HALVERN_TRY(read.list<PulledOperation>("operations", &PulledOperation::fromJson));
    page.syncToken = HALVERN_TRY(read.text("sync_token"));
    page.hasMore = HALVERN_TRY(read.boolean("has_more"));
    page.grantedScopes = HALVERN_TRY(read.optionalTextList("granted_scopes"));
    return page;
}

Json pushResultToJson(const PushResult& result)
{
    Json json;
    if (const auto* complete = std::get_if<PushComplete>(&result)) {
        json["kind"] = "complete";
        if (complete->remoteVersion)
            json["remoteVersion"] = *complete->remoteVersion;
        if (complete->assignedNumber)
            json["assignedNumber"] = *complete->assignedNumber;
    } else if (const auto* conflict = std::get_if<PushConflict>(&result)) {
        json["kind"] = "conflict";
        json["remoteVersion"] = conflict->remoteVersion;
        json["message"] = conflict->message;
        if (conflict->conflictId)
            json["conflictId"] = *conflict->conflictId;
        if (conflict->conflictLevel)
            json["conflictLevel"] = kConflictLevelKeys.key(*conflict->conflictLevel);
        json["remotePayload"] = textOrNull(conflict->remotePayload);
    } else {
        const auto& failed = std::get<PushFailed>(result);
        json["kind"] = "failed";
        json["message"] = failed.message;
        json["rejected"] = failed.rejected;
        if (failed.reason)
            json["reason"] = *failed.reason;
    }
    return json;
}

} // namespace halvern::sync
