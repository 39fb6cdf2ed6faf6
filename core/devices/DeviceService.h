#pragma once

#include "base/Error.h"
#include "base/Json.h"
#include "base/Task.h"
#include "database/Repositories.h"
#include "policy/Classification.h"
#include "sync/SyncClient.h"

#include <functional>
#include <optional>
#include <string>

namespace halvern::devices {

using database::DeviceRegistration;

// This installation as a device of the workspace: its one local
// registration (created on the first start and reused), its name and last
// sync, and its registration with the platform, whose verdict sets the trust
// this device holds: the owner approves or lowers a device's trust on the
// platform, and a blocked, suspended or revoked device is blocked here.
class DeviceService {
public:
    using RepositoriesSource = std::function<Result<database::Repositories*>()>;
    // {os, arch, hostname, appVersion, ...} of this machine.
    using HostMetadata = std::function<Json()>;

    // Settings keys: this device's id (a UUID made once) and the name given
    // when it was renamed.
    static constexpr const char* kIdKey = "device.id";
    static constexpr const char* kNameKey = "device.name";

    DeviceService(RepositoriesSource repositories, HostMetadata host);

    // The current device's row, created (and audited) on first use.
    Result<DeviceRegistration> ensureCurrentDevice();
    // Newest registration first.
    Result<database::Page<DeviceRegistration>> listDevices(const database::PageRequest& page = {});
    // An empty name (or blanks) keeps the current one.
    Result<DeviceRegistration> renameCurrentDevice(const std::string& name);
    // Stamps the current device's last sync with now.
    Result<void> markDeviceSynced();

    // Registers the current device with the platform and answers the
    // platform's record of it.
    Task<Result<sync::ServerDevice>> registerWithPlatform(sync::SyncClient& client);

    // What the platform needs to know about the device.
    static sync::DeviceRegistrationInput platformRegistration(const DeviceRegistration& device, const Json& host);
    // Whether the platform's record of the device takes its trust away: a
    // blocked device, or one that is no longer active there.
    static bool platformBlocks(const sync::ServerDevice& device);
    static policy::DeviceTrust trustOf(const DeviceRegistration& device);
    // The trust the platform's record gives this device: blocked when the
    // platform blocks it, else its trust level there.
    static policy::DeviceTrust trustFromPlatform(const sync::ServerDevice& device);
    // Stores a trust the device registry can hold (trusted, restricted,
    // browser only) on the current device; blocked is a state of the session
    // only and is refused.
    Result<DeviceRegistration> storeTrust(policy::DeviceTrust trust);

    const Json& host() const { return m_hostCache; }

private:
    Result<database::Repositories*> repositories();

    RepositoriesSource m_repositories;
    HostMetadata m_host;
    Json m_hostCache;
};

} // namespace halvern::devices
