/*
 * Connects the sync engine to the platform's sync API. push, pull, ack and the conflict lookup all
 * go through exchange, which assembles the URL, the bearer token and the device header and sends
 * the request through the HTTP client. push turns a queue item into an envelope and posts a
 * one-item batch. It maps the HTTP failure or the first result to PushComplete, PushConflict or
 * PushFailed. On a conflict it fetches the open conflicts to recover the platform's copy, the same
 * lookup conflictCopy exposes. pull and ack return HTTP failures as errors built by
 * platformCallError.
 */
#include "sync/PlatformSyncTransport.h"

#include "sync/Envelope.h"
#include "sync/SyncClient.h"

#include <fmt/format.h>

namespace halvern::sync {

PlatformSyncTransport::PlatformSyncTransport(http::HttpClient& http, BaseUrl baseUrl, TokenSource getToken,
    ContextSource getContext, const Clock& clock, Options options)
    : m_http(http)
    , m_baseUrl(std::move(baseUrl))
    , m_getToken(std::move(getToken))
    , m_getContext(std::move(getContext))
    , m_clock(clock)
    , m_options(options)
{
}

Task<http::HttpResult> PlatformSyncTransport::exchange(std::string method, std::string path, http::HttpBody body,
    http::QueryParams query, std::string deviceId, long timeoutMs)
{
    std::optional<std::string> token;
    // The token is requested anew for every exchange. A missing or empty token sends the request
    // without an Authorization header.
    if (m_getToken)
        token = co_await m_getToken();
    std::string url = m_baseUrl();
    // Strips every trailing slash, so a base ending in "//" and the path "/api/sync/push" join
    // with a single slash.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += path;
    if (!query.empty())
        url += "?" + http::encodeQuery(query);

    http::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.set("Content-Type", "application/json");
    if (token && !token->empty())
        request.headers.set("Authorization", "Bearer " + *token);
    if (!deviceId.empty())
        request.headers.set("x-device-id", deviceId);
    request.body = std::move(body);
    request.timeoutMs = timeoutMs;
    co_return co_await m_http.send(std::move(request));
}

Task<PushResult> PlatformSyncTransport::push(SyncQueueItem item)
{
    // Without a session context nothing is sent.
    std::optional<SyncContext> context = m_getContext ? m_getContext() : std::nullopt;
    if (!context)
        co_return PushFailed {"No signed-in session context", true, "no_context"};
    auto envelope = buildEnvelope(item, *context, m_clock);
    if (!envelope)
        co_return PushFailed {envelope.error().message, true, "invalid_operation"};

    // Exactly one envelope per batch, so results[0] below is this item's result.
    Json batch {{"operations", Json::array({envelope->toJson()})}};
    auto answer = co_await exchange("POST", "/api/sync/push", std::move(batch), {}, context->deviceId,
        m_options.pushTimeoutMs);
    if (!answer) {
        // 404 and 403 get their own codes with the flag set true, as do the context and envelope
        // failures above. Any other HTTP failure carries the flag false and no code.
        switch (answer.status()) {
        case 404:
            co_return PushFailed {std::string(kSyncApiMissing), true, "sync_api_missing"};
        case 403:
            co_return PushFailed {"Forbidden: " + platformCallError(answer).message, true, "forbidden"};
        default:
            co_return PushFailed {platformCallError(answer).message, false, std::nullopt};
        }
    }
    const Json& body = answer->body;
    // A missing, mistyped or empty "results" is a failure with the flag false, like a generic HTTP
    // failure.
    if (!body.is_object() || !body.contains("results") || !body["results"].is_array() || body["results"].empty())
        co_return PushFailed {"Empty server response", false, std::nullopt};
    auto result = ServerPushResultItem::fromJson(body["results"][0]);
    if (!result)
        co_return PushFailed {result.error().message, false, std::nullopt};

    switch (result->status) {
    case PushStatus::Applied:
        co_return PushComplete {result->serverVersion, result->assignedNumber};
    case PushStatus::Duplicate:
        co_return PushComplete {result->serverVersion, result->assignedNumber, true};
    case PushStatus::Conflict: {
        // When the platform names no conflict level, the message shows "REVIEW".
        auto level = result->conflictLevel ? std::string(kConflictLevelKeys.key(*result->conflictLevel)) : "REVIEW";
        PushConflict conflict {result->serverVersion,
            fmt::format("Server conflict ({}) — remote v{} vs local v{}", level, result->serverVersion, item.version),
            result->conflictId, result->conflictLevel, std::nullopt};
        // The push answer names the conflict but does not carry the
        // platform's copy; the conflict record does, and keeping the remote
        // copy later needs it.
        if (result->conflictId)
            conflict.remotePayload = co_await remotePayloadOf(*result->conflictId, context->deviceId);
        co_return conflict;
    }
    case PushStatus::Rejected:
        co_return PushFailed {"Rejected: " + result->reason.value_or("unknown"), true, result->reason};
    }
    // Reached only for a status outside the four cases handled above.
    co_return PushFailed {"Empty server response", false, std::nullopt};
}

Task<std::optional<std::string>> PlatformSyncTransport::remotePayloadOf(std::string conflictId, std::string deviceId)
{
    // Lists all OPEN conflicts and scans them. Any HTTP failure, a malformed answer, a conflict no
    // longer open or a null server payload gives nothing. Entries that fail to parse are skipped.
    auto answer = co_await exchange("GET", "/api/sync/conflicts", {}, {{"status", "OPEN"}}, std::move(deviceId),
        m_options.pushTimeoutMs);
    if (!answer || !answer->body.is_object() || !answer->body.contains("conflicts")
        || !answer->body["conflicts"].is_array())
        co_return std::nullopt;
    for (const auto& entry : answer->body["conflicts"]) {
        auto conflict = ServerConflict::fromJson(entry);
        if (conflict && conflict->conflictId == conflictId && !conflict->serverPayload.is_null())
            co_return dumpJson(conflict->serverPayload);
    }
    co_return std::nullopt;
}

Task<Result<PullResult>> PlatformSyncTransport::pull(std::string cursor, std::string deviceId)
{
    // An empty cursor is sent as "0". At most kPullLimit (200) operations come back per page.
    auto answer = co_await exchange("GET", "/api/sync/pull", {},
        {{"cursor", cursor.empty() ? std::string("0") : cursor}, {"limit", std::to_string(kPullLimit)}},
        std::move(deviceId), m_options.pullTimeoutMs);
    if (!answer)
        co_return platformCallError(answer);
    co_return PullResult::fromJson(answer->body);
}

Task<Result<void>> PlatformSyncTransport::ack(std::vector<std::string> operationIds, std::string deviceId)
{
    // An empty list sends no request and succeeds.
    if (operationIds.empty())
        co_return Result<void> {};
    auto answer = co_await exchange("POST", "/api/sync/ack", Json {{"operation_ids", operationIds}}, {},
        std::move(deviceId), m_options.ackTimeoutMs);
    if (!answer)
        co_return platformCallError(answer);
    co_return Result<void> {};
}

} // namespace halvern::sync
