#pragma once

#include "native/Platform.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace halvern::platform {

// Per-user folders named after the application identifier. With a base
// folder (--data-dir) every folder lies below it, for portable use and tests.
std::unique_ptr<native::IPathResolver> createPathResolver(std::optional<std::filesystem::path> baseDir);

// The operating system's credential store (the Secret Service on Linux, the
// Credential Manager on Windows).
std::unique_ptr<native::ICredentialStore> createCredentialStore();

// A store that keeps secrets in memory only, for the host-less demo session.
std::unique_ptr<native::ICredentialStore> createMemoryCredentialStore();

} // namespace halvern::platform
