#include "support/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace halvern::test {

namespace raw_http_detail {

using Clock = std::chrono::steady_clock;

// Reads what is available within the deadline; 0 on close, -1 on time-out or error.
ssize_t readSome(int fd, std::string& into, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return -1;
        pollfd waiting {fd, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        char chunk[16384];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return 0; // reset counts as closed
        into.append(chunk, static_cast<std::size_t>(got));
        return got;
    }
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace raw_http_detail

namespace rhd = raw_http_detail;

RawConnection::RawConnection(unsigned short port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        throw std::runtime_error("connect failed");
    }
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool RawConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<RawAnswer> RawConnection::read(std::chrono::milliseconds timeout)
{
    auto deadline = rhd::Clock::now() + timeout;
    std::size_t headEnd;
    while ((headEnd = m_pending.find("\r\n\r\n")) == std::string::npos) {
        if (rhd::readSome(m_fd, m_pending, deadline) <= 0)
            return std::nullopt;
    }
    RawAnswer answer;
    std::string head = m_pending.substr(0, headEnd);
    m_pending.erase(0, headEnd + 4);
    auto lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    auto space = statusLine.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    answer.status = std::stoi(statusLine.substr(space + 1, 3));
    std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        auto next = head.find("\r\n", position);
        std::string line = head.substr(position, next == std::string::npos ? std::string::npos : next - position);
        position = next == std::string::npos ? head.size() : next + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        answer.headers[rhd::lower(line.substr(0, colon))] = value;
    }
    std::size_t length = answer.headers.contains("content-length") ? std::stoul(answer.headers["content-length"]) : 0;
    while (m_pending.size() < length) {
        if (rhd::readSome(m_fd, m_pending, deadline) <= 0)
            return std::nullopt;
    }
    answer.body = m_pending.substr(0, length);
    m_pending.erase(0, length);
    return answer;
}

bool RawConnection::closedWithin(std::chrono::milliseconds timeout)
{
    auto deadline = rhd::Clock::now() + timeout;
    std::string ignored;
    for (;;) {
        auto got = rhd::readSome(m_fd, ignored, deadline);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
    }
}

std::string rawRequest(std::string_view method, std::string_view target,
    std::initializer_list<std::string_view> headerLines, std::string_view body)
{
    std::string text;
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    for (auto line : headerLines)
        text.append(line).append("\r\n");
    text.append("\r\n").append(body);
    return text;
}

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace halvern::test
