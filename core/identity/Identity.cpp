/*
 * Assembles the identity service from the Velmora provider over the shared HTTP client, the local
 * demo provider and a credential vault, noting once in the log when secrets stay in memory.
 */
#include "identity/Identity.h"

#include "identity/LocalDemoIdentityProvider.h"
#include "identity/VelmoraIdentityProvider.h"
#include "logging/Logger.h"

namespace halvern::identity {

std::unique_ptr<IdentityService> createIdentityService(EventLoop& loop, http::HttpClient& http,
    native::ICredentialStore& credentials, IdentityConfig config)
{
    if (config.inMemoryVault)
        logging::createLogger("identity").info("using in-memory vault (browser mode — secrets are session-only)");
    auto service = std::make_unique<IdentityService>(
        std::make_unique<VelmoraIdentityProvider>(http, std::move(config.identityBaseUrl), std::move(config.oauthClientId)),
        std::make_unique<LocalDemoIdentityProvider>(), std::make_unique<CredentialVault>(loop, credentials));
    // The vault mode is applied before any caller receives the service.
    service->setVaultInMemory(config.inMemoryVault);
    return service;
}

} // namespace halvern::identity
