#pragma once

#include "app/Application.h"
#include "base/Error.h"
#include "httpserver/HttpServer.h"

#include <memory>
#include <string>

namespace halvern::host {

// Browser mode: the embedded UI and the command registry over HTTP on the
// loopback address only. Every call and the event stream need the secret
// of this launch, and Host and Origin must name this server, so neither
// other local processes nor web pages in the user's browser get in. All of
// that is decided on the headers: a refused request's body is never read.
class BrowserServer {
public:
    // The largest call the page may send (its JSON is bounded again inside).
    static constexpr std::size_t kMaxInvokeBytes = 1024 * 1024;

    BrowserServer(app::Application& application, std::string token, httpserver::Limits limits = {});
    ~BrowserServer();

    // Binds 127.0.0.1:port (0 picks a free port) and starts accepting on the
    // core's event loop. Call from the core thread or before the loop runs.
    Result<unsigned short> listen(unsigned short port);
    unsigned short port() const { return m_port; }
    // The address to open: http://127.0.0.1:PORT/?token=SECRET
    std::string url() const;

    // A fresh random secret for one launch, as 64 hex digits.
    static std::string randomToken();

    struct Service;

private:
    std::shared_ptr<Service> m_service;
    httpserver::HttpServer m_server;
    std::string m_token;
    unsigned short m_port = 0;
};

} // namespace halvern::host
