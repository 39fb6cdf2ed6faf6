#include "sync/Envelope.h"

#include "base/BoundedJson.h"
#include "sync/Checksum.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

namespace halvern::sync {

namespace {

struct ReferenceRule {
    std::string_view target;
    std::string_view source;
};

constexpr std::array<ReferenceRule, 4> kReferenceRules {{
    {"supplierEntityId", "supplier"},
    {"contactEntityId", "contact"},
    {"workerUserId", "userId"},
    {"assigneeUserId", "assignee"},
}};

// A text that can stand as an id: not empty and without blanks (a name
// typed in, such as "Acme Supplies", is not one).
bool isReferenceText(const Json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.find_first_of(" \t\n\r\f\v") == std::string::npos;
}

} // namespace

Json normaliseScopeReferences(Json payload)
{
    if (!payload.is_object())
        return payload;
    auto data = payload.find("data");
    if (data == payload.end() || !data->is_object())
        return payload;
    for (const auto& rule : kReferenceRules) {
        auto target = data->find(rule.target);
        if (target != data->end() && !target->is_null())
            continue;
        auto source = data->find(rule.source);
        if (source != data->end() && isReferenceText(*source))
            (*data)[std::string(rule.target)] = *source;
    }
    return payload;
}

Result<SyncOperationEnvelope> buildEnvelope(const SyncQueueItem& item, const SyncContext& ctx, const Clock& clock)
{
    const auto operation = kSyncOperationKeys.find(item.operation);
    if (!operation)
        return Error::invalidArgument(fmt::format(
            "The queued change {} has the operation \"{}\"; it must be CREATE, UPDATE or DELETE.", item.id,
            item.operation));
    Json payload;
    if (item.payload) {
        auto parsed = parseJsonBounded(*item.payload, JsonLimits {});
        if (!parsed)
            return Error::invalidArgument(fmt::format("The queued change {} has a payload that cannot be read: {}",
                                                      item.id, parsed.error().message));
        payload = std::move(parsed).value();
        if (!payload.is_object() && !payload.is_null())
            return Error::invalidArgument(
                fmt::format("The queued change {} has a payload that is not a JSON object.", item.id));
    }
    payload = normaliseScopeReferences(std::move(payload));
    // A record kept in a table of its own is known by its id; any other
    // carries this device's row id beside its business id (entityId). The
    // row id means nothing elsewhere and never leaves the device.
    if (payload.is_object()) {
        auto rowId = payload.find("id");
        if (rowId != payload.end() && !(rowId->is_string() && rowId->get_ref<const std::string&>() == item.recordId))
            payload.erase(rowId);
    }

    SyncOperationEnvelope envelope;
    envelope.operationId = item.id;
    envelope.organizationId = ctx.organizationId;
    envelope.userId = ctx.userId;
    envelope.deviceId = ctx.deviceId;
    envelope.entityType = item.recordType;
    envelope.entityId = item.recordId;
    envelope.entityVersion = item.version;
    envelope.operationType = *operation;
    envelope.timestamp = clock.now();
    envelope.checksum = checksumPayload(payload);
    envelope.payload = std::move(payload);
    return envelope;
}

} // namespace halvern::sync
