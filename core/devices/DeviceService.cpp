/*
 * Keeps this installation's one device row and its trust. ensureCurrentDevice finds the row or
 * builds it from stored settings and host metadata, and rename, sync stamping, platform
 * registration and trust storage each call it first, so any of them can be the call that creates
 * and audits the row. Registration and rename write settings, the row and an audit entry in one
 * transaction, while trust changes are a single upsert that is only logged. The static helpers
 * turn a row into the platform's registration input and turn the platform's record back into a
 * local trust.
 */
#include "devices/DeviceService.h"

#include "audit/Audit.h"
#include "base/AppInfo.h"
#include "base/Uuid.h"
#include "logging/Logger.h"

#include <algorithm>
#include <cctype>

namespace halvern::devices {

namespace {

const logging::Logger& deviceLogger()
{
    // Function-local static, so the logger is created on first use and shared by every later call.
    static const logging::Logger logger = logging::createLogger("device");
    return logger;
}

std::string textOf(const Json& json, const char* key, std::string fallback = {})
{
    // A key counts only when it holds a non-empty string; a missing key, a non-string value, an
    // empty string or a json that is not an object all give the fallback.
    if (json.is_object() && json.contains(key) && json[key].is_string() && !json[key].get<std::string>().empty())
        return json[key].get<std::string>();
    return fallback;
}

std::string trimmed(std::string value)
{
    // The lambda takes unsigned char because std::isspace is undefined for negative char values.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
    // The reverse search finds the last non-space character and base() points just past it, so
    // only the trailing blanks are erased; an all-blank value was already emptied by the first
    // erase.
    value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
    return value;
}

} // namespace

DeviceService::DeviceService(RepositoriesSource repositories, HostMetadata host)
    : m_repositories(std::move(repositories))
    , m_host(std::move(host))
{
}

Result<database::Repositories*> DeviceService::repositories() { return m_repositories(); }

Result<DeviceRegistration> DeviceService::ensureCurrentDevice()
{
    auto* repos = HALVERN_TRY(repositories());
    // An existing current row wins, and then neither settings nor host metadata are read.
    if (auto current = HALVERN_TRY(repos->devices.current()))
        return *current;

    // Host metadata is fetched at most once; with no provider the cache is an empty object and
    // every field below falls back to the build constants.
    if (m_hostCache.is_null())
        m_hostCache = m_host ? m_host() : Json::object();
    Json storedId = HALVERN_TRY(repos->settings.get(kIdKey));
    // An id kept in settings outlives a lost device row, so a rebuilt row keeps the same id; a
    // fresh UUID is made only when none is stored.
    std::string id = storedId.is_string() && !storedId.get<std::string>().empty() ? storedId.get<std::string>() : uuidV4();
    Json storedName = HALVERN_TRY(repos->settings.get(kNameKey));

    DeviceRegistration device;
    device.id = id;
    device.name = storedName.is_string() && !storedName.get<std::string>().empty()
        ? storedName.get<std::string>()
        : textOf(m_hostCache, "hostname", "This computer");
    device.platform = textOf(m_hostCache, "os", std::string(app::kOsName));
    // For example, os "linux" and arch "arm64" give the osVersion "linux arm64".
    device.osVersion = device.platform + " " + textOf(m_hostCache, "arch", std::string(app::kArch));
    device.appVersion = textOf(m_hostCache, "appVersion", std::string(app::kVersion));
    // A new registration always starts restricted; only storeTrust changes it later.
    device.trustStatus = std::string(policy::formatDeviceTrust(policy::DeviceTrust::Restricted));
    device.registeredAt = repos->clock().now().toString();
    device.isCurrent = true;

    {
        auto scope = HALVERN_TRY(repos->transaction());
        // The id is written only when settings did not already hold it, so later rebuilds reuse
        // it.
        if (!storedId.is_string() || storedId.get<std::string>() != id)
            HALVERN_TRY(repos->settings.set(kIdKey, id));
        HALVERN_TRY(repos->devices.upsert(device));
        audit::audit(repos, "device.registered",
            {std::nullopt, std::string("device"), device.id,
                Json {{"name", device.name}, {"platform", device.platform}, {"trust", device.trustStatus}}});
        HALVERN_TRY(scope.commit());
    }
    // Logged after the scope has committed, so a failed registration is never logged as done.
    deviceLogger().info("device registered locally", Json {{"id", device.id}, {"name", device.name}});
    return device;
}

Result<database::Page<DeviceRegistration>> DeviceService::listDevices(const database::PageRequest& page)
{
    auto* repos = HALVERN_TRY(repositories());
    return repos->devices.list(page);
}

Result<DeviceRegistration> DeviceService::renameCurrentDevice(const std::string& name)
{
    auto device = HALVERN_TRY(ensureCurrentDevice());
    auto newName = trimmed(name);
    // A blank or unchanged name returns the row with nothing written and nothing audited.
    if (newName.empty() || newName == device.name)
        return device;
    auto* repos = HALVERN_TRY(repositories());
    auto scope = HALVERN_TRY(repos->transaction());
    HALVERN_TRY(repos->settings.set(kNameKey, newName));
    device.name = newName;
    HALVERN_TRY(repos->devices.upsert(device));
    audit::audit(repos, "device.renamed", {std::nullopt, std::string("device"), device.id, Json {{"name", newName}}});
    HALVERN_TRY(scope.commit());
    return device;
}

Result<void> DeviceService::markDeviceSynced()
{
    auto device = HALVERN_TRY(ensureCurrentDevice());
    auto* repos = HALVERN_TRY(repositories());
    return repos->devices.touchSync(device.id, repos->clock().now());
}

Task<Result<sync::ServerDevice>> DeviceService::registerWithPlatform(sync::SyncClient& client)
{
    auto device = HALVERN_CO_TRY(ensureCurrentDevice());
    // Passes the cached host metadata to platformRegistration as its fallback source for the app
    // version.
    co_return co_await client.registerServerDevice(platformRegistration(device, m_hostCache));
}

sync::DeviceRegistrationInput DeviceService::platformRegistration(const DeviceRegistration& device, const Json& host)
{
    // The device name fills two fields of the input; a missing OS or app version falls back to the
    // host value or the build constants.
    return sync::DeviceRegistrationInput {device.id, device.name, device.name,
        device.osVersion.value_or(std::string(app::kOsName)), device.platform,
        device.appVersion.value_or(textOf(host, "appVersion", std::string(app::kVersion)))};
}

bool DeviceService::platformBlocks(const sync::ServerDevice& device)
{
    // A device that is not active blocks even when its trust level is trusted.
    return device.trustLevel == sync::TrustLevel::Blocked || device.status != sync::DeviceStatus::Active;
}

policy::DeviceTrust DeviceService::trustOf(const DeviceRegistration& device)
{
    // A stored status that does not parse reads as restricted.
    return policy::parseDeviceTrust(device.trustStatus).value_or(policy::DeviceTrust::Restricted);
}

policy::DeviceTrust DeviceService::trustFromPlatform(const sync::ServerDevice& device)
{
    if (platformBlocks(device))
        return policy::DeviceTrust::Blocked;
    switch (device.trustLevel) {
    case sync::TrustLevel::Trusted:
        return policy::DeviceTrust::Trusted;
    case sync::TrustLevel::BrowserOnly:
        return policy::DeviceTrust::BrowserOnly;
    case sync::TrustLevel::Restricted:
        return policy::DeviceTrust::Restricted;
    case sync::TrustLevel::Blocked:
        break;
    }
    // Reached for Blocked, which platformBlocks already catches, and for any level outside the
    // listed cases.
    return policy::DeviceTrust::Blocked;
}

Result<DeviceRegistration> DeviceService::storeTrust(policy::DeviceTrust trust)
{
    // Refused before any lookup, so the registry never holds blocked.
    if (trust == policy::DeviceTrust::Blocked)
        return Error::invalidArgument("A blocked device is a state of the session, not of the device registry.");
    auto device = HALVERN_TRY(ensureCurrentDevice());
    auto status = std::string(policy::formatDeviceTrust(trust));
    if (device.trustStatus == status)
        return device;
    auto* repos = HALVERN_TRY(repositories());
    auto former = device.trustStatus;
    device.trustStatus = status;
    // A single upsert with no transaction and no audit entry; the change is only logged.
    HALVERN_TRY(repos->devices.upsert(device));
    deviceLogger().info("device trust set by the platform", Json {{"id", device.id}, {"from", former}, {"to", status}});
    return device;
}

} // namespace halvern::devices
