#pragma once

#include "base/Task.h"
#include "http/HttpClient.h"
#include "identity/IdentityService.h"
#include "native/Platform.h"

#include <functional>
#include <memory>
#include <string>

namespace halvern {
class EventLoop;
}

namespace halvern::identity {

struct IdentityConfig {
    // The identity service's base URL, read when a session starts; the
    // session keeps it (the settings document can change meanwhile).
    std::function<std::string()> identityBaseUrl;
    std::string oauthClientId;
    // The credential store keeps secrets in memory only (the host-less demo
    // session); said once in the log so nobody expects a session to survive.
    bool inMemoryVault = false;
};

// The identity service of the application: the Velmora provider through the
// application's HTTP client, the demo provider, and the chunked vault over
// the credential store.
std::unique_ptr<IdentityService> createIdentityService(EventLoop& loop, http::HttpClient& http,
    native::ICredentialStore& credentials, IdentityConfig config);

} // namespace halvern::identity
