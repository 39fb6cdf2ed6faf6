/*
 * Turns the sync, device, grant, numbering and access calls into HTTP requests on the shared
 * platform client, and reads their JSON answers into typed records. Every public method builds a
 * body or query and goes through call. That adds the device header and turns a failed request into
 * an Error through platformCallError. The answers are then checked with FieldReader or a record's
 * fromJson, so a malformed answer comes back as an error rather than a partial record. The device
 * actions share deviceAction and the list readers share listOf. The device source is read anew at
 * each call that names no device.
 */
#include "sync/SyncClient.h"

#include "sync/FieldReader.h"

#include <fmt/format.h>

namespace halvern::sync {

namespace {

constexpr const char* kDeviceHeader = "x-device-id";

// Reads {key: [records]} from an answer.
template <typename T>
Result<std::vector<T>> listOf(const Json& answer, std::string_view record, std::string_view key,
    Result<T> (*read)(const Json&))
{
    // The answer must be an object before the key is looked up; a missing or malformed list fails
    // with the record name in the error, e.g. "conflict list".
    detail::FieldReader reader(answer, record);
    HALVERN_TRY(reader.requireObject());
    return reader.list<T>(key, read);
}

Result<ServerDevice> deviceOf(const Json& answer)
{
    // Used by registration and every device action, which all answer {"device": {...}}.
    detail::FieldReader reader(answer, "device answer");
    HALVERN_TRY(reader.requireObject());
    return ServerDevice::fromJson(HALVERN_TRY(reader.object("device")));
}

} // namespace

Error platformCallError(const http::HttpResult& result)
{
    int status = result.status();
    // A 404 is read as the platform lacking the sync routes whatever body came with it, so it
    // never carries the platform's own error text.
    if (status == 404)
        return Error::failed(std::string(kSyncApiMissing)).withReason("sync_api_missing").withDetails(Json {{"status", 404}});
    // Starts from the transport's error text, or from empty text when the request itself went
    // through.
    std::string message = result.ok() ? std::string() : result.error().message;
    // A refused answer whose body has a string "error" field replaces that text, e.g. {"error":
    // "no grant"} makes the message "no grant"; any other body keeps the earlier text.
    if (const auto* refused = result.refusedResponse()) {
        if (refused->body.is_object() && refused->body.contains("error") && refused->body["error"].is_string())
            message = refused->body["error"].get<std::string>();
    }
    // Status 0 means no HTTP answer arrived: the transport's own error is passed on unchanged,
    // with no status in the details.
    if (status == 0)
        return result.ok() ? Error::failed("The platform sent no answer") : result.error();
    // Auth failures become permission errors, request-shape failures invalid-argument errors and
    // 409 a conflict; every other status, e.g. 500 or 502, becomes a plain failure.
    Error error = [&] {
        switch (status) {
        case 401:
        case 403:
            return Error::permission(message);
        case 400:
        case 413:
        case 422:
            return Error::invalidArgument(message);
        case 409:
            return Error::conflict(message);
        default:
            return Error::failed(message);
        }
    }();
    // Only 403 gets a reason, so callers can tell a refusal from a 401, which shares the
    // permission kind.
    if (status == 403)
        error = std::move(error).withReason("forbidden");
    return std::move(error).withDetails(Json {{"status", status}});
}

Task<Result<Json>> SyncClient::call(std::string method, std::string path, http::HttpBody body, http::QueryParams query,
    std::optional<std::string> deviceId)
{
    api::CallOptions options;
    // An explicit id wins and the source is asked only when none was passed; an empty id from
    // either sends no header at all.
    if (!deviceId && m_deviceSource)
        deviceId = m_deviceSource();
    if (deviceId && !deviceId->empty())
        options.headers.set(kDeviceHeader, *deviceId);
    auto result = co_await m_platform.request(std::move(method), std::move(path), std::move(body), std::move(query),
        std::move(options));
    // Any failed result leaves here as an Error, a non-success status included; a success answers
    // the body as it came.
    if (!result)
        co_return platformCallError(result);
    co_return result->body;
}

Task<Result<PushAnswer>> SyncClient::pushOperations(std::vector<SyncOperationEnvelope> operations,
    std::optional<std::string> deviceId)
{
    Json list = Json::array();
    for (const auto& envelope : operations)
        list.push_back(envelope.toJson());
    // Each envelope is serialised in order into {"operations": [...]}.
    auto answer = HALVERN_CO_TRY(co_await call("POST", "/api/sync/push", Json {{"operations", std::move(list)}}, {},
        std::move(deviceId)));
    detail::FieldReader read(answer, "push answer");
    HALVERN_CO_TRY(read.requireObject());
    PushAnswer push;
    push.results = HALVERN_CO_TRY(read.list<ServerPushResultItem>("results", &ServerPushResultItem::fromJson));
    // A missing or null sync_token becomes empty text rather than an error.
    push.syncToken = HALVERN_CO_TRY(read.optionalText("sync_token")).value_or("");
    co_return push;
}

Task<Result<PullResult>> SyncClient::pullOperations(std::string cursor, std::string deviceId, std::int64_t limit)
{
    // Cursor and limit travel as query text, e.g. a limit of 100 becomes "100"; the device id goes
    // in the header.
    auto answer = HALVERN_CO_TRY(co_await call("GET", "/api/sync/pull", {},
        {{"cursor", cursor}, {"limit", std::to_string(limit)}}, std::move(deviceId)));
    co_return PullResult::fromJson(answer);
}

Task<Result<std::int64_t>> SyncClient::ackOperations(std::vector<std::string> operationIds, std::string deviceId)
{
    auto answer = HALVERN_CO_TRY(co_await call("POST", "/api/sync/ack", Json {{"operation_ids", operationIds}}, {},
        std::move(deviceId)));
    detail::FieldReader read(answer, "acknowledgement");
    HALVERN_CO_TRY(read.requireObject());
    // Answers the platform's "acked" count as given; it is not checked against the number of ids
    // sent.
    co_return read.integer("acked");
}

Task<Result<PlatformSyncStatus>> SyncClient::getSyncStatus(std::optional<std::string> deviceId)
{
    auto answer = HALVERN_CO_TRY(co_await call("GET", "/api/sync/status", {}, {}, std::move(deviceId)));
    co_return PlatformSyncStatus::fromJson(answer);
}

Task<Result<std::vector<ServerConflict>>> SyncClient::listServerConflicts(std::optional<std::string> status)
{
    http::QueryParams query;
    // The status text is sent as given, not checked against OPEN or RESOLVED.
    if (status)
        query.emplace_back("status", *status);
    auto answer = HALVERN_CO_TRY(co_await call("GET", "/api/sync/conflicts", {}, std::move(query)));
    co_return listOf<ServerConflict>(answer, "conflict list", "conflicts", &ServerConflict::fromJson);
}

Task<Result<ResolvedConflict>> SyncClient::resolveServerConflict(
    std::string conflictId, ConflictResolution resolution, std::optional<Json> mergedPayload)
{
    // merged_payload is always present and is null when no merge was given, so the body's shape
    // does not depend on the resolution.
    Json body {{"conflict_id", conflictId}, {"resolution", kConflictResolutionKeys.key(resolution)},
        {"merged_payload", mergedPayload ? *mergedPayload : Json(nullptr)}};
    auto answer = HALVERN_CO_TRY(co_await call("POST", "/api/sync/conflict", std::move(body)));
    detail::FieldReader read(answer, "conflict resolution");
    HALVERN_CO_TRY(read.requireObject());
    // A missing conflict or server_version fails the whole call; the payload below is optional.
    auto conflict = HALVERN_CO_TRY(ServerConflict::fromJson(HALVERN_CO_TRY(read.object("conflict"))));
    auto version = HALVERN_CO_TRY(read.integer("server_version"));
    // Read directly rather than through the reader, so a payload of any JSON kind is kept as it
    // is, and its absence gives null.
    Json payload = answer.is_object() && answer.contains("payload") ? answer["payload"] : Json(nullptr);
    co_return ResolvedConflict {std::move(conflict), version, std::move(payload)};
}

Task<Result<std::vector<ServerSyncEvent>>> SyncClient::getSyncEvents(std::optional<std::string> deviceId, std::int64_t limit)
{
    http::QueryParams query;
    // Without a device id the device_id parameter is left out; limit is always sent, 200 unless
    // given.
    if (deviceId)
        query.emplace_back("device_id", *deviceId);
    query.emplace_back("limit", std::to_string(limit));
    auto answer = HALVERN_CO_TRY(co_await call("GET", "/api/sync/events", {}, std::move(query)));
    co_return listOf<ServerSyncEvent>(answer, "event list", "events", &ServerSyncEvent::fromJson);
}

Task<Result<ServerDevice>> SyncClient::registerServerDevice(DeviceRegistrationInput input)
{
    // Copied first because input is still turned into the body; the registering device names
    // itself in the header too.
    auto deviceId = input.deviceId;
    auto answer = HALVERN_CO_TRY(co_await call("POST", "/api/devices/register", input.toJson(), {}, std::move(deviceId)));
    co_return deviceOf(answer);
}

Task<Result<std::vector<ServerDevice>>> SyncClient::listServerDevices()
{
    auto answer = HALVERN_CO_TRY(co_await call("GET", "/api/devices"));
    co_return listOf<ServerDevice>(answer, "device list", "devices", &ServerDevice::fromJson);
}

Task<Result<ServerDevice>> SyncClient::deviceAction(std::string deviceId, std::string action, Json body)
{
    // The id is percent-encoded so characters such as "/" cannot change the route; the action word
    // goes in as is and only comes from the fixed words below.
    auto path = fmt::format("/api/devices/{}/{}", http::percentEncode(deviceId), action);
    auto answer = HALVERN_CO_TRY(co_await call("POST", std::move(path), std::move(body)));
    co_return deviceOf(answer);
}

Task<Result<ServerDevice>> SyncClient::approveDevice(std::string deviceId)
{
    co_return co_await deviceAction(std::move(deviceId), "approve", Json::object());
}

Task<Result<ServerDevice>> SyncClient::blockDevice(std::string deviceId)
{
    co_return co_await deviceAction(std::move(deviceId), "block", Json::object());
}

Task<Result<ServerDevice>> SyncClient::renameDevice(std::string deviceId, std::string deviceName)
{
    co_return co_await deviceAction(std::move(deviceId), "rename", Json {{"device_name", deviceName}});
}

Task<Result<ServerDevice>> SyncClient::setDeviceTrust(std::string deviceId, TrustLevel trustLevel)
{
    co_return co_await deviceAction(std::move(deviceId), "trust", Json {{"trust_level", kTrustLevelKeys.key(trustLevel)}});
}

Task<Result<ServerDevice>> SyncClient::forceReauth(std::string deviceId)
{
    co_return co_await deviceAction(std::move(deviceId), "force-reauth", Json::object());
}

Task<Result<ServerDevice>> SyncClient::revokeTokens(std::string deviceId)
{
    co_return co_await deviceAction(std::move(deviceId), "revoke-tokens", Json::object());
}

Task<Result<ServerDevice>> SyncClient::wipeAuthorization(std::string deviceId)
{
    co_return co_await deviceAction(std::move(deviceId), "wipe-authorization", Json::object());
}

Task<Result<std::vector<ServerSyncEvent>>> SyncClient::syncHistory(std::string deviceId)
{
    co_return co_await getSyncEvents(std::move(deviceId));
}

Task<Result<std::vector<ScopeGrant>>> SyncClient::listGrants()
{
    auto answer = HALVERN_CO_TRY(co_await call("GET", "/api/sync/grants"));
    co_return listOf<ScopeGrant>(answer, "grant list", "grants", &ScopeGrant::fromJson);
}

Task<Result<void>> SyncClient::createGrant(ScopeGrant grant)
{
    // An empty access is sent as "read" rather than left out.
    Json body {{"user_id", grant.userId}, {"scope_type", grant.scopeType}, {"scope_id", grant.scopeId},
        {"access", grant.access.empty() ? std::string("read") : grant.access}};
    HALVERN_CO_TRY(co_await call("POST", "/api/sync/grants", std::move(body)));
    co_return Result<void> {};
}

Task<Result<void>> SyncClient::revokeGrant(ScopeGrant grant)
{
    // The grant is named by user and scope only; its access is not sent, and the body travels on a
    // DELETE.
    Json body {{"user_id", grant.userId}, {"scope_type", grant.scopeType}, {"scope_id", grant.scopeId}};
    HALVERN_CO_TRY(co_await call("DELETE", "/api/sync/grants", std::move(body)));
    co_return Result<void> {};
}

Task<Result<NumberAllocation>> SyncClient::allocateNumber(std::string scheme, NumberRequest request)
{
    Json body {{"scheme", scheme}};
    // scope and context are added only when set, so an unset one is absent from the body rather
    // than null.
    if (request.scope)
        body["scope"] = *request.scope;
    if (request.context)
        body["context"] = *request.context;
    auto answer = HALVERN_CO_TRY(co_await call("POST", "/api/sync/numbering/allocate", std::move(body)));
    co_return NumberAllocation::fromJson(answer);
}

Task<Result<AccessInspection>> SyncClient::inspectAccess(
    std::string userId, std::optional<std::string> entityType, std::optional<std::string> entityId)
{
    http::QueryParams query {{"user_id", userId}};
    // The entity is asked about only when both type and id are given; either one alone is dropped
    // from the query.
    if (entityType && entityId) {
        query.emplace_back("entity_type", *entityType);
        query.emplace_back("entity_id", *entityId);
    }
    auto answer = HALVERN_CO_TRY(co_await call("GET", "/api/sync/access/inspect", {}, std::move(query)));
    co_return AccessInspection::fromJson(answer);
}

} // namespace halvern::sync
