#pragma once

#include "base/Clock.h"
#include "http/HttpClient.h"
#include "sync/Transport.h"

#include <functional>
#include <optional>
#include <string>

namespace halvern::sync {

// The transport to the platform's sync API. Each exchange asks for a fresh
// access token first (getToken) and goes through the application's HTTP
// client directly: a 401 here is an answer, not a cue to refresh and repeat,
// because the engine retries on its own schedule.
class PlatformSyncTransport final : public ISyncTransport {
public:
    struct Options {
        long pushTimeoutMs = 15000;
        long pullTimeoutMs = 20000;
        long ackTimeoutMs = 15000;
    };
    using BaseUrl = std::function<std::string()>;
    using TokenSource = std::function<Task<std::optional<std::string>>()>;
    using ContextSource = std::function<std::optional<SyncContext>()>;

    PlatformSyncTransport(http::HttpClient& http, BaseUrl baseUrl, TokenSource getToken, ContextSource getContext,
        const Clock& clock, Options options);
    PlatformSyncTransport(http::HttpClient& http, BaseUrl baseUrl, TokenSource getToken, ContextSource getContext,
        const Clock& clock)
        : PlatformSyncTransport(http, std::move(baseUrl), std::move(getToken), std::move(getContext), clock, Options {})
    {
    }

    std::string_view id() const override { return "platform"; }
    Task<PushResult> push(SyncQueueItem item) override;
    bool canPull() const override { return true; }
    Task<Result<PullResult>> pull(std::string cursor, std::string deviceId) override;
    Task<Result<void>> ack(std::vector<std::string> operationIds, std::string deviceId) override;
    Task<std::optional<std::string>> conflictCopy(std::string conflictId, std::string deviceId) override
    {
        return remotePayloadOf(std::move(conflictId), std::move(deviceId));
    }

    // Operations per pull page.
    static constexpr int kPullLimit = 200;

private:
    Task<http::HttpResult> exchange(std::string method, std::string path, http::HttpBody body,
        http::QueryParams query, std::string deviceId, long timeoutMs);
    Task<std::optional<std::string>> remotePayloadOf(std::string conflictId, std::string deviceId);

    http::HttpClient& m_http;
    BaseUrl m_baseUrl;
    TokenSource m_getToken;
    ContextSource m_getContext;
    const Clock& m_clock;
    Options m_options;
};

} // namespace halvern::sync
