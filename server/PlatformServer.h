#pragma once

#include "base/Clock.h"
#include "base/Error.h"
#include "base/EventLoop.h"
#include "httpserver/HttpServer.h"
#include "server/PlatformConfig.h"
#include "server/identity/IdentityStore.h"
#include "server/sync/SyncStore.h"
#include "server/telemetry/TelemetryStore.h"

#include <filesystem>
#include <memory>
#include <string>

namespace halvern::server {

// The reference platform server: the maker's cloud services over HTTP, so
// that the desktop client's every path runs for real on this machine. It
// serves the identity API (sign-in, sign-up, token refresh and rotation,
// tenant switch, memberships, invitations, device registration) and the
// sync API under /api/ (push, pull, acknowledgements, conflicts, devices,
// grants, numbering; see sync/SyncApi.h). Requests and answers are JSON;
// failures answer {"error": text}. Bearer calls carry an access token this
// server signed, checked on every call before its body is read. The time
// (token expiry, replay window, stamps) comes from the clock.
//
// Everything runs on the loop's thread: the store is used there only, and
// password hashing is handed to the loop's worker pool.
class PlatformServer {
public:
    // Many devices keep connections to the platform: room for a thousand
    // at once (a slow or idle client still loses its place to a new one).
    static httpserver::Limits defaultLimits();

    PlatformServer(EventLoop& loop, IdentityStore& store, SyncStore& sync, const Clock& clock, PlatformConfig config,
        httpserver::Limits limits = defaultLimits());
    ~PlatformServer();

    PlatformServer(const PlatformServer&) = delete;
    PlatformServer& operator=(const PlatformServer&) = delete;

    // Binds host:port (port 0 picks a free one) and starts accepting on the
    // loop. Call before the loop runs or from its thread.
    Result<unsigned short> listen(std::string host, unsigned short port);
    // Stops accepting new connections. Call from the loop's thread.
    void close();
    unsigned short port() const { return m_port; }
    // Where the anonymous usage statistics (/api/telemetry/...) are kept;
    // without a store they are refused with 503. Call before listen().
    void setTelemetryStore(TelemetryStore* store);
    // http://HOST:PORT, the base URL clients are pointed at.
    std::string url() const;
    // Serves the desktop update endpoint (/desktop/...) from a folder of
    // signed packages (server/releases/ReleaseFolder.h).
    void serveReleases(std::filesystem::path folder);

    struct Routes;
    struct Service;

private:
    std::shared_ptr<Routes> m_routes;
    std::shared_ptr<Service> m_service;
    httpserver::HttpServer m_server;
    std::string m_host;
    unsigned short m_port = 0;
};

} // namespace halvern::server
