/*
 * Loads the server's settings from its data folder, creating the folder and a settings file with a
 * random signing key on first start. When the file is absent, loadOrCreateConfig writes the
 * defaults through writePrivateFile and returns them. Otherwise it parses the JSON, requires a
 * signing key, and lays the client id and both token lifetimes (read through lifetime) over the
 * defaults. defaultDataDir picks the folder from XDG_DATA_HOME or HOME when none is given.
 */
#include "server/PlatformConfig.h"

#include "base/AppInfo.h"
#include "base/Json.h"
#include "server/identity/Crypto.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvern::server {

namespace platform_config_detail {

// Both the length of a generated key and the minimum length of a decoded one.
constexpr std::size_t kSigningKeyBytes = 32;

Result<void> writePrivateFile(const std::filesystem::path& path, const std::string& content)
{
    // Created exclusively with owner-only permissions from the first byte,
    // so the key is never readable by others, not even for a moment.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes open fail when the file already exists, so an existing key file is never
    // overwritten here.
    if (fd < 0)
        return Error::failed("unable to create " + path.string() + ": " + std::strerror(errno));
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop resumes from the offset until all are
    // written, retrying after EINTR.
    while (written < content.size()) {
        auto n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            auto message = std::string(std::strerror(errno));
            ::close(fd);
            // A partly written file is removed, so the next start finds no file and writes a fresh
            // one instead of reading a truncated key.
            std::filesystem::remove(path);
            return Error::failed("unable to write " + path.string() + ": " + message);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return Error::failed("unable to write " + path.string() + ": " + std::strerror(errno));
    return {};
}

Result<std::chrono::seconds> lifetime(const Json& config, const char* key, std::chrono::seconds fallback)
{
    if (!config.contains(key))
        return fallback;
    const auto& value = config[key];
    if (!value.is_number_integer() || value.get<std::int64_t>() < 1)
        return Error::invalidArgument(std::string(kPlatformConfigFile) + ": " + key + " must be a whole number of seconds above 0");
    return std::chrono::seconds(value.get<std::int64_t>());
}

} // namespace platform_config_detail

Result<PlatformConfig> loadOrCreateConfig(const std::filesystem::path& dataDir)
{
    namespace detail = platform_config_detail;
    std::error_code error;
    // Permissions are set only when this call creates the folder: owner_all is 0700. A folder that
    // already exists keeps its modes.
    if (!std::filesystem::exists(dataDir, error)) {
        std::filesystem::create_directories(dataDir, error);
        if (error)
            return Error::failed("unable to create the data folder " + dataDir.string() + ": " + error.message());
        std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all, error);
    }
    auto path = dataDir / kPlatformConfigFile;
    PlatformConfig defaults;
    defaults.clientId = std::string(app::kOauthClientId);

    if (!std::filesystem::exists(path, error)) {
        // On first start the new key is returned directly, without reading the file back.
        defaults.signingKey = randomBytes(detail::kSigningKeyBytes);
        Json file {{"signing_key", base64UrlEncode(defaults.signingKey)}, {"client_id", defaults.clientId},
            {"access_token_lifetime_sec", defaults.accessTokenLifetime.count()},
            {"refresh_token_lifetime_sec", defaults.refreshTokenLifetime.count()}};
        HALVERN_TRY(detail::writePrivateFile(path, dumpJson(file, 2) + "\n"));
        return defaults;
    }

    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return Error::failed("unable to read " + path.string());
    std::stringstream content;
    content << in.rdbuf();
    // Parsing with exceptions off means malformed text does not throw; whatever it yields fails
    // the object check below.
    Json file = Json::parse(content.str(), nullptr, false);
    if (!file.is_object())
        return Error::invalidArgument(path.string() + " is not a JSON object");

    // Starts from the defaults, so keys the file leaves out keep their default values.
    PlatformConfig config = defaults;
    std::optional<std::string> key;
    if (file.contains("signing_key") && file["signing_key"].is_string())
        key = base64UrlDecode(file["signing_key"].get<std::string>());
    // A missing, non-text, undecodable or short key is refused alike: a 16-byte key fails the
    // 32-byte minimum.
    if (!key || key->size() < detail::kSigningKeyBytes)
        return Error::invalidArgument(path.string() + ": signing_key must hold at least 32 bytes as base64url");
    config.signingKey = std::move(*key);
    // client_id may be left out, but when present it must be non-empty text.
    if (file.contains("client_id")) {
        if (!file["client_id"].is_string() || file["client_id"].get<std::string>().empty())
            return Error::invalidArgument(path.string() + ": client_id must be a non-empty text");
        config.clientId = file["client_id"].get<std::string>();
    }
    config.accessTokenLifetime =
        HALVERN_TRY(detail::lifetime(file, "access_token_lifetime_sec", defaults.accessTokenLifetime));
    config.refreshTokenLifetime =
        HALVERN_TRY(detail::lifetime(file, "refresh_token_lifetime_sec", defaults.refreshTokenLifetime));
    return config;
}

// A relative XDG_DATA_HOME is ignored, since its first character must be '/'. Without HOME the
// folder falls under the current directory, as ./.local/share/com.halvern.platform.
std::filesystem::path defaultDataDir()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "com.halvern.platform";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "com.halvern.platform";
}

} // namespace halvern::server
