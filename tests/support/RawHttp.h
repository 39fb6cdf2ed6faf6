#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::test {

// An answer as it came over the wire.
struct RawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// A client socket to 127.0.0.1 that sends exactly the bytes a test gives it,
// for requests no well-behaved client would send: headers without their
// announced body, oversized header blocks, connections left idle.
class RawConnection {
public:
    explicit RawConnection(unsigned short port);
    ~RawConnection();

    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Sends the bytes; false when the server has already closed or reset.
    bool send(std::string_view bytes);
    // Reads one answer (status line, headers, Content-Length body); nothing
    // when the connection closes or the time runs out first.
    std::optional<RawAnswer> read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the server closes the connection within the time (after any
    // answer already read).
    bool closedWithin(std::chrono::milliseconds timeout);
    void close();

private:
    int m_fd = -1;
    std::string m_pending; // bytes read beyond the last answer
};

// "METHOD target HTTP/1.1" with the given header lines (each without its
// line end) and body, as one block of bytes.
std::string rawRequest(std::string_view method, std::string_view target,
    std::initializer_list<std::string_view> headerLines, std::string_view body = {});

// "[[[…]]]" nested the given number of levels.
std::string nestedArrays(std::size_t depth);

} // namespace halvern::test
