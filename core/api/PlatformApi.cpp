/*
 * Implements the shared platform client. Each URL is the base URL, stripped of trailing slashes,
 * plus the path and an encoded query. Every verb helper goes through request. request reads the
 * bearer token from a copy of the registered source and sends once. On a 401 with a refresh
 * function, it either reuses a token that another call has already obtained or runs the shared
 * refresh through m_refresh, then repeats the call once. A failed or empty refresh returns the
 * first 401 response.
 */
#include "api/PlatformApi.h"

#include "base/AppInfo.h"
#include "logging/Logger.h"

namespace halvern::api {

namespace platform_api_detail {

const logging::Logger& apiLogger()
{
    static const logging::Logger logger = logging::createLogger("api");
    return logger;
}

std::string withoutTrailingSlash(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

} // namespace platform_api_detail

using namespace platform_api_detail;

PlatformApi::PlatformApi(http::HttpClient& client)
    : PlatformApi(client, std::string(app::kDefaultPlatformApiUrl))
{
}

PlatformApi::PlatformApi(http::HttpClient& client, std::string baseUrl)
    : m_http(client)
    , m_baseUrl(withoutTrailingSlash(std::move(baseUrl)))
{
}

void PlatformApi::reconfigureBaseUrl(std::string url) { m_baseUrl = withoutTrailingSlash(std::move(url)); }

void PlatformApi::configureAuth(std::optional<TokenSource> source) { m_auth = std::move(source); }

std::string PlatformApi::urlFor(const std::string& path, const http::QueryParams& query) const
{
    std::string url = m_baseUrl;
    if (!path.empty() && path.front() != '/')
        url += '/';
    url += path;
    if (!query.empty()) {
        // A path that already carries a query, such as "x?a=1", gets the encoded pairs after '&'
        // instead of '?'.
        url += path.find('?') == std::string::npos ? '?' : '&';
        url += http::encodeQuery(query);
    }
    return url;
}

http::HttpRequest PlatformApi::buildRequest(const std::string& method, const std::string& url,
    const http::HttpBody& body, const std::optional<std::string>& token, const CallOptions& options) const
{
    http::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = options.headers;
    // Applied after copying options.headers, so the caller's headers are the starting point and
    // these are set on top.
    request.headers.set("Content-Type", "application/json");
    // An absent or empty token sends no Authorization header at all.
    if (token && !token->empty())
        request.headers.set("Authorization", "Bearer " + *token);
    request.body = body;
    // A zero or negative time-out falls back to kTimeoutMs (20000 ms).
    request.timeoutMs = options.timeoutMs > 0 ? options.timeoutMs : kTimeoutMs;
    return request;
}

// Takes the source by value so the coroutine frame owns its own copy of the refresh function while
// m_refresh runs it.
Task<Result<std::string>> PlatformApi::refreshFrom(TokenSource source) { co_return co_await source.refresh(); }

Task<http::HttpResult> PlatformApi::request(std::string method, std::string path, http::HttpBody body,
    http::QueryParams query, CallOptions options)
{
    std::string url = urlFor(path, query);
    // A copy: registering another source while this call is suspended must not
    // destroy the functions it is suspended in.
    std::optional<TokenSource> source = m_auth;
    std::optional<std::string> token;
    if (source && source->getAccessToken)
        token = co_await source->getAccessToken();

    auto first = co_await m_http.send(buildRequest(method, url, body, token, options));
    // Any status other than 401, or a 401 with no source or no refresh function, is returned as
    // the answer.
    if (first.status() != 401 || !source || !source->refresh)
        co_return first;

    std::optional<std::string> fresh;
    // Skipped while a refresh is in flight; that refresh is joined below through m_refresh
    // instead.
    if (!m_refresh.inFlight() && source->getAccessToken) {
        // A concurrent call may have refreshed the token while this one was on
        // the wire. Its token is used as it is: a second refresh would cost a
        // round trip and could spend a single-use refresh token twice.
        auto current = co_await source->getAccessToken();
        if (current && !current->empty() && current != token)
            fresh = std::move(current);
    }
    if (!fresh) {
        std::optional<Result<std::string>> refreshed;
        // An exception from the refresh function becomes an ordinary failure, so the caller still
        // gets the first response.
        try {
            refreshed.emplace(co_await m_refresh.run(refreshFrom(*source)));
        } catch (const std::exception& error) {
            refreshed.emplace(Error::failed(error.what()));
        }
        // An empty token counts as a failure: the retry would carry no Authorization header.
        if (refreshed->ok() && refreshed->value().empty())
            refreshed.emplace(Error::failed("the token refresh returned no token"));
        if (!refreshed->ok()) {
            apiLogger().warn("token refresh failed during request retry", Json {{"error", refreshed->error().message}});
            co_return first;
        }
        fresh = refreshed->value();
    }
    // Repeated once only: a second 401 is the answer.
    co_return co_await m_http.send(buildRequest(method, url, body, fresh, options));
}

// The verb helpers pass default CallOptions, so they always use kTimeoutMs and add no headers of
// their own.
Task<http::HttpResult> PlatformApi::get(std::string path, http::QueryParams query)
{
    co_return co_await request("GET", std::move(path), {}, std::move(query));
}

Task<http::HttpResult> PlatformApi::post(std::string path, http::HttpBody body, http::QueryParams query)
{
    co_return co_await request("POST", std::move(path), std::move(body), std::move(query));
}

Task<http::HttpResult> PlatformApi::put(std::string path, http::HttpBody body, http::QueryParams query)
{
    co_return co_await request("PUT", std::move(path), std::move(body), std::move(query));
}

Task<http::HttpResult> PlatformApi::patch(std::string path, http::HttpBody body, http::QueryParams query)
{
    co_return co_await request("PATCH", std::move(path), std::move(body), std::move(query));
}

Task<http::HttpResult> PlatformApi::del(std::string path, http::HttpBody body, http::QueryParams query)
{
    co_return co_await request("DELETE", std::move(path), std::move(body), std::move(query));
}

} // namespace halvern::api
