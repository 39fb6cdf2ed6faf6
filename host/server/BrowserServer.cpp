/*
 * Serves the embedded front end and the command bridge over loopback HTTP. admit screens each
 * request head before any body is read: Host and Origin must name this server's own port, /api/
 * paths need the token header, and only POST /api/invoke may carry a body. handle then routes to
 * the event stream, the bridge call or the assets. Until listen records the bound port in
 * Service::port, no Host header matches.
 */
#include "server/BrowserServer.h"

#include "HostConfig.h"
#include "logging/HostLog.h"
#include "resources/EmbeddedResources.h"
#include "server/BridgeDispatch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <fmt/format.h>
#include <stdexcept>
#include <sys/random.h>

namespace halvern::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using httpserver::Admission;
using httpserver::Request;
using httpserver::RequestHead;
using httpserver::Response;

namespace {

// How long an idle event stream waits before sending a ping comment.
constexpr auto kEventPingInterval = std::chrono::seconds(15);
// An event the page does not take within this time means the page is gone.
constexpr auto kEventWriteTimeout = std::chrono::seconds(15);
constexpr std::string_view kTokenHeader = "X-Halvern-Token";

// Unequal lengths return at once, so only the length affects timing. For equal lengths, the XOR of
// every byte pair is OR-ed together, and any difference leaves a bit set.
bool sameSecret(std::string_view given, std::string_view expected)
{
    // Compares in time independent of where the first difference is.
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

Response plain(const Request& request, http::status status, std::string_view text)
{
    return httpserver::plainText(status, text, request.version());
}

// Events received from the bus (on any thread) wait here until the stream's
// writer coroutine sends them. The timer serves as the writer's wake-up
// call; the watcher sets `closed` when the page's end of the socket closes.
struct EventQueue {
    // The timer runs on the stream's executor, where posted events and the watcher both cancel it.
    explicit EventQueue(asio::any_io_executor executor) : wake(executor) {}
    std::deque<std::string> items;
    asio::steady_timer wake;
    bool closed = false;
    // Stays true until watchForClose returns. streamEvents waits for that before finishing,
    // because the watcher holds a raw pointer to the connection's socket.
    bool watching = true;
};

// The page never sends anything on the event stream, so a read completes
// only when its socket closes (or breaks): that ends the stream at once
// rather than at the next write that fails.
Task<void> watchForClose(tcp::socket* socket, std::shared_ptr<EventQueue> queue)
{
    // The contents are discarded; only the error that ends the read matters.
    char ignored[512];
    boost::system::error_code error;
    while (!error)
        co_await socket->async_read_some(asio::buffer(ignored), asio::redirect_error(asio::use_awaitable, error));
    // Any error ends the loop, including the cancellation streamEvents issues. Cancelling wake
    // interrupts the writer's wait, so it sees closed at once rather than after a ping interval.
    queue->closed = true;
    queue->watching = false;
    queue->wake.cancel();
}

} // namespace

struct BrowserServer::Service final : httpserver::HttpService {
    Service(app::Application& application, std::string token)
        : application(application)
        , token(std::move(token))
    {
    }

    app::Application& application;
    std::string token;
    // Zero until BrowserServer::listen stores the bound port.
    unsigned short port = 0;

    bool hostAllowed(const RequestHead& head) const
    {
        auto host = head[http::field::host];
        return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
    }

    // Browsers send Origin on cross-origin requests and on every POST; any
    // origin but this server's own is another web page trying its luck.
    bool originAllowed(const RequestHead& head) const
    {
        auto origin = head.find(http::field::origin);
        // A request without Origin passes here; hostAllowed has already been checked for it.
        if (origin == head.end())
            return true;
        auto value = origin->value();
        return value == fmt::format("http://127.0.0.1:{}", port) || value == fmt::format("http://localhost:{}", port);
    }

    bool authorised(const RequestHead& head) const
    {
        auto given = head.find(kTokenHeader);
        // A missing header is refused outright; a present one is compared with sameSecret.
        return given != head.end() && sameSecret(given->value(), token);
    }

    Admission admit(const RequestHead& head) override
    {
        auto refuse = [&](http::status status, std::string_view text) {
            return Admission::refuse(httpserver::plainText(status, text, head.version()));
        };
        std::string_view target = head.target();
        // Host and Origin are checked before the token, so a foreign page gets 403 whatever token
        // it sends.
        if (!hostAllowed(head) || !originAllowed(head))
            return refuse(http::status::forbidden, "Forbidden");
        if (target.starts_with("/api/") && !authorised(head))
            return refuse(http::status::unauthorized, "Not authorised");
        // Only a call carries a body; assets and the event stream take none.
        if (target == "/api/invoke" && head.method() == http::verb::post)
            return Admission::admit(kMaxInvokeBytes);
        return Admission::admit(0);
    }

    Task<std::optional<Response>> handle(Request request, httpserver::Connection connection) override
    {
        std::string_view target = request.target();
        bool api = target.starts_with("/api/");
        // Checked before the generic /api/ 404. The stream writes its own raw response on the
        // connection, so handle returns no Response for it.
        if (target == "/api/events" && request.method() == http::verb::get) {
            co_await streamEvents(connection);
            co_return std::nullopt;
        }
        if (target == "/api/invoke" && request.method() == http::verb::post)
            co_return co_await invoke(std::move(request));
        if (api)
            co_return plain(request, http::status::not_found, "Not found");
        if (request.method() == http::verb::get || request.method() == http::verb::head)
            co_return serveAsset(request);
        co_return plain(request, http::status::method_not_allowed, "Method not allowed");
    }

    Response serveAsset(const Request& request) const
    {
        auto resource = resources::serve(request.target(), [](std::string_view missing, std::string_view next) {
            logging::logDebug("host", fmt::format("asset {} not found, trying {}", missing, next));
        });
        // Only the built-in not-found page has an empty path, so only it becomes 404. A fallback
        // to index.html is still 200.
        Response response {resource.path.empty() ? http::status::not_found : http::status::ok, request.version()};
        response.set(http::field::content_type, resource.contentType);
        response.set("Content-Security-Policy", kContentSecurityPolicy);
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        response.set(http::field::cache_control, "no-cache");
        // For HEAD the body is not moved out and the response body stays empty. After
        // prepare_payload, Content-Length is set to the size a GET would send.
        if (request.method() != http::verb::head)
            response.body() = std::move(resource.body);
        response.prepare_payload();
        if (request.method() == http::verb::head)
            response.content_length(resource.body.size());
        return response;
    }

    // A refused message answers 400 with the reason as text; a command that
    // ran answers 200 with its envelope, whether it succeeded or not.
    Task<Response> invoke(Request request) const
    {
        unsigned version = request.version();
        auto answer = co_await dispatchBridgeMessage(application, std::move(request.body()));
        if (answer.refusal)
            co_return httpserver::plainText(http::status::bad_request, answer.refusal->message, version);
        Response response {http::status::ok, version};
        response.set(http::field::content_type, "application/json");
        // Each call's envelope is a one-off answer, so the response must not be reused from a
        // cache.
        response.set(http::field::cache_control, "no-store");
        response.body() = std::move(answer.envelope);
        response.prepare_payload();
        co_return response;
    }

    Task<void> streamEvents(httpserver::Connection connection) const
    {
        beast::tcp_stream& stream = connection.stream();
        auto executor = co_await asio::this_coro::executor;
        // Shared so the watcher and the posted handlers can reach it; handlers hold only a
        // weak_ptr, so events arriving after the stream ends are dropped.
        auto queue = std::make_shared<EventQueue>(executor);
        auto subscription = application.events().subscribe(
            [executor, weak = std::weak_ptr<EventQueue>(queue)](std::string_view name, const Json& payload) {
                std::string message = fmt::format("event: {}\ndata: {}\n\n", name, dumpJson(payload));
                asio::post(executor, [weak, message = std::move(message)]() mutable {
                    if (auto queue = weak.lock()) {
                        queue->items.push_back(std::move(message));
                        queue->wake.cancel();
                    }
                });
            });
        // The destructor unsubscribes on every exit from this coroutine, so the bus stops
        // delivering once the stream ends.
        struct Unsubscribe {
            EventBus& bus;
            std::uint64_t id;
            ~Unsubscribe() { bus.unsubscribe(id); }
        } unsubscribe {application.events(), subscription};

        // Detached, so it runs alongside the writer loop below on the same executor.
        asio::co_spawn(executor, watchForClose(&stream.socket(), queue), asio::detached);

        boost::system::error_code error;
        // Written raw because the response never ends. The ": connected" comment line gives the
        // page something to read straight away.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                           "Connection: keep-alive\r\nX-Content-Type-Options: nosniff\r\n\r\n: connected\n\n";
        // Each write gets its own deadline, so a page that stops reading ends the stream with an
        // error.
        stream.expires_after(kEventWriteTimeout);
        co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, error));
        while (!error && !queue->closed) {
            if (queue->items.empty()) {
                // The wait ends either by cancellation, when an event arrives or the socket closes
                // (woken is set), or by expiry with no error, which queues a ping.
                queue->wake.expires_after(kEventPingInterval);
                boost::system::error_code woken;
                co_await queue->wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
                // Timer ran out with nothing to send: a comment keeps proxies and the page's reader alive.
                if (!woken && !queue->closed)
                    queue->items.push_back(": ping\n\n");
                continue;
            }
            // The message is removed before writing; on a write error the loop exits and the
            // message is not retried.
            std::string next = std::move(queue->items.front());
            queue->items.pop_front();
            stream.expires_after(kEventWriteTimeout);
            co_await asio::async_write(stream, asio::buffer(next), asio::redirect_error(asio::use_awaitable, error));
        }
        // The watcher reads from the socket the connection is about to
        // close; it has to be done with it first.
        boost::system::error_code ignored;
        // Cancelling the socket makes the watcher's pending read fail, so it sets watching to
        // false.
        stream.socket().cancel(ignored);
        // The watcher's wake.cancel cuts each wait short; the one-second expiry only bounds how
        // long a re-check can take.
        while (queue->watching) {
            queue->wake.expires_after(std::chrono::seconds(1));
            co_await queue->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }
};

// The token is copied for the Service before being moved into m_token, which relies on m_service
// being initialised before m_token.
BrowserServer::BrowserServer(app::Application& application, std::string token, httpserver::Limits limits)
    : m_service(std::make_shared<Service>(application, token))
    , m_server(application.loop().context(), m_service, limits, "host")
    , m_token(std::move(token))
{
}

BrowserServer::~BrowserServer() = default;

// Builds 32 bytes from getrandom, looping because it can return fewer bytes than asked. Hex
// encoding gives 64 characters.
std::string BrowserServer::randomToken()
{
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        auto got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0)
            throw std::runtime_error("no random source for the browser-mode secret");
        filled += static_cast<std::size_t>(got);
    }
    std::string hex;
    for (auto byte : bytes)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

std::string BrowserServer::url() const { return fmt::format("http://127.0.0.1:{}/?token={}", m_port, m_token); }

Result<unsigned short> BrowserServer::listen(unsigned short port)
{
    // Stores the port that the HTTP server reports after binding to loopback.
    m_port = HALVERN_TRY(m_server.listen(asio::ip::address_v4::loopback(), port));
    // From here on, hostAllowed and originAllowed compare against this port.
    m_service->port = m_port;
    return m_port;
}

} // namespace halvern::host
