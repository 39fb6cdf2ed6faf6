#pragma once

#include "base/Error.h"
#include "base/Task.h"
#include "base/Json.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvern::http {

// Header fields in the order they were added. Names are compared without
// regard to case, as HTTP does; the spelling given is the one sent.
class HttpHeaders {
public:
    using Entry = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Entry> entries);

    // Replaces every field of that name with this one value.
    void set(std::string name, std::string value);
    // Adds a field, keeping the ones of the same name (Set-Cookie and the like).
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    // The first field of that name.
    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }

    const std::vector<Entry>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    // An object keyed by lower-case name; repeated fields are joined with ", ".
    Json toJson() const;

private:
    std::vector<Entry> m_entries;
};

// What a request carries: nothing, text or bytes as they are, or a JSON value
// sent as JSON text. A request with a body and no Content-Type is sent as
// application/json, the type every service we talk to expects.
class HttpBody {
public:
    enum class Kind { None, Text, Bytes, Json };

    HttpBody() = default;
    // A Json value converts on its own so that `post(path, payload)` reads
    // naturally; text must be wrapped with text() so that it is never sent as
    // a JSON string by accident.
    template <typename J, std::enable_if_t<std::is_same_v<std::decay_t<J>, Json>, int> = 0>
    HttpBody(J&& value) : m_kind(Kind::Json), m_json(std::forward<J>(value))
    {
    }

    static HttpBody text(std::string text);
    static HttpBody bytes(std::vector<std::uint8_t> bytes);
    static HttpBody bytes(std::string bytes);
    static HttpBody json(Json value);

    Kind kind() const { return m_kind; }
    bool present() const { return m_kind != Kind::None; }
    // The bytes sent on the wire.
    std::string payload() const;

private:
    Kind m_kind = Kind::None;
    std::string m_data;
    Json m_json;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;
// "a=1&b=x%20y": keys and values percent-encoded, in the order given.
std::string encodeQuery(const QueryParams& query);
// Percent-encodes everything but the unreserved characters.
std::string percentEncode(std::string_view text);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    HttpBody body;
    // Aborts the request after this many milliseconds; the same value bounds
    // the connection set-up. Zero leaves both to the defaults of the transport.
    long timeoutMs = 0;
    // Which statuses count as success; empty means 200 to 299.
    std::function<bool(int status)> acceptStatus;
    // Ends the transfer once the answer's body grows beyond this many bytes
    // (zero: no bound); the request fails with a message that says so.
    std::size_t maxResponseBytes = 0;
    // Told how much of the body has arrived (and how much is announced, when
    // the server said), on the awaiting coroutine's executor, at most once
    // per 64 KiB and before the request's answer is delivered.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> expected)> onProgress;
    // Keeps the body as bytes in bodyText without reading it as JSON: for
    // downloads, which are not JSON and may be large.
    bool rawBody = false;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string bodyText;
    // The body parsed as JSON when it parses; otherwise the text as a JSON
    // string, or null for an empty body.
    Json body;
};

// The outcome of a request. It is a Result<HttpResponse>, and a failure
// keeps the response the status rule refused, so that callers can tell a 401
// or a 409 from a network failure.
class [[nodiscard]] HttpResult : public Result<HttpResponse> {
public:
    HttpResult(HttpResponse response) : Result<HttpResponse>(std::move(response)) {}
    HttpResult(Error error) : Result<HttpResponse>(std::move(error)) {}
    HttpResult(Error error, HttpResponse refused)
        : Result<HttpResponse>(std::move(error))
        , m_refused(std::move(refused))
    {
    }

    // The status of the response, accepted or not; 0 when none arrived
    // (refused by the scope, network failure, time-out).
    int status() const;
    // The response the status rule refused, when there was one.
    const HttpResponse* refusedResponse() const { return m_refused ? &*m_refused : nullptr; }
    // The body of an accepted response, or the error.
    Result<Json> json() const;

private:
    std::optional<HttpResponse> m_refused;
};

// Where a URL inside the HTTP scope leads: the parts that may be logged.
struct HttpTarget {
    std::string scheme;
    std::string host;
    std::string path; // without the query, which may carry tokens
};

// The one HTTP scope of the application: HTTPS to the platform domain and
// its sub-domains and to the weather and geocoding services, plain HTTP to
// the loopback host only. Anything else is refused with a permission error
// naming the host.
Result<HttpTarget> checkHttpScope(const std::string& url, std::string_view platformDomain);

// The one client for every outgoing request of the application. Requests are
// checked against the HTTP scope before any connection is made, transfers run
// on the client's own transfer thread (so a slow upload never holds up the
// worker pool), and the awaiting coroutine resumes on its own executor, the
// core thread. TLS certificates and host names are always verified and
// redirects are never followed.
class HttpClient {
public:
    // Scoped to the platform domain of the build.
    HttpClient();
    explicit HttpClient(std::string platformDomain);
    ~HttpClient();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Task<HttpResult> send(HttpRequest request);

    const std::string& platformDomain() const { return m_platformDomain; }

private:
    class Engine;
    std::string m_platformDomain;
    std::unique_ptr<Engine> m_engine;
};

} // namespace halvern::http
