#include "Platform.h"

#include <map>
#include <mutex>

namespace halvern::platform {

namespace {

// Secrets of the host-less demo session: they live as long as the process
// and are never written anywhere.
class MemoryCredentialStore final : public native::ICredentialStore {
public:
    Result<void> set(const std::string& key, const std::string& value) override
    {
        std::lock_guard lock(m_mutex);
        m_entries[key] = value;
        return {};
    }

    Result<std::optional<std::string>> get(const std::string& key) override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }

    Result<void> remove(const std::string& key) override
    {
        std::lock_guard lock(m_mutex);
        m_entries.erase(key);
        return {};
    }

private:
    // Calls arrive on the worker pool, which has more than one thread.
    std::mutex m_mutex;
    std::map<std::string, std::string> m_entries;
};

} // namespace

std::unique_ptr<native::ICredentialStore> createMemoryCredentialStore() { return std::make_unique<MemoryCredentialStore>(); }

} // namespace halvern::platform
