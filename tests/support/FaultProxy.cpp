#include "support/FaultProxy.h"

#include "base/Json.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <random>
#include <thread>

namespace halvern::test {

namespace fault_proxy_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

enum class Fault { None, Drop, BadGateway, Unavailable, CutAfterApply, Delay };

} // namespace fault_proxy_detail

using namespace fault_proxy_detail;

struct FaultProxy::Impl : std::enable_shared_from_this<FaultProxy::Impl> {
    asio::io_context io;
    tcp::acceptor acceptor {io};
    std::thread thread;
    unsigned short port = 0;

    mutable std::mutex mutex;
    unsigned short upstream = 0;
    Faults faults;
    Counts counts;
    std::mt19937_64 random;
    std::string cutPrefix;
    int cutLeft = 0;
    int malformLeft = 0;

    // Whether the answer to this request is to be cut off by script.
    bool scriptedCut(const std::string& target)
    {
        std::lock_guard lock(mutex);
        if (cutLeft <= 0 || !target.starts_with(cutPrefix))
            return false;
        --cutLeft;
        ++counts.cut;
        return true;
    }

    // Adds an entry that is not an operation to a pull page, by script.
    void malform(const std::string& target, bhttp::response<bhttp::string_body>& response)
    {
        std::lock_guard lock(mutex);
        if (malformLeft <= 0 || !target.starts_with("/api/sync/pull") || response.result() != bhttp::status::ok)
            return;
        auto page = Json::parse(response.body(), nullptr, false);
        if (!page.is_object() || !page.contains("operations") || !page["operations"].is_array())
            return;
        --malformLeft;
        ++counts.malformedPulls;
        page["operations"].push_back(Json {{"seq", 0}, {"operation_id", "malformed-" + std::to_string(counts.malformedPulls)},
            {"entity_type", "project"}, {"entity_id", "cv-malformed"}, {"entity_version", "two"},
            {"operation_type", "REPLACE"}, {"payload", "not a record"}});
        response.body() = page.dump();
        response.prepare_payload();
    }

    Fault draw(std::chrono::milliseconds& delay)
    {
        std::lock_guard lock(mutex);
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        auto hit = [&](double p) { return p > 0 && chance(random) < p; };
        delay = faults.delayBy;
        if (hit(faults.drop))
            return ++counts.dropped, Fault::Drop;
        if (hit(faults.badGateway))
            return ++counts.badGateways, Fault::BadGateway;
        if (hit(faults.unavailable))
            return ++counts.unavailable, Fault::Unavailable;
        if (hit(faults.cutAfterApply))
            return ++counts.cut, Fault::CutAfterApply;
        if (hit(faults.delay))
            return ++counts.delayed, Fault::Delay;
        ++counts.forwarded;
        return Fault::None;
    }

    asio::awaitable<void> accept()
    {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code error;
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
            if (error)
                co_return;
            asio::co_spawn(io, serve(shared_from_this(), std::move(socket)), asio::detached);
        }
    }

    static asio::awaitable<void> answerItself(beast::tcp_stream& client, unsigned version, bhttp::status status)
    {
        bhttp::response<bhttp::string_body> response {status, version};
        response.set(bhttp::field::content_type, "text/plain");
        response.body() = std::string(bhttp::obsolete_reason(status));
        response.keep_alive(false);
        response.prepare_payload();
        boost::system::error_code error;
        co_await bhttp::async_write(client, response, asio::redirect_error(asio::use_awaitable, error));
    }

    // One request per connection: the proxy answers with Connection: close,
    // so that every request meets a fresh draw and a fresh upstream connection.
    static asio::awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket socket)
    {
        beast::tcp_stream client(std::move(socket));
        beast::flat_buffer buffer;
        bhttp::request<bhttp::string_body> request;
        boost::system::error_code error;
        co_await bhttp::async_read(client, buffer, request, asio::redirect_error(asio::use_awaitable, error));
        if (error)
            co_return;

        std::chrono::milliseconds delay {0};
        Fault fault = self->draw(delay);
        switch (fault) {
        case Fault::Drop:
            client.socket().close(error);
            co_return;
        case Fault::BadGateway:
            co_await answerItself(client, request.version(), bhttp::status::bad_gateway);
            co_return;
        case Fault::Unavailable:
            co_await answerItself(client, request.version(), bhttp::status::service_unavailable);
            co_return;
        case Fault::Delay: {
            asio::steady_timer timer(self->io, delay);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
            break;
        }
        default:
            break;
        }

        unsigned short upstreamPort;
        {
            std::lock_guard lock(self->mutex);
            upstreamPort = self->upstream;
        }
        beast::tcp_stream server(self->io);
        co_await server.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), upstreamPort),
            asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_await answerItself(client, request.version(), bhttp::status::bad_gateway);
            co_return;
        }
        request.keep_alive(false);
        co_await bhttp::async_write(server, request, asio::redirect_error(asio::use_awaitable, error));
        bhttp::response<bhttp::string_body> response;
        beast::flat_buffer upstreamBuffer;
        if (!error)
            co_await bhttp::async_read(server, upstreamBuffer, response, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_await answerItself(client, request.version(), bhttp::status::bad_gateway);
            co_return;
        }
        std::string target(request.target());
        if (fault == Fault::CutAfterApply || self->scriptedCut(target)) {
            // The server has acted and answered; the client hears nothing.
            client.socket().close(error);
            co_return;
        }
        self->malform(target, response);
        response.keep_alive(false);
        co_await bhttp::async_write(client, response, asio::redirect_error(asio::use_awaitable, error));
        client.socket().shutdown(tcp::socket::shutdown_send, error);
    }
};

FaultProxy::FaultProxy(unsigned short upstreamPort, std::uint64_t seed)
    : m_impl(std::make_shared<Impl>())
{
    auto& impl = *m_impl;
    impl.upstream = upstreamPort;
    impl.random.seed(seed);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl.acceptor.open(endpoint.protocol());
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl.acceptor.bind(endpoint);
    impl.acceptor.listen();
    impl.port = impl.acceptor.local_endpoint().port();
    asio::co_spawn(impl.io, m_impl->accept(), asio::detached);
    impl.thread = std::thread([&impl] { impl.io.run(); });
}

FaultProxy::~FaultProxy()
{
    m_impl->io.stop();
    m_impl->thread.join();
}

unsigned short FaultProxy::port() const { return m_impl->port; }

std::string FaultProxy::url() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

void FaultProxy::setFaults(Faults faults)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults = faults;
}

void FaultProxy::setUpstream(unsigned short port)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->upstream = port;
}

void FaultProxy::cutNextAnswers(std::string pathPrefix, int count)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->cutPrefix = std::move(pathPrefix);
    m_impl->cutLeft = count;
}

void FaultProxy::malformNextPulls(int count)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->malformLeft = count;
}

FaultProxy::Counts FaultProxy::counts() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->counts;
}

} // namespace halvern::test
