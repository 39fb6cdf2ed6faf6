#pragma once

#include "Platform.h"
#include "TestSupport.h"
#include "server/Admin.h"
#include "server/PlatformHarness.h"
#include "database/Database.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>

namespace halvern::identity_test_support {

// The reference platform in-process on a free loopback port, with the demo
// workspaces and users, all with kDemoPassword.
using server::harness::DemoPlatform;
using server::harness::kDemoPassword;

// True inside the D-Bus session of scripts/test.sh, where a keyring runs.
inline bool haveKeyring() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

#define HALVERN_REQUIRE_KEYRING()                                                                                  \
    do {                                                                                                           \
        if (!::halvern::identity_test_support::haveKeyring())                                                     \
            GTEST_FAIL() << "no D-Bus session: run the tests through scripts/test.sh, which starts a keyring";     \
    } while (false)

// The real Secret Service, with every key placed under a prefix of its own so
// that tests running at the same time never share an entry, and every entry
// written removed when the last store of the prefix goes. A write whose key
// matches `failWrites` is refused, to show what a store that rejects a write
// leads to.
class KeyringStore final : public native::ICredentialStore {
public:
    KeyringStore()
        : m_scope(std::make_shared<Scope>())
    {
    }

    // A second store over the same entries, as the next launch of the
    // application would see them.
    std::unique_ptr<KeyringStore> sibling() const { return std::unique_ptr<KeyringStore>(new KeyringStore(m_scope)); }

    Result<void> set(const std::string& key, const std::string& value) override
    {
        if (failWrites && failWrites(key))
            return Error::failed("credential_store_set: refused by the test");
        std::lock_guard lock(m_scope->mutex);
        m_scope->written.insert(key);
        return m_scope->store->set(m_scope->prefix + key, value);
    }

    Result<std::optional<std::string>> get(const std::string& key) override
    {
        std::lock_guard lock(m_scope->mutex);
        return m_scope->store->get(m_scope->prefix + key);
    }

    Result<void> remove(const std::string& key) override
    {
        std::lock_guard lock(m_scope->mutex);
        return m_scope->store->remove(m_scope->prefix + key);
    }

    // The keys that hold an entry now, among those ever written.
    std::set<std::string> presentKeys()
    {
        std::set<std::string> written;
        {
            std::lock_guard lock(m_scope->mutex);
            written = m_scope->written;
        }
        std::set<std::string> present;
        for (const auto& key : written) {
            auto value = get(key);
            if (value.ok() && *value)
                present.insert(key);
        }
        return present;
    }

    // Set before the store is used from the core thread, never while.
    std::function<bool(const std::string& key)> failWrites;

private:
    struct Scope {
        Scope()
            : store(platform::createCredentialStore())
        {
            std::random_device random;
            prefix = "halvern-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()) + "/";
        }
        ~Scope()
        {
            for (const auto& key : written)
                (void)store->remove(prefix + key);
        }
        std::unique_ptr<native::ICredentialStore> store;
        std::string prefix;
        std::mutex mutex;
        std::set<std::string> written;
    };

    explicit KeyringStore(std::shared_ptr<Scope> scope)
        : m_scope(std::move(scope))
    {
    }

    std::shared_ptr<Scope> m_scope;
};

} // namespace halvern::identity_test_support
