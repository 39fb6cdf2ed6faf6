#pragma once

#include "base/Error.h"
#include "base/Task.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::httpserver {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// What a gate sees: the request line and the headers, with the body not yet
// read (always empty).
using RequestHead = http::request<http::string_body>;

// What one server lets a client take.
struct Limits {
    // Open connections at once. When all are taken, a new connection pushes
    // out one that is not being served: a kept-alive connection waiting for
    // its next request first, else the one that has waited longest for its
    // request to arrive. Only when every connection is being answered is the
    // new one answered 503 and closed.
    std::size_t maxConnections = 128;
    // Request line and headers together; more is answered 431. Browsers
    // send every cookie set for 127.0.0.1 by any local server, so this is
    // roomier than the 8 KiB many servers allow.
    std::uint32_t maxHeaderBytes = 16 * 1024;
    // From connecting (or from the first byte of a kept-alive connection's
    // next request) to the end of the headers. A client that trickles its
    // headers, or connects and sends nothing, is cut off after this.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(5);
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(15);
    // To receive a request's body, and again to send its answer (each part
    // of a streamed answer). A client that takes longer is cut off.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);
};

// The gate's decision on a request's headers.
struct Admission {
    // Answered at once; the body, if one was announced, is never read.
    std::optional<Response> refusal;
    // The largest body this request may carry; a larger one is answered 413.
    std::size_t maxBodyBytes = 0;

    static Admission admit(std::size_t maxBodyBytes) { return Admission {std::nullopt, maxBodyBytes}; }
    static Admission refuse(Response response) { return Admission {std::move(response), 0}; }
};

// The connection a request came on, for a handler that answers with a
// stream of its own (server-sent events) rather than one response. The
// connection outlives the handler's coroutine.
class Connection {
public:
    explicit Connection(boost::beast::tcp_stream& stream) : m_stream(&stream) {}
    boost::beast::tcp_stream& stream() const { return *m_stream; }

private:
    boost::beast::tcp_stream* m_stream;
};

// What a server serves: a gate that decides on the headers alone, and the
// handler of the admitted, fully read requests. Both run on the loop's thread.
class HttpService {
public:
    virtual ~HttpService() = default;

    virtual Admission admit(const RequestHead& head) = 0;
    // The answer to an admitted request, or nothing when the handler has
    // answered on the connection itself, which then closes.
    virtual Task<std::optional<Response>> handle(Request request, Connection connection) = 0;
    // The answer the server gives on its own (400, 413, 431, 500, 503), in
    // the service's format. Plain text unless a service says otherwise.
    virtual Response failure(http::status status, std::string message, unsigned version);
};

// A text/plain answer that is never cached.
Response plainText(http::status status, std::string_view text, unsigned version);

// Sends a file as the answer on the connection, a piece at a time: memory
// stays bounded whatever the file's size, and each piece must go out within
// the time (a client that stops reading is cut off). `head` gives the status
// and headers; its body is ignored and Content-Length is the file's size.
// Ends with false when the file cannot be opened (nothing was sent: the
// caller answers instead) and throws boost::system::system_error when the
// client goes away; a handler that used it answers nothing more (the
// connection then closes).
Task<bool> sendFile(Connection connection, Response head, const std::string& path,
    std::chrono::milliseconds pieceTimeout = std::chrono::seconds(15));

// How accepting slows down while it fails (mostly when the process is out of
// file descriptors, which fails every attempt until a connection closes): a
// pause of 50 ms that doubles up to 1 s, and none again after a success.
class AcceptBackoff {
public:
    static constexpr std::chrono::milliseconds kFirstPause {50};
    static constexpr std::chrono::milliseconds kLongestPause {1000};

    // Counts a failure; the pause before the next attempt.
    std::chrono::milliseconds failed();
    // Ends a burst of failures; how many it had (0 when there was none).
    std::size_t succeeded();
    std::size_t failures() const { return m_failures; }

private:
    std::size_t m_failures = 0;
    std::chrono::milliseconds m_pause {0};
};

// One HTTP/1.1 server on the loop: accepts up to the connection limit, reads
// each request's headers first and lets the service's gate refuse it before
// the body is read, bounds the body by the gate's figure, keeps connections
// alive, times out slow clients, and answers broken requests with a status
// rather than a bare close. Log lines go to the host log under `logTarget`.
class HttpServer {
public:
    HttpServer(boost::asio::io_context& context, std::shared_ptr<HttpService> service, Limits limits,
        std::string logTarget);
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds address:port (port 0 picks a free one) and starts accepting.
    // Call before the loop runs or from its thread.
    Result<unsigned short> listen(const boost::asio::ip::address& address, unsigned short port);
    // Stops accepting; open connections finish their current request.
    void close();
    unsigned short port() const { return m_port; }
    // Connections open right now (any thread may ask).
    std::size_t openConnections() const;
    // Connections pushed out for a newer one since the server started.
    std::size_t evictedConnections() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    unsigned short m_port = 0;
};

} // namespace halvern::httpserver
