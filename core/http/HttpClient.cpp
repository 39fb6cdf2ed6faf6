#include "http/HttpClient.h"

#include "base/AppInfo.h"
#include "base/BoundedJson.h"
#include "logging/Logger.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace halvern::http {

// Helpers of this file live in a named namespace: the core is a unity build,
// and an anonymous namespace would be shared with its neighbours.
namespace client_detail {

namespace asio = boost::asio;

const logging::Logger& httpLogger()
{
    static const logging::Logger logger = logging::createLogger("http");
    return logger;
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string lowerAscii(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The token characters of HTTP: what a method or a header name may consist of.
bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// A value with a line break would let a caller smuggle further fields (or a
// second request) into the stream, so such values are refused outright.
bool isSafeHeaderValue(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void ensureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::string urlPart(CURLU* handle, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr)
        return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

bool hasUrlPart(CURLU* handle, CURLUPart part)
{
    char* text = nullptr;
    bool present = curl_url_get(handle, part, &text, 0) == CURLUE_OK && text != nullptr;
    if (text)
        curl_free(text);
    return present;
}

// The services outside the platform that the application calls: the weather
// forecast and archive and the geocoder. Exact host names, no sub-domains.
constexpr std::string_view kPublicServiceHosts[] = {
    "api.open-meteo.com",
    "archive-api.open-meteo.com",
    "nominatim.openstreetmap.org",
};

bool isPlatformHost(std::string_view host, std::string_view domain)
{
    if (domain.empty())
        return false;
    if (host == domain)
        return true;
    // A sub-domain ends with "." + domain; "evilhalvern.cloud" does not.
    return host.size() > domain.size() + 1 && host.substr(host.size() - domain.size()) == domain
        && host[host.size() - domain.size() - 1] == '.';
}

bool isLoopbackHost(std::string_view host) { return host == "localhost" || host == "127.0.0.1"; }

// Host names are compared as plain ASCII. Anything else (international names
// whose look-alike characters fold into dots or slashes, IPv6 literals,
// percent-encoded tricks) is outside the scope by construction.
bool isPlainHostName(std::string_view host)
{
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

struct ScopedUrl {
    CurlUrl handle;
    HttpTarget target;
    bool loopback = false;
};

Error refusal(const std::string& host, std::string_view reason)
{
    return Error::permission(fmt::format("HTTP request to {} refused: {}", host.empty() ? "(no host)" : host, reason));
}

Result<ScopedUrl> parseScopedUrl(const std::string& url, std::string_view platformDomain)
{
    ensureCurlInitialised();
    CurlUrl handle(curl_url());
    if (!handle)
        return Error::failed("HTTP request refused: out of memory");
    // The handle that was checked is the handle the transfer uses, so what is
    // connected to is exactly what passed the scope.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return Error::invalidArgument("HTTP request refused: the URL is not valid");

    ScopedUrl scoped;
    scoped.target.scheme = lowerAscii(urlPart(handle.get(), CURLUPART_SCHEME));
    scoped.target.host = lowerAscii(urlPart(handle.get(), CURLUPART_HOST));
    scoped.target.path = urlPart(handle.get(), CURLUPART_PATH);
    const auto& scheme = scoped.target.scheme;
    const auto& host = scoped.target.host;

    if (scheme != "https" && scheme != "http")
        return refusal(host, fmt::format("the {} scheme is not allowed", scheme));
    if (hasUrlPart(handle.get(), CURLUPART_USER) || hasUrlPart(handle.get(), CURLUPART_PASSWORD)
        || hasUrlPart(handle.get(), CURLUPART_OPTIONS))
        return refusal(host, "URLs carrying user credentials are not allowed");
    if (!isPlainHostName(host))
        return refusal(host, "the host is outside the HTTP scope");

    bool publicService = std::find(std::begin(kPublicServiceHosts), std::end(kPublicServiceHosts), host)
        != std::end(kPublicServiceHosts);
    if (isPlatformHost(host, platformDomain) || publicService) {
        if (scheme != "https")
            return refusal(host, "this host is only reachable over HTTPS");
    } else if (isLoopbackHost(host)) {
        if (scheme != "http")
            return refusal(host, "the loopback host is only reachable over plain HTTP");
        scoped.loopback = true;
    } else {
        return refusal(host, "the host is outside the HTTP scope");
    }
    scoped.handle = std::move(handle);
    return scoped;
}

// The host and path of a URL the scope refused, for the warning; empty
// when it does not even parse.
HttpTarget loggableTarget(const std::string& url)
{
    CurlUrl handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    return {lowerAscii(urlPart(handle.get(), CURLUPART_SCHEME)), lowerAscii(urlPart(handle.get(), CURLUPART_HOST)),
        urlPart(handle.get(), CURLUPART_PATH)};
}

// Answers may nest no deeper than what the doors of the application accept:
// a reply of a few hundred kilobytes of brackets would otherwise end the
// process when its value is copied or destroyed.
constexpr JsonLimits kResponseJsonLimits {std::numeric_limits<std::size_t>::max(), kMaxJsonDepth};

// The body as JSON when it is JSON, as a JSON string when it is not, null
// when empty; refused when it nests too deeply.
Result<Json> parseBodyText(const std::string& text)
{
    if (text.empty())
        return Json(nullptr);
    if (auto refused = checkJsonLimits(text, kResponseJsonLimits))
        return std::move(*refused);
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return Json(text);
    return parsed;
}

// What the transfer thread hands back to the awaiting coroutine.
struct TransferOutcome {
    CURLcode code = CURLE_OK;
    std::string error;
    int status = 0;
    HttpHeaders headers;
    std::string body;
};

// Type-erases the coroutine's completion handler, which is move-only.
class Completion {
public:
    virtual ~Completion() = default;
    virtual void deliver(TransferOutcome outcome) = 0;
};

template <typename Handler>
class HandlerCompletion final : public Completion {
public:
    explicit HandlerCompletion(Handler handler)
        : m_handler(std::move(handler))
        // Counts as outstanding work, so the loop keeps running while the
        // transfer is in flight.
        , m_work(asio::prefer(asio::get_associated_executor(m_handler), asio::execution::outstanding_work.tracked))
    {
    }

    void deliver(TransferOutcome outcome) override
    {
        auto executor = asio::get_associated_executor(m_handler);
        asio::post(executor, [handler = std::move(m_handler), outcome = std::move(outcome)]() mutable {
            handler(std::move(outcome));
        });
        m_work = asio::any_io_executor();
    }

private:
    Handler m_handler;
    asio::any_io_executor m_work;
};

// One request on its way: the easy handle and everything it points into.
// Built on the core thread, then owned by the transfer thread until done.
struct Transfer {
    Transfer() : easy(curl_easy_init()) { errorBuffer[0] = '\0'; }
    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (headerList)
            curl_slist_free_all(headerList);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void finish(CURLcode code)
    {
        TransferOutcome result = std::move(outcome);
        result.code = code;
        if (code != CURLE_OK && bodyTooLarge) {
            result.error = fmt::format("The answer is larger than the {} bytes allowed", maxBody);
        } else if (code != CURLE_OK) {
            result.error = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        } else {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            result.status = static_cast<int>(status);
        }
        if (completion)
            completion->deliver(std::move(result));
        completion.reset();
    }

    void abandon(std::string reason)
    {
        TransferOutcome result;
        result.code = CURLE_ABORTED_BY_CALLBACK;
        result.error = std::move(reason);
        if (completion)
            completion->deliver(std::move(result));
        completion.reset();
    }

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::size_t maxBody = 0;
    bool bodyTooLarge = false;
    std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress;
    std::size_t reportedBody = 0;
    CurlUrl url;
    std::string requestBody;
    char errorBuffer[CURL_ERROR_SIZE];
    TransferOutcome outcome;
    std::unique_ptr<Completion> completion;
};

constexpr std::size_t kProgressStepBytes = 64 * 1024;

size_t onBodyData(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    auto& body = transfer->outcome.body;
    if (transfer->maxBody > 0 && body.size() + size * count > transfer->maxBody) {
        // Returning less than was given ends the transfer with a write error.
        transfer->bodyTooLarge = true;
        return 0;
    }
    body.append(data, size * count);
    if (transfer->progress && body.size() - transfer->reportedBody >= kProgressStepBytes) {
        transfer->reportedBody = body.size();
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        std::optional<std::uint64_t> expected;
        if (announced >= 0)
            expected = static_cast<std::uint64_t>(announced);
        transfer->progress(body.size(), expected);
    }
    return size * count;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user)
{
    auto& outcome = static_cast<Transfer*>(user)->outcome;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // Each response (an interim 100 Continue, then the real one) starts with
    // its status line; only the last response's fields are kept.
    if (line.rfind("HTTP/", 0) == 0) {
        outcome.headers = HttpHeaders();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        outcome.headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

std::string userAgent() { return fmt::format("{}/{}", app::kProductName, app::kVersion); }

Result<std::unique_ptr<Transfer>> prepareTransfer(HttpRequest& request, ScopedUrl scoped)
{
    auto transfer = std::make_unique<Transfer>();
    CURL* easy = transfer->easy;
    if (!easy)
        return Error::failed("HTTP request failed: unable to create a transfer");
    transfer->url = std::move(scoped.handle);

    std::string method = request.method;
    for (auto& c : method)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!isToken(method))
        return Error::invalidArgument("HTTP request refused: the method is not valid");

    HttpHeaders headers = request.headers;
    for (const auto& [name, value] : headers.entries()) {
        if (!isToken(name) || !isSafeHeaderValue(value))
            return Error::invalidArgument("HTTP request refused: a header name or value is not valid");
    }
    bool hasBody = request.body.present();
    if (hasBody) {
        transfer->requestBody = request.body.payload();
        if (!headers.has("Content-Type"))
            headers.set("Content-Type", "application/json");
    }
    if (!headers.has("User-Agent"))
        headers.set("User-Agent", userAgent());

    for (const auto& [name, value] : headers.entries()) {
        // "Name;" is how curl is told to send a field with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer->headerList = curl_slist_append(transfer->headerList, line.c_str());
    }
    // Without a body curl would still add a form content type to a bodiless
    // POST, and it waits for 100 Continue before large bodies; neither helps.
    if (!headers.has("Content-Type"))
        transfer->headerList = curl_slist_append(transfer->headerList, "Content-Type:");
    transfer->headerList = curl_slist_append(transfer->headerList, "Expect:");

    curl_easy_setopt(easy, CURLOPT_CURLU, transfer->url.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    if (scoped.loopback) // a proxy from the environment must not see loopback traffic
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    if (request.timeoutMs > 0) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.timeoutMs);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.timeoutMs);
    }

    bool sendsBody = hasBody || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (sendsBody) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->requestBody.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->requestBody.data());
        }
    }
    return transfer;
}

} // namespace client_detail

using namespace client_detail;

// The transfer thread: one curl multi handle driving every transfer of the
// client. Requests arrive through a short queue (the only state shared with
// the core thread, hence the mutex) and the poll is woken for each.
class HttpClient::Engine {
public:
    Engine()
        : m_multi(curl_multi_init())
    {
        m_thread = std::thread([this] { run(); });
    }

    ~Engine()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        curl_multi_wakeup(m_multi);
        m_thread.join();
        // Transfers that arrived after the thread stopped still get an answer.
        for (auto& transfer : m_incoming)
            transfer->abandon("the HTTP client has stopped");
        m_incoming.clear();
        curl_multi_cleanup(m_multi);
    }

    // Hands the transfer to the transfer thread; the awaiting coroutine
    // resumes on its own executor when the transfer ends. A plain function
    // with a named initiation rather than a lambda in the co_await: GCC 12
    // mishandles move-only captures of temporaries inside co_await expressions.
    Task<TransferOutcome> start(std::unique_ptr<Transfer> transfer)
    {
        return asio::async_initiate<decltype(asio::use_awaitable), void(TransferOutcome)>(
            Initiation {this, std::move(transfer)}, asio::use_awaitable);
    }

private:
    struct Initiation {
        Engine* engine;
        std::unique_ptr<Transfer> transfer;

        template <typename Handler>
        void operator()(Handler handler)
        {
            transfer->completion = std::make_unique<HandlerCompletion<Handler>>(std::move(handler));
            engine->submit(std::move(transfer));
        }
    };

    void submit(std::unique_ptr<Transfer> transfer)
    {
        {
            std::lock_guard lock(m_mutex);
            m_incoming.push_back(std::move(transfer));
        }
        curl_multi_wakeup(m_multi);
    }

    void run()
    {
        std::map<CURL*, std::unique_ptr<Transfer>> active;
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> arrived;
            bool stopping = false;
            {
                std::lock_guard lock(m_mutex);
                arrived.swap(m_incoming);
                stopping = m_stopping;
            }
            for (auto& transfer : arrived) {
                CURL* easy = transfer->easy;
                if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
                    transfer->abandon("unable to start the transfer");
                    continue;
                }
                active.emplace(easy, std::move(transfer));
            }
            if (stopping)
                break;

            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                // The message does not survive removing its handle.
                CURL* easy = message->easy_handle;
                CURLcode code = message->data.result;
                curl_multi_remove_handle(m_multi, easy);
                auto found = active.find(easy);
                if (found == active.end())
                    continue;
                auto transfer = std::move(found->second);
                active.erase(found);
                transfer->finish(code);
            }
            // Waits for socket activity, curl's own timers or a wake-up.
            curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        }
        for (auto& [easy, transfer] : active) {
            curl_multi_remove_handle(m_multi, easy);
            transfer->abandon("the HTTP client has stopped");
        }
    }

    CURLM* m_multi;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::unique_ptr<Transfer>> m_incoming;
    bool m_stopping = false;
};

HttpHeaders::HttpHeaders(std::initializer_list<Entry> entries)
    : m_entries(entries)
{
}

void HttpHeaders::set(std::string name, std::string value)
{
    remove(name);
    m_entries.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value) { m_entries.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::remove(std::string_view name)
{
    std::erase_if(m_entries, [&](const Entry& entry) { return sameName(entry.first, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const
{
    for (const auto& [key, value] : m_entries) {
        if (sameName(key, name))
            return value;
    }
    return std::nullopt;
}

Json HttpHeaders::toJson() const
{
    Json object = Json::object();
    for (const auto& [name, value] : m_entries) {
        auto key = lowerAscii(name);
        if (object.contains(key))
            object[key] = object[key].get<std::string>() + ", " + value;
        else
            object[key] = value;
    }
    return object;
}

HttpBody HttpBody::text(std::string text)
{
    HttpBody body;
    body.m_kind = Kind::Text;
    body.m_data = std::move(text);
    return body;
}

HttpBody HttpBody::bytes(std::vector<std::uint8_t> bytes)
{
    return HttpBody::bytes(std::string(bytes.begin(), bytes.end()));
}

HttpBody HttpBody::bytes(std::string bytes)
{
    HttpBody body;
    body.m_kind = Kind::Bytes;
    body.m_data = std::move(bytes);
    return body;
}

HttpBody HttpBody::json(Json value)
{
    HttpBody body;
    body.m_kind = Kind::Json;
    body.m_json = std::move(value);
    return body;
}

std::string HttpBody::payload() const
{
    switch (m_kind) {
    case Kind::None:
        return {};
    case Kind::Json:
        return dumpJson(m_json);
    case Kind::Text:
    case Kind::Bytes:
        break;
    }
    return m_data;
}

std::string percentEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[u >> 4];
            encoded += kHex[u & 0x0F];
        }
    }
    return encoded;
}

std::string encodeQuery(const QueryParams& query)
{
    std::string encoded;
    for (const auto& [key, value] : query) {
        if (!encoded.empty())
            encoded += '&';
        encoded += percentEncode(key);
        encoded += '=';
        encoded += percentEncode(value);
    }
    return encoded;
}

int HttpResult::status() const
{
    if (ok())
        return value().status;
    return m_refused ? m_refused->status : 0;
}

Result<Json> HttpResult::json() const
{
    if (!ok())
        return error();
    return value().body;
}

Result<HttpTarget> checkHttpScope(const std::string& url, std::string_view platformDomain)
{
    return HALVERN_TRY(parseScopedUrl(url, platformDomain)).target;
}

HttpClient::HttpClient()
    : HttpClient(std::string(app::kPlatformDomain))
{
}

HttpClient::HttpClient(std::string platformDomain)
    : m_platformDomain(lowerAscii(std::move(platformDomain)))
{
    ensureCurlInitialised();
    m_engine = std::make_unique<Engine>();
    httpLogger().info("HTTP requests go through the native client", Json {{"platformDomain", m_platformDomain}});
}

HttpClient::~HttpClient() = default;

Task<HttpResult> HttpClient::send(HttpRequest request)
{
    std::string method = request.method;
    auto scoped = parseScopedUrl(request.url, m_platformDomain);
    // Only the method, host and path are logged: the query, the headers and
    // the body may carry tokens.
    auto warn = [&](const HttpTarget& target, const std::string& error) {
        httpLogger().warn("native HTTP request failed",
            Json {{"method", method}, {"host", target.host}, {"path", target.path}, {"error", error}});
    };
    if (!scoped) {
        warn(loggableTarget(request.url), scoped.error().message);
        co_return scoped.error();
    }
    HttpTarget target = scoped->target;
    auto prepared = prepareTransfer(request, std::move(*scoped));
    if (!prepared) {
        warn(target, prepared.error().message);
        co_return prepared.error();
    }

    std::unique_ptr<Transfer> transfer = std::move(prepared.value());
    transfer->maxBody = request.maxResponseBytes;
    if (request.onProgress) {
        // The transfer thread reports; the caller hears it on its own executor.
        auto executor = co_await asio::this_coro::executor;
        transfer->progress = [executor, report = request.onProgress](std::uint64_t received,
                                 std::optional<std::uint64_t> expected) {
            asio::post(executor, [report, received, expected] { report(received, expected); });
        };
    }
    TransferOutcome outcome = co_await m_engine->start(std::move(transfer));

    if (outcome.code != CURLE_OK) {
        warn(target, outcome.error);
        co_return Error::failed(outcome.error);
    }

    HttpResponse response;
    response.status = outcome.status;
    response.headers = std::move(outcome.headers);
    auto body = request.rawBody ? Result<Json>(Json(nullptr)) : parseBodyText(outcome.body);
    if (!body) {
        warn(target, body.error().message);
        co_return Error::invalidArgument(fmt::format("The answer from {} was refused: {}", target.host, body.error().message));
    }
    response.body = std::move(*body);
    response.bodyText = std::move(outcome.body);
    bool accepted = request.acceptStatus ? request.acceptStatus(response.status)
                                         : response.status >= 200 && response.status <= 299;
    if (!accepted) {
        auto error = Error::failed(fmt::format("Request failed with status code {}", response.status));
        co_return HttpResult(std::move(error), std::move(response));
    }
    co_return HttpResult(std::move(response));
}

} // namespace halvern::http
