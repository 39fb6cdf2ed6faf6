#include "httpserver/HttpServer.h"

#include "logging/HostLog.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include <limits>
#include <list>

namespace halvern::httpserver {

namespace http_server_detail {
class Tracker;
}

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct HttpServer::State {
    State(asio::io_context& context, std::shared_ptr<HttpService> service, Limits limits, std::string logTarget)
        : service(std::move(service))
        , limits(limits)
        , logTarget(std::move(logTarget))
        , acceptor(context)
    {
    }

    std::shared_ptr<HttpService> service;
    Limits limits;
    std::string logTarget;
    tcp::acceptor acceptor;
    std::atomic<std::size_t> open = 0;
    std::atomic<std::size_t> evicted = 0;
    // Whether the refusals of the current run at the limit have been logged.
    bool refusalLogged = false;

    // The rest is used on the loop's thread only.
    // Connections pushed out whose coroutines have not ended yet: their
    // slots are as good as free.
    std::size_t evicting = 0;
    // Connections that are not being served, oldest first: kept-alive ones
    // with nothing of their next request yet, and ones whose request is on
    // its way (headers or body). A newer connection may push them out.
    std::list<http_server_detail::Tracker*> idle;
    std::list<http_server_detail::Tracker*> waiting;
};

namespace http_server_detail {

// Once a request has been refused or broken off, whatever the client still
// sends is read into a small buffer and dropped for a moment before closing:
// closing a socket with unread input resets the connection, and a client
// still sending its body would lose the answer it was sent. Bounded in time
// and bytes; nothing of it is kept.
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);

std::string byteCount(std::uint64_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return fmt::format("{} MiB", bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return fmt::format("{} KiB", bytes / 1024);
    return fmt::format("{} bytes", bytes);
}

std::string bodyTooLarge(std::size_t limit)
{
    if (limit == 0)
        return "This request takes no body";
    return fmt::format("The request body is larger than {}", byteCount(limit));
}

// Errors of the HTTP parser itself: what the client sent is not HTTP as
// this server reads it. Network errors and time-outs are not among them.
bool malformedRequest(const boost::system::error_code& error)
{
    static const auto& category = http::make_error_code(http::error::bad_target).category();
    return error.category() == category && error != http::error::end_of_stream
        && error != http::error::partial_message && error != http::error::need_more;
}

// Holds one of the server's connection slots for as long as the connection
// is open, and says whether the connection may be pushed out for a newer one.
class Tracker {
public:
    Tracker(std::shared_ptr<HttpServer::State> state, beast::tcp_stream& stream)
        : m_state(std::move(state))
        , m_stream(stream)
    {
    }
    ~Tracker()
    {
        leave();
        if (m_evicted)
            --m_state->evicting;
        if (--m_state->open < m_state->limits.maxConnections)
            m_state->refusalLogged = false;
    }
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // Kept alive, waiting for the next request.
    void idle() { join(m_state->idle); }
    // Its request is on its way; it keeps its place from the first byte.
    void waiting() { join(m_state->waiting); }
    // Being answered: never pushed out.
    void busy() { leave(); }
    bool evicted() const { return m_evicted; }

    // Closes the connection for a newer one; its coroutine ends at its next step.
    void evict()
    {
        leave();
        m_evicted = true;
        ++m_state->evicting;
        ++m_state->evicted;
        boost::system::error_code ignored;
        m_stream.socket().close(ignored);
    }

private:
    void join(std::list<Tracker*>& list)
    {
        if (m_list == &list)
            return;
        leave();
        m_list = &list;
        m_at = list.insert(list.end(), this);
    }
    void leave()
    {
        if (m_list) {
            m_list->erase(m_at);
            m_list = nullptr;
        }
    }

    std::shared_ptr<HttpServer::State> m_state;
    beast::tcp_stream& m_stream;
    std::list<Tracker*>* m_list = nullptr;
    std::list<Tracker*>::iterator m_at;
    bool m_evicted = false;
};

// Makes room for a new connection: pushes out an idle kept-alive
// connection, else the one that has waited longest for its request.
bool evictOne(HttpServer::State& state)
{
    auto& from = !state.idle.empty() ? state.idle : state.waiting;
    if (from.empty())
        return false;
    from.front()->evict();
    return true;
}

Task<void> lingeringClose(beast::tcp_stream& stream)
{
    boost::system::error_code error;
    stream.socket().shutdown(tcp::socket::shutdown_send, error);
    if (!error) {
        char sink[16384];
        std::size_t dropped = 0;
        stream.expires_after(kLingerTime);
        while (dropped < kLingerBytes) {
            auto read = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
            if (error)
                break;
            dropped += read;
        }
    }
    stream.socket().close(error);
}

// One connection: requests one after the other until the client closes, a
// request asks to close, the client goes quiet, or something is refused.
Task<void> serveConnection(std::shared_ptr<HttpServer::State> state, tcp::socket socket)
{
    HttpService& service = *state->service;
    const Limits& limits = state->limits;
    beast::tcp_stream stream(std::move(socket));
    Tracker tracker(state, stream);
    beast::flat_buffer buffer;
    bool linger = false;
    bool answeredOne = false;

    for (;;) {
        boost::system::error_code error;
        if (answeredOne && buffer.size() == 0) {
            // Kept alive: the next request may be long in coming, but once
            // it starts its headers get the same time as a new connection's.
            tracker.idle();
            stream.expires_after(limits.idleTimeout);
            auto read = co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, error));
            if (error)
                break;
            buffer.commit(read);
        }
        answeredOne = true;
        tracker.waiting();

        http::request_parser<http::string_body> parser;
        parser.header_limit(limits.maxHeaderBytes);
        // No limit while the headers are read, or the parser would refuse a
        // large Content-Length before the gate has seen who is asking; the
        // gate's limit is applied before the first body byte. (The largest
        // number rather than none: this Beast compares a length with an
        // empty limit as exceeding it.)
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());

        stream.expires_after(limits.headerTimeout);
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));

        std::optional<Response> answer;
        bool keepAlive = false;
        if (error == http::error::header_limit) {
            answer = service.failure(http::status::request_header_fields_too_large,
                fmt::format("The request headers are larger than {}", byteCount(limits.maxHeaderBytes)), 11);
        } else if (malformedRequest(error)) {
            answer = service.failure(http::status::bad_request, "The request is not valid HTTP", 11);
        } else if (error) {
            break; // closed, reset or timed out: nobody is waiting for an answer
        } else {
            const auto& head = parser.get();
            unsigned version = head.version();
            Admission admission = service.admit(head);
            keepAlive = head.keep_alive();
            if (admission.refusal) {
                answer = std::move(admission.refusal);
            } else if (auto length = parser.content_length(); length && *length > admission.maxBodyBytes) {
                answer = service.failure(http::status::payload_too_large, bodyTooLarge(admission.maxBodyBytes), version);
            } else {
                parser.body_limit(admission.maxBodyBytes);
                stream.expires_after(limits.requestTimeout);
                if (!parser.is_done())
                    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
                if (error == http::error::body_limit) {
                    answer = service.failure(http::status::payload_too_large, bodyTooLarge(admission.maxBodyBytes),
                        version);
                } else if (malformedRequest(error)) {
                    answer = service.failure(http::status::bad_request, "The request is not valid HTTP", version);
                } else if (error) {
                    break;
                } else {
                    // The handler takes as long as its work does; only the
                    // network is timed.
                    tracker.busy();
                    stream.expires_never();
                    Request request = parser.release();
                    std::string target(request.target());
                    bool connectionLost = false;
                    try {
                        answer = co_await service.handle(std::move(request), Connection(stream));
                    } catch (const boost::system::system_error&) {
                        connectionLost = true; // a handler that streams found the client gone
                    } catch (const std::exception& failure) {
                        logging::logError(state->logTarget,
                            fmt::format("request for {} failed: {}", target.substr(0, target.find('?')), failure.what()));
                        answer = service.failure(http::status::internal_server_error, "Internal server error", version);
                    }
                    if (connectionLost || !answer)
                        break; // the handler answered on the connection itself, or could not
                }
            }
            // Whatever of the request was left unread makes the connection
            // unusable for another request.
            if (!parser.is_done()) {
                keepAlive = false;
                linger = true;
            }
        }
        // After a broken request the stream cannot be read in step any more.
        if (answer->result() == http::status::bad_request
            || answer->result() == http::status::request_header_fields_too_large
            || answer->result() == http::status::payload_too_large) {
            keepAlive = false;
            linger = true;
        }
        tracker.busy();
        answer->keep_alive(keepAlive);
        stream.expires_after(limits.requestTimeout);
        co_await http::async_write(stream, *answer, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            linger = false;
            break;
        }
        if (!keepAlive)
            break;
    }
    if (tracker.evicted()) {
        // Closed already, for a newer connection.
    } else if (linger) {
        co_await lingeringClose(stream);
    } else {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }
}

// Answers a connection above the limit at once and closes it. The answer is
// small enough for the socket's buffer, so writing never waits; if it cannot
// be written the client only misses the explanation.
void refuseBusy(HttpServer::State& state, tcp::socket socket)
{
    if (!state.refusalLogged) {
        state.refusalLogged = true;
        logging::logWarn(state.logTarget,
            fmt::format("refusing connections: {} are open, the most this server keeps", state.limits.maxConnections));
    }
    auto answer = state.service->failure(http::status::service_unavailable,
        "Too many open connections; try again shortly", 11);
    answer.keep_alive(false);
    boost::system::error_code ignored;
    socket.non_blocking(true, ignored);
    http::write(socket, answer, ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

Task<void> acceptConnections(std::shared_ptr<HttpServer::State> state)
{
    AcceptBackoff backoff;
    asio::steady_timer pause(state->acceptor.get_executor());
    for (;;) {
        tcp::socket socket(state->acceptor.get_executor());
        boost::system::error_code error;
        co_await state->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
        if (!state->acceptor.is_open() || error == asio::error::operation_aborted)
            co_return;
        if (error) {
            // Retrying at once would spin: the waiting connection stays in
            // the queue and fails again until something else closes. One
            // line per burst keeps the log readable.
            auto wait = backoff.failed();
            if (backoff.failures() == 1)
                logging::logWarn(state->logTarget,
                    fmt::format("accept failed: {}; retrying with pauses of up to {} ms", error.message(),
                        AcceptBackoff::kLongestPause.count()));
            pause.expires_after(wait);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        if (auto failures = backoff.succeeded(); failures > 0)
            logging::logInfo(state->logTarget, fmt::format("accepting again after {} failed attempts", failures));

        if (state->open - state->evicting >= state->limits.maxConnections && !evictOne(*state)) {
            refuseBusy(*state, std::move(socket));
            continue;
        }
        ++state->open;
        asio::co_spawn(state->acceptor.get_executor(), serveConnection(state, std::move(socket)), asio::detached);
    }
}

} // namespace http_server_detail

namespace hsd = http_server_detail;

Response plainText(http::status status, std::string_view text, unsigned version)
{
    Response response {status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::string(text);
    response.prepare_payload();
    return response;
}

Task<bool> sendFile(Connection connection, Response head, const std::string& path, std::chrono::milliseconds pieceTimeout)
{
    http::response<http::file_body> response;
    beast::error_code error;
    response.body().open(path.c_str(), beast::file_mode::scan, error);
    if (error)
        co_return false;
    response.base() = head.base();
    response.prepare_payload();
    response.keep_alive(false);
    // The body is read a buffer at a time as the client takes it.
    http::response_serializer<http::file_body> serializer(response);
    auto& stream = connection.stream();
    while (!serializer.is_done()) {
        stream.expires_after(pieceTimeout);
        co_await http::async_write_some(stream, serializer, asio::use_awaitable);
    }
    stream.expires_never();
    co_return true;
}

Response HttpService::failure(http::status status, std::string message, unsigned version)
{
    return plainText(status, message, version);
}

std::chrono::milliseconds AcceptBackoff::failed()
{
    ++m_failures;
    m_pause = m_pause.count() == 0 ? kFirstPause : std::min(m_pause * 2, kLongestPause);
    return m_pause;
}

std::size_t AcceptBackoff::succeeded()
{
    auto failures = m_failures;
    m_failures = 0;
    m_pause = std::chrono::milliseconds(0);
    return failures;
}

HttpServer::HttpServer(asio::io_context& context, std::shared_ptr<HttpService> service, Limits limits,
    std::string logTarget)
    : m_state(std::make_shared<State>(context, std::move(service), limits, std::move(logTarget)))
{
}

HttpServer::~HttpServer() { close(); }

Result<unsigned short> HttpServer::listen(const asio::ip::address& address, unsigned short port)
{
    auto& acceptor = m_state->acceptor;
    boost::system::error_code error;
    tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return Error::failed(fmt::format("unable to listen on {}:{}: {}", address.to_string(), port, error.message()));
    }
    m_port = acceptor.local_endpoint().port();
    asio::co_spawn(acceptor.get_executor(), hsd::acceptConnections(m_state), asio::detached);
    return m_port;
}

void HttpServer::close()
{
    boost::system::error_code ignored;
    m_state->acceptor.close(ignored);
}

std::size_t HttpServer::openConnections() const { return m_state->open; }

std::size_t HttpServer::evictedConnections() const { return m_state->evicted; }

} // namespace halvern::httpserver
