/*
 * Compile-time identity of the application: product name, version, identifiers and log name, plus
 * defaults for platform endpoints and environment taken from build macros. Operating system and
 * CPU architecture names are chosen by the preprocessor, so each build carries exactly one of
 * each.
 */
#pragma once

#include <string_view>

namespace halvern::app {

inline constexpr std::string_view kProductName = "Halvern";
// Each HALVERN_* macro must be defined as a string literal when building, or this header does not
// compile.
inline constexpr std::string_view kVersion = HALVERN_VERSION;
// Names the per-user folders and is the service name of every credential.
inline constexpr std::string_view kAppIdentifier = "com.halvern.desktop";
inline constexpr std::string_view kCapabilityIdentifier = "halvern-desktop";
inline constexpr std::string_view kCapabilityDescription = "Halvern desktop client";
inline constexpr std::string_view kLogBaseName = "halvern";

// Build-time configuration defaults (overridden by the persisted settings).
inline constexpr std::string_view kPlatformDomain = HALVERN_PLATFORM_DOMAIN;
inline constexpr std::string_view kDefaultIdentityBaseUrl = HALVERN_IDENTITY_BASE_URL;
inline constexpr std::string_view kDefaultPlatformApiUrl = HALVERN_PLATFORM_API_URL;
inline constexpr std::string_view kRetiredDomain = HALVERN_RETIRED_DOMAIN;
inline constexpr std::string_view kEnvironment = HALVERN_ENVIRONMENT;
inline constexpr std::string_view kOauthClientId = "kkcyjur_slnpwia";
// In seconds.
inline constexpr int kHealthcheckIntervalSec = 30;

#if defined(_WIN32)
inline constexpr std::string_view kOsName = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kOsName = "macos";
#else
// Any platform that is neither Windows nor Apple is reported as "linux".
inline constexpr std::string_view kOsName = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "aarch64";
#else
// Any architecture other than 64-bit x86 or ARM.
inline constexpr std::string_view kArch = "unknown";
#endif

} // namespace halvern::app
