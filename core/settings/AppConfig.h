#pragma once

#include "base/AppInfo.h"
#include "base/Json.h"

#include <string>

namespace halvern::settings {

// The configuration fixed when the application is built. The settings
// document starts from these values and may override the URLs and the
// environment.
struct AppConfig {
    std::string identityBaseUrl;
    std::string platformApiUrl;
    std::string oauthClientId;
    int healthcheckIntervalSec = 30;
    std::string environment;
    // The domain of earlier builds; a stored URL that still names it is
    // replaced by the default when the settings are loaded.
    std::string retiredDomain;

    static AppConfig fromBuild()
    {
        return AppConfig {std::string(app::kDefaultIdentityBaseUrl), std::string(app::kDefaultPlatformApiUrl),
            std::string(app::kOauthClientId), app::kHealthcheckIntervalSec, std::string(app::kEnvironment),
            std::string(app::kRetiredDomain)};
    }

    Json toJson() const
    {
        return Json {{"identityBaseUrl", identityBaseUrl}, {"platformApiUrl", platformApiUrl},
            {"oauthClientId", oauthClientId}, {"healthcheckIntervalSec", healthcheckIntervalSec},
            {"environment", environment}};
    }
};

} // namespace halvern::settings
