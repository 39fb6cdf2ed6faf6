#pragma once

#include "base/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::native {

// Where the per-user folders are. Implementations follow the conventions of
// their operating system; the folders are not created by resolving them.
class IPathResolver {
public:
    virtual ~IPathResolver() = default;
    virtual Result<std::filesystem::path> appDataDir() const = 0;
    virtual Result<std::filesystem::path> appLogDir() const = 0;
};

// The operating system's credential store: one entry per key, under the
// application identifier as service. Calls may block (D-Bus, RPC), so the
// core runs them on the worker pool. Error texts carry their prefix already
// ("credential_store_init: ", "credential_store_set: ", ...).
class ICredentialStore {
public:
    virtual ~ICredentialStore() = default;
    virtual Result<void> set(const std::string& key, const std::string& value) = 0;
    // Null when no entry exists for the key; that is not an error.
    virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
    // Deleting a key that has no entry succeeds.
    virtual Result<void> remove(const std::string& key) = 0;
};

// The credential's target name: the key, a full stop, the application identifier.
std::string credentialTargetName(std::string_view key);

} // namespace halvern::native
