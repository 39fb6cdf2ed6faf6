#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace halvern::network {

// The operating system's word on whether this machine is on a network. The
// implementations watch the system and report each change; the connectivity
// monitor moves the reports onto the core thread, so an implementation may
// report from a thread of its own.
class INetworkSignal {
public:
    using Listener = std::function<void(bool online)>;

    virtual ~INetworkSignal() = default;

    // The current answer; true when the system cannot tell, so that an
    // unknown state never keeps the platform from being tried.
    virtual bool isOnline() = 0;
    // Starts reporting changes to the listener (one listener at a time).
    virtual void watch(Listener listener) = 0;
    // Stops reporting; once it returns the listener is never called again.
    virtual void unwatch() = 0;
};

// Where the operating system's signal comes from, provided by the
// composition: the window and browser mode watch the system; the command line
// and most tests have no source, and then nothing probes on its own.
struct NetworkSignalSource {
    std::function<std::unique_ptr<INetworkSignal>()> make;
};

// A signal set by hand: the stand-in where the system cannot be asked (the
// command line, tests). It reports on the thread that sets it.
class ManualNetworkSignal final : public INetworkSignal {
public:
    explicit ManualNetworkSignal(bool online = true) : m_online(online) {}

    bool isOnline() override { return m_online.load(); }

    void watch(Listener listener) override
    {
        std::lock_guard lock(m_mutex);
        m_listener = std::move(listener);
    }

    void unwatch() override
    {
        std::lock_guard lock(m_mutex);
        m_listener = nullptr;
    }

    // Changes the answer and reports it when it differs from the last one.
    void setOnline(bool online)
    {
        if (m_online.exchange(online) == online)
            return;
        std::lock_guard lock(m_mutex);
        if (m_listener)
            m_listener(online);
    }

private:
    std::atomic<bool> m_online;
    std::mutex m_mutex;
    Listener m_listener;
};

// The signal of this operating system (Linux: the kernel's routing messages).
// Defined by the platform library; only the host and the tests link it.
std::unique_ptr<INetworkSignal> createSystemNetworkSignal();

} // namespace halvern::network
