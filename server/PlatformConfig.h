#pragma once

#include "base/Error.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace halvern::server {

// The server's own settings, kept in platform.json in its data folder. The
// signing key is drawn at random on first start and never built in.
struct PlatformConfig {
    std::string signingKey; // raw bytes; base64url in the file
    std::string clientId;   // the OAuth client id the desktop client sends
    std::chrono::seconds accessTokenLifetime {900};
    std::chrono::seconds refreshTokenLifetime {30 * 24 * 3600};
};

inline constexpr const char* kPlatformConfigFile = "platform.json";
inline constexpr const char* kIdentityDatabaseFile = "identity.db";

// Reads DIR/platform.json, or creates it (readable by its owner only) with
// a fresh 32-byte signing key and the default values. Creates DIR when missing.
Result<PlatformConfig> loadOrCreateConfig(const std::filesystem::path& dataDir);

// The data folder when none is given: $XDG_DATA_HOME/com.halvern.platform,
// by default ~/.local/share/com.halvern.platform.
std::filesystem::path defaultDataDir();

} // namespace halvern::server
