#include "Platform.h"

#include "base/AppInfo.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

namespace halvern::platform {

namespace {

const SecretSchema* credentialSchema()
{
    static const SecretSchema schema = {
        "com.halvern.desktop.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Entries live in the Secret Service (GNOME Keyring, KWallet's provider,
// KeePassXC...). Where none is running we say so and store nothing: secrets
// never fall back to a plain file.
class SecretServiceStore final : public native::ICredentialStore {
public:
    Result<void> set(const std::string& key, const std::string& value) override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = connect(); !ready)
            return ready;
        GError* raw = nullptr;
        auto label = native::credentialTargetName(key);
        std::string service(app::kAppIdentifier);
        gboolean stored = secret_password_store_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            value.c_str(), nullptr, &raw, "service", service.c_str(), "account", key.c_str(), nullptr);
        ErrorPtr error(raw);
        if (!stored)
            return Error::failed("credential_store_set: " + describe(error.get()));
        return {};
    }

    Result<std::optional<std::string>> get(const std::string& key) override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = connect(); !ready)
            return ready.error();
        GError* raw = nullptr;
        std::string service(app::kAppIdentifier);
        gchar* secret = secret_password_lookup_sync(credentialSchema(), nullptr, &raw, "service", service.c_str(),
            "account", key.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error)
            return Error::failed("credential_store_get: " + describe(error.get()));
        if (!secret)
            return std::optional<std::string>();
        std::string value(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(value));
    }

    Result<void> remove(const std::string& key) override
    {
        std::lock_guard lock(m_mutex);
        if (auto ready = connect(); !ready)
            return ready;
        GError* raw = nullptr;
        std::string service(app::kAppIdentifier);
        // A false result without an error means there was no entry: deleting
        // it anyway succeeds.
        secret_password_clear_sync(credentialSchema(), nullptr, &raw, "service", service.c_str(), "account",
            key.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error)
            return Error::failed("credential_store_delete: " + describe(error.get()));
        return {};
    }

private:
    static std::string describe(const GError* error) { return error ? error->message : "unknown error"; }

    // Opens the connection to the Secret Service once; a failure is retried
    // at the next call, since the keyring may have been started meanwhile.
    // Nothing is loaded with it: loading the collections reads every item of
    // every keyring, which fails whenever another program removes an item
    // meanwhile, and the password calls need none of it.
    Result<void> connect()
    {
        if (m_service)
            return {};
        GError* raw = nullptr;
        m_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
        ErrorPtr error(raw);
        if (!m_service)
            return Error::failed("credential_store_init: no Secret Service is available to keep secrets ("
                + describe(error.get()) + "); start a keyring such as gnome-keyring");
        return {};
    }

    // The worker pool may run two calls at once; the Secret Service sees them one at a time.
    std::mutex m_mutex;
    SecretService* m_service = nullptr;
};

} // namespace

std::unique_ptr<native::ICredentialStore> createCredentialStore() { return std::make_unique<SecretServiceStore>(); }

} // namespace halvern::platform
