#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace halvern::policy {

// How carefully a record must be kept, from data that may go anywhere to data
// that never leaves the platform. Every module record carries one level.
enum class DataClassification {
    Public,
    Standard,
    Sensitive,
    Restricted,
    HighlyRestricted,
};

// What this device may hold. The device registry stores the first three; the
// session additionally holds `Blocked` once the platform reports the device blocked.
enum class DeviceTrust {
    Trusted,
    Restricted,
    BrowserOnly,
    Blocked,
};

// The levels and trusts in their display order (rows and columns of the storage matrix).
inline constexpr std::array<DataClassification, 5> DATA_CLASSIFICATIONS {
    DataClassification::Public,
    DataClassification::Standard,
    DataClassification::Sensitive,
    DataClassification::Restricted,
    DataClassification::HighlyRestricted,
};
inline constexpr std::array<DeviceTrust, 4> DEVICE_TRUSTS {
    DeviceTrust::Trusted,
    DeviceTrust::Restricted,
    DeviceTrust::BrowserOnly,
    DeviceTrust::Blocked,
};

// "PUBLIC", "STANDARD", "SENSITIVE", "RESTRICTED", "HIGHLY_RESTRICTED": the
// stored and synced text. Parsing is exact; anything else is not a level.
std::string_view formatClassification(DataClassification classification);
std::optional<DataClassification> parseClassification(std::string_view text);
// The label the classification pickers show (CLASSIFICATION_LABELS).
std::string_view classificationLabel(DataClassification classification);

// "trusted", "restricted", "browser_only", "blocked".
std::string_view formatDeviceTrust(DeviceTrust trust);
std::optional<DeviceTrust> parseDeviceTrust(std::string_view text);
// "Trusted", "Restricted", "Browser only", "Blocked".
std::string_view deviceTrustLabel(DeviceTrust trust);

// Whether a device at `trust` may hold data of `classification`. Trust only
// ever narrows what a device may hold: a blocked device holds nothing, and
// highly restricted data is never stored on any device.
bool classificationAllowsDevice(DataClassification classification, DeviceTrust trust);

} // namespace halvern::policy
