#include "server/BrowserServer.h"

#include "HostConfig.h"
#include "logging/HostLog.h"
#include "resources/EmbeddedResources.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <deque>
#include <fmt/format.h>
#include <stdexcept>
#include <sys/random.h>

namespace halvern::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kEventPingInterval = std::chrono::seconds(15);
constexpr std::string_view kTokenHeader = "X-Halvern-Token";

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

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response plain(const Request& request, http::status status, std::string_view text)
{
    Response response {status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.body() = std::string(text);
    response.prepare_payload();
    return response;
}

// Events received from the bus (on any thread) wait here until the stream's
// writer coroutine sends them. The timer serves as the writer's wake-up call.
struct EventQueue {
    explicit EventQueue(asio::any_io_executor executor) : wake(executor) {}
    std::deque<std::string> items;
    asio::steady_timer wake;
};

} // namespace

BrowserServer::BrowserServer(app::Application& application, std::string token)
    : m_application(application)
    , m_token(std::move(token))
    , m_acceptor(application.loop().context())
{
}

BrowserServer::~BrowserServer() = default;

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
    boost::system::error_code error;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    m_acceptor.open(endpoint.protocol(), error);
    if (!error)
        m_acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        m_acceptor.bind(endpoint, error);
    if (!error)
        m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        return Error::failed(fmt::format("unable to listen on 127.0.0.1:{}: {}", port, error.message()));
    m_port = m_acceptor.local_endpoint().port();
    asio::co_spawn(m_acceptor.get_executor(), accept(), asio::detached);
    return m_port;
}

struct BrowserServer::Session {
    app::Application& application;
    std::string token;
    unsigned short port;

    bool hostAllowed(const Request& request) const
    {
        auto host = request[http::field::host];
        return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
    }

    // Browsers send Origin on cross-origin requests and on every POST; any
    // origin but this server's own is another web page trying its luck.
    bool originAllowed(const Request& request) const
    {
        auto origin = request.find(http::field::origin);
        if (origin == request.end())
            return true;
        auto value = origin->value();
        return value == fmt::format("http://127.0.0.1:{}", port) || value == fmt::format("http://localhost:{}", port);
    }

    bool authorised(const Request& request) const
    {
        auto given = request.find(kTokenHeader);
        return given != request.end() && sameSecret(given->value(), token);
    }

    Response serveAsset(const Request& request) const
    {
        auto resource = resources::serve(request.target(), [](std::string_view missing, std::string_view next) {
            logging::logDebug("host", fmt::format("asset {} not found, trying {}", missing, next));
        });
        Response response {resource.path.empty() ? http::status::not_found : http::status::ok, request.version()};
        response.set(http::field::content_type, resource.contentType);
        response.set("Content-Security-Policy", kContentSecurityPolicy);
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        response.set(http::field::cache_control, "no-cache");
        response.keep_alive(request.keep_alive());
        if (request.method() != http::verb::head)
            response.body() = std::move(resource.body);
        response.prepare_payload();
        if (request.method() == http::verb::head)
            response.content_length(resource.body.size());
        return response;
    }

    Task<Response> invoke(const Request& request) const
    {
        Json body = Json::parse(request.body(), nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("name") || !body["name"].is_string())
            co_return plain(request, http::status::bad_request, "expected a JSON object {\"name\": text, \"args\": object}");
        Json args = body.contains("args") ? body["args"] : Json::object();
        auto result = co_await application.call(body["name"].get<std::string>(), std::move(args),
            application.uiCapability());
        Response response {http::status::ok, request.version()};
        response.set(http::field::content_type, "application/json");
        response.set(http::field::cache_control, "no-store");
        response.keep_alive(request.keep_alive());
        response.body() = commands::toEnvelopeText(result);
        response.prepare_payload();
        co_return response;
    }

    Task<void> streamEvents(beast::tcp_stream& stream, const Request& request) const
    {
        auto executor = co_await asio::this_coro::executor;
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
        struct Unsubscribe {
            EventBus& bus;
            std::uint64_t id;
            ~Unsubscribe() { bus.unsubscribe(id); }
        } unsubscribe {application.events(), subscription};

        stream.expires_never();
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                           "Connection: keep-alive\r\nX-Content-Type-Options: nosniff\r\n\r\n: connected\n\n";
        co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
        for (;;) {
            if (queue->items.empty()) {
                queue->wake.expires_after(kEventPingInterval);
                boost::system::error_code error;
                try {
                    co_await queue->wake.async_wait(asio::use_awaitable);
                } catch (const boost::system::system_error& waitError) {
                    error = waitError.code();
                }
                // Timer ran out with nothing to send: a comment keeps proxies and the page's reader alive.
                if (!error)
                    queue->items.push_back(": ping\n\n");
                continue;
            }
            std::string next = std::move(queue->items.front());
            queue->items.pop_front();
            co_await asio::async_write(stream, asio::buffer(next), asio::use_awaitable);
        }
    }

    Task<void> run(tcp::socket socket) const
    {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        try {
            for (;;) {
                http::request_parser<http::string_body> parser;
                parser.body_limit(kMaxBodyBytes);
                stream.expires_after(kIdleTimeout);
                co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
                Request request = parser.release();

                Response response;
                std::string_view target = request.target();
                bool api = target.starts_with("/api/");
                if (!hostAllowed(request) || !originAllowed(request)) {
                    response = plain(request, http::status::forbidden, "Forbidden");
                } else if (api && !authorised(request)) {
                    response = plain(request, http::status::unauthorized, "Not authorised");
                } else if (target == "/api/events" && request.method() == http::verb::get) {
                    co_await streamEvents(stream, request);
                    co_return;
                } else if (target == "/api/invoke" && request.method() == http::verb::post) {
                    response = co_await invoke(request);
                } else if (api) {
                    response = plain(request, http::status::not_found, "Not found");
                } else if (request.method() == http::verb::get || request.method() == http::verb::head) {
                    response = serveAsset(request);
                } else {
                    response = plain(request, http::status::method_not_allowed, "Method not allowed");
                }
                bool keepAlive = response.keep_alive();
                co_await http::async_write(stream, response, asio::use_awaitable);
                if (!keepAlive)
                    break;
            }
        } catch (const boost::system::system_error&) {
            // The peer went away or timed out; nothing to report.
        }
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
};

namespace {
Task<void> runSession(std::shared_ptr<BrowserServer::Session> session, tcp::socket socket)
{
    co_await session->run(std::move(socket));
}
} // namespace

Task<void> BrowserServer::accept()
{
    auto session = std::make_shared<Session>(Session {m_application, m_token, m_port});
    for (;;) {
        tcp::socket socket(m_acceptor.get_executor());
        try {
            co_await m_acceptor.async_accept(socket, asio::use_awaitable);
        } catch (const boost::system::system_error& error) {
            if (error.code() == asio::error::operation_aborted)
                co_return;
            logging::logWarn("host", fmt::format("browser mode accept failed: {}", error.code().message()));
            continue;
        }
        asio::co_spawn(m_acceptor.get_executor(), runSession(session, std::move(socket)), asio::detached);
    }
}

} // namespace halvern::host
