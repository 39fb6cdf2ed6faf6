#pragma once

#include "base/Task.h"
#include "base/SingleFlight.h"
#include "http/HttpClient.h"

#include <functional>
#include <optional>
#include <string>

namespace halvern::api {

// Where the platform client gets its bearer token (the identity service
// registers one when a session exists).
struct TokenSource {
    // The current access token, if the session has one.
    std::function<Task<std::optional<std::string>>()> getAccessToken;
    // Obtains a fresh access token, or fails with the reason.
    std::function<Task<Result<std::string>>()> refresh;
};

// What a call may add to the usual request: headers of its own (such as the
// device id of sync calls) and a time-out other than the default.
struct CallOptions {
    http::HttpHeaders headers;
    long timeoutMs = 0; // 0: PlatformApi::kTimeoutMs
};

// The shared client of the platform API: every call names a path below the
// base URL, carries the bearer token of the registered source, and on a 401
// refreshes the token once (one refresh at a time for all concurrent calls)
// and repeats the call once.
class PlatformApi {
public:
    static constexpr long kTimeoutMs = 20000;

    explicit PlatformApi(http::HttpClient& client);
    PlatformApi(http::HttpClient& client, std::string baseUrl);

    PlatformApi(const PlatformApi&) = delete;
    PlatformApi& operator=(const PlatformApi&) = delete;

    // Without a trailing "/"; follows the platform URL of the settings.
    const std::string& baseUrl() const { return m_baseUrl; }
    void reconfigureBaseUrl(std::string url);

    // Registers the token source, or removes it with std::nullopt.
    void configureAuth(std::optional<TokenSource> source);
    bool hasAuth() const { return m_auth.has_value(); }

    // `path` is appended to the base URL ("/" is added when it lacks one);
    // `query` is percent-encoded and appended in the order given.
    Task<http::HttpResult> request(std::string method, std::string path, http::HttpBody body = {},
        http::QueryParams query = {}, CallOptions options = {});

    Task<http::HttpResult> get(std::string path, http::QueryParams query = {});
    Task<http::HttpResult> post(std::string path, http::HttpBody body = {}, http::QueryParams query = {});
    Task<http::HttpResult> put(std::string path, http::HttpBody body = {}, http::QueryParams query = {});
    Task<http::HttpResult> patch(std::string path, http::HttpBody body = {}, http::QueryParams query = {});
    Task<http::HttpResult> del(std::string path, http::HttpBody body = {}, http::QueryParams query = {});

    // The full URL a call would go to.
    std::string urlFor(const std::string& path, const http::QueryParams& query) const;

private:
    http::HttpRequest buildRequest(const std::string& method, const std::string& url, const http::HttpBody& body,
        const std::optional<std::string>& token, const CallOptions& options) const;
    static Task<Result<std::string>> refreshFrom(TokenSource source);

    http::HttpClient& m_http;
    std::string m_baseUrl;
    std::optional<TokenSource> m_auth;
    SingleFlight<Result<std::string>> m_refresh;
};

} // namespace halvern::api
