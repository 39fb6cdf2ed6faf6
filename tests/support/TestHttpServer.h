#pragma once

#include "base/Json.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::test {

// A request as the test server received it.
struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;
    std::string query; // without the "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// What a handler answers. A delay holds the answer back; a hanging answer
// keeps the connection open without ever replying (until the server stops).
struct TestResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay {0};
    bool hang = false;

    static TestResponse json(int status, const Json& body);
    static TestResponse text(int status, std::string body);
    static TestResponse hanging();
};

// A plain-HTTP server on 127.0.0.1 with a port chosen by the system, running
// on its own thread and io_context so that the code under test (and its
// event loop) talks to it over a real socket. One handler per path (without
// the query), a fallback for the rest (404 by default); every request is
// recorded. Handlers run on the server's thread.
class TestHttpServer {
public:
    using Handler = std::function<TestResponse(const RecordedRequest&)>;

    TestHttpServer();
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:PORT" followed by the given path (and query).
    std::string url(const std::string& pathAndQuery = "/") const;

    void on(std::string path, Handler handler);
    void onAny(Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Connections accepted so far, whether or not a request followed.
    std::size_t connectionCount() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace halvern::test
