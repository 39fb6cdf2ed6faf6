/*
 * Serves plain HTTP for tests on a loopback port, from a single thread running a Boost.Asio
 * io_context. An accept coroutine spawns one serving coroutine per connection. Each serving
 * coroutine reads requests in turn, records them, picks the handler for the path and writes its
 * answer, unless the answer is delayed or hangs. One mutex guards the handlers, the recorded
 * requests and the connection count, which both the server thread and the test's calls touch. A
 * condition variable wakes waiters as each request arrives.
 */
#include "support/TestHttpServer.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace halvern::test {

namespace test_http_server_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

bool equalNoCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first. Characters are cast to unsigned char because tolower is undefined
    // for negative values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace test_http_server_detail

using namespace test_http_server_detail;

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    // A linear scan returns the first match, so repeated headers give the earliest value; no match
    // gives nullopt.
    for (const auto& [key, value] : headers) {
        if (equalNoCase(key, name))
            return value;
    }
    return std::nullopt;
}

TestResponse TestResponse::json(int status, const Json& body)
{
    TestResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = dumpJson(body);
    return response;
}

TestResponse TestResponse::text(int status, std::string body)
{
    TestResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

TestResponse TestResponse::hanging()
{
    TestResponse response;
    // The status and headers keep their defaults, and serve never reads them for a hanging answer.
    response.hang = true;
    return response;
}

struct TestHttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor {io};
    std::thread thread;
    unsigned short port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::string, Handler> handlers;
    Handler fallback;
    std::vector<RecordedRequest> recorded;
    std::size_t connections = 0;

    Handler handlerFor(const std::string& path)
    {
        // The handler is copied out under the lock and called without it, so a handler may itself
        // call requests() or on() without deadlocking.
        std::lock_guard lock(mutex);
        // The match is on the exact path with the query stripped. An unset fallback comes back
        // empty, which serve answers with 404.
        if (auto found = handlers.find(path); found != handlers.end())
            return found->second;
        return fallback;
    }

    asio::awaitable<void> accept()
    {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code error;
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
            // Any accept error ends this loop for good, and no further connections are accepted.
            if (error)
                co_return;
            {
                std::lock_guard lock(mutex);
                // Counted before any request is read, so a connection that sends nothing still
                // counts.
                ++connections;
            }
            asio::co_spawn(io, serve(this, std::move(socket)), asio::detached);
        }
    }

    static asio::awaitable<void> serve(Impl* self, tcp::socket socket)
    {
        beast::tcp_stream stream(std::move(socket));
        // The buffer lives across the requests of one connection, since one read can take in bytes
        // of the next request.
        beast::flat_buffer buffer;
        for (;;) {
            bhttp::request<bhttp::string_body> request;
            boost::system::error_code error;
            co_await bhttp::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, error));
            // A peer closing the connection or sending a malformed request ends this connection
            // only.
            if (error)
                co_return;

            RecordedRequest recorded;
            recorded.method = std::string(request.method_string());
            recorded.target = std::string(request.target());
            // For target /a?b=1 the path is /a and the query is b=1. Without a question mark,
            // substr(0, npos) keeps the whole target and the query stays empty.
            auto question = recorded.target.find('?');
            recorded.path = recorded.target.substr(0, question);
            if (question != std::string::npos)
                recorded.query = recorded.target.substr(question + 1);
            for (const auto& field : request)
                recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            recorded.body = request.body();
            {
                std::lock_guard lock(self->mutex);
                // The request is recorded and announced before the handler runs, so
                // waitForRequests sees it even when its answer is delayed or never comes.
                self->recorded.push_back(recorded);
            }
            self->arrived.notify_all();

            auto handler = self->handlerFor(recorded.path);
            // An empty handler means neither a route nor a fallback matched.
            TestResponse answer = handler ? handler(recorded) : TestResponse::text(404, "not found");

            asio::steady_timer timer(self->io);
            if (answer.hang) {
                // Never answers; the frame (and the connection) ends when the server stops.
                timer.expires_at(asio::steady_timer::time_point::max());
                // Only the io_context stopping ends this wait. The error is ignored, and the
                // socket closes when the frame ends.
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
                co_return;
            }
            if (answer.delay.count() > 0) {
                timer.expires_after(answer.delay);
                // The wait's error is ignored, and the answer is written after it either way.
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
            }

            bhttp::response<bhttp::string_body> response;
            // The version and keep-alive mirror the request, and prepare_payload sets the
            // Content-Length from the body.
            response.version(request.version());
            response.result(static_cast<unsigned>(answer.status));
            for (const auto& [name, value] : answer.headers)
                response.insert(name, value);
            response.body() = std::move(answer.body);
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            co_await bhttp::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
            // A failed write, or a connection not kept alive, ends with a send shutdown whose own
            // error is ignored.
            if (error || !response.keep_alive()) {
                stream.socket().shutdown(tcp::socket::shutdown_send, error);
                co_return;
            }
        }
    }
};

TestHttpServer::TestHttpServer()
    : m_impl(std::make_unique<Impl>())
{
    auto& impl = *m_impl;
    // Port 0 lets the system choose a free port, which is read back after listen.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl.acceptor.open(endpoint.protocol());
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl.acceptor.bind(endpoint);
    impl.acceptor.listen();
    impl.port = impl.acceptor.local_endpoint().port();
    // The accept coroutine is spawned before run starts, so the io_context has work and does not
    // return at once. The thread holds impl by reference, which stays valid because Impl lives
    // behind the unique_ptr.
    asio::co_spawn(impl.io, impl.accept(), asio::detached);
    impl.thread = std::thread([&impl] { impl.io.run(); });
}

TestHttpServer::~TestHttpServer()
{
    // Stopping the io_context abandons every pending coroutine, hung answers included, and the
    // join waits for the thread to leave run.
    m_impl->io.stop();
    m_impl->thread.join();
}

unsigned short TestHttpServer::port() const { return m_impl->port; }

std::string TestHttpServer::url(const std::string& pathAndQuery) const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port) + pathAndQuery;
}

void TestHttpServer::on(std::string path, Handler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->handlers[std::move(path)] = std::move(handler);
}

void TestHttpServer::onAny(Handler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->fallback = std::move(handler);
}

std::vector<RecordedRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    // Returns a copy, so the caller can read it while requests keep arriving.
    return m_impl->recorded;
}

std::size_t TestHttpServer::requestCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded.size();
}

std::size_t TestHttpServer::connectionCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    // The predicate is checked before waiting, so enough requests already recorded, or a count of
    // 0, returns true at once.
    return m_impl->arrived.wait_for(lock, timeout, [&] { return m_impl->recorded.size() >= count; });
}

} // namespace halvern::test
