#include "network/NetworkSignal.h"

#include "logging/Logger.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvern::network {

// Named rather than anonymous: the platform library is a unity build too.
namespace network_signal_linux {

bool isLinkLocal(const in6_addr& address) { return address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80; }

// Whether the system is on a network: some interface other than loopback is
// up, has a carrier, and holds an IPv4 address or an IPv6 address beyond
// the link-local one every interface gets. Empty when the system cannot be asked.
std::optional<bool> systemHasNetwork()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    bool found = false;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK))
            continue;
        if (entry->ifa_addr->sa_family == AF_INET)
            found = true;
        else if (entry->ifa_addr->sa_family == AF_INET6)
            found = !isLinkLocal(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
    }
    freeifaddrs(list);
    return found;
}

const logging::Logger& signalLog()
{
    static const logging::Logger logger = logging::createLogger("network");
    return logger;
}

// Watches the kernel's routing messages (links and addresses coming and
// going) on a small thread of its own and, after each burst of them, asks
// the system again; a change of the answer is reported to the listener.
class LinuxNetworkSignal final : public INetworkSignal {
public:
    ~LinuxNetworkSignal() override { unwatch(); }

    bool isOnline() override { return systemHasNetwork().value_or(true); }

    void watch(Listener listener) override
    {
        unwatch();
        int socketFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (socketFd < 0) {
            unavailable(errno);
            return;
        }
        sockaddr_nl address {};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int error = errno;
            close(socketFd);
            unavailable(error);
            return;
        }
        int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            int error = errno;
            close(socketFd);
            unavailable(error);
            return;
        }
        m_socket = socketFd;
        m_wake = wakeFd;
        // The first answer is taken once the socket listens, so that a
        // change made in between is still reported.
        bool last = isOnline();
        m_thread = std::thread([this, listener = std::move(listener), last]() mutable { run(listener, last); });
    }

    void unwatch() override
    {
        if (!m_thread.joinable())
            return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(m_wake, &one, sizeof one);
        m_thread.join();
        close(m_socket);
        close(m_wake);
        m_socket = -1;
        m_wake = -1;
    }

private:
    static void unavailable(int error)
    {
        // Without the kernel's messages the network simply counts as
        // present, as it does wherever the system cannot be asked.
        signalLog().warn("network changes cannot be watched", Json {{"error", std::strerror(error)}});
    }

    void run(Listener& listener, bool last)
    {
        pollfd fds[2] {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        char buffer[16384];
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            // Drain the burst: one interface coming up sends several messages.
            // A full receive buffer (ENOBUFS) only means some were lost; the
            // answer is asked again all the same.
            for (;;) {
                ssize_t received = recv(m_socket, buffer, sizeof buffer, 0);
                if (received > 0 || (received < 0 && (errno == EINTR || errno == ENOBUFS)))
                    continue;
                break;
            }
            bool now = isOnline();
            if (now != last) {
                last = now;
                listener(now);
            }
        }
    }

    int m_socket = -1;
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace network_signal_linux

std::unique_ptr<INetworkSignal> createSystemNetworkSignal()
{
    return std::make_unique<network_signal_linux::LinuxNetworkSignal>();
}

} // namespace halvern::network
