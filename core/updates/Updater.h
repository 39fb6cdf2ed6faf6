#pragma once

#include "base/Error.h"
#include "base/EventLoop.h"
#include "base/Json.h"
#include "base/Task.h"
#include "updates/Installation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvern::http {
class HttpClient;
}

namespace halvern::updates {

// What the update endpoint offers: the endpoint answers 204 when there is
// nothing newer, otherwise this object as JSON.
struct AvailableUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::string url;       // of the package; a path is taken on the endpoint's origin
    std::string signature; // the package's minisign signature file
    std::optional<std::uint64_t> size;

    static Result<AvailableUpdate> fromJson(const Json& body);
};

struct UpdaterConfig {
    // The endpoint with {{target}}, {{arch}} and {{current_version}} in it.
    // Read at every check, so that it can follow the platform's address.
    std::function<std::string()> endpoint;
    std::string publicKey; // the minisign public key (key file, key line or base64 of the file)
    std::string currentVersion;
    std::string target = "linux";
    std::string arch;
    Installation installation;
    std::uint64_t maxPackageBytes = 512ull * 1024 * 1024;
    std::chrono::milliseconds checkTimeout {15000};
    std::chrono::milliseconds selfCheckTimeout {20000};
    // How long a restarted new version has to report that it started.
    std::chrono::milliseconds startTimeout {30000};
};

// What the host gives the updater to restart with: the arguments this
// process was started with, and how to end it once the new one runs.
struct HostControl {
    std::vector<std::string> arguments;
    std::function<void()> exit;
};

// The environment variable that names the file a restarted version writes
// its version into once it has started.
inline constexpr const char* kStartedFileVariable = "HALVERN_UPDATE_STARTED_FILE";
// Called by the new version when its start-up has succeeded.
void reportStarted(std::string_view version);

using ProgressListener = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The host's updater: asks the endpoint, downloads through the one HTTP
// client, verifies the minisign signature against the build's public key
// before anything is written, unpacks into the per-user layout, checks that
// the new version starts, swaps `current`, and restarts into it, rolling back
// when the new version does not report that it started.
class Updater {
public:
    Updater(EventLoop& loop, http::HttpClient& client, UpdaterConfig config);

    // Nothing when the endpoint answers 204.
    Task<Result<std::optional<AvailableUpdate>>> check();
    // Downloads, verifies and installs the update; `current` names it after.
    Task<Result<void>> downloadAndInstall(AvailableUpdate update, ProgressListener progress);
    // Starts the installed version and ends this process once it has
    // started; otherwise puts the previous version back.
    Task<Result<void>> restart(std::string version, HostControl host);

    // Verifies a downloaded package against the signature file and the key.
    Result<void> verifyPackage(const std::string& package, const std::string& signatureFile) const;

    const UpdaterConfig& config() const { return m_config; }
    std::string endpointUrl() const;

private:
    Result<void> installable() const;
    std::string packageUrl(const std::string& url) const;

    EventLoop& m_loop;
    http::HttpClient& m_client;
    UpdaterConfig m_config;
    std::optional<std::string> m_previousVersion;
};

} // namespace halvern::updates
