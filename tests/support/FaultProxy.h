#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace halvern::test {

// An HTTP proxy on 127.0.0.1 in front of a real server that misbehaves on
// purpose, the way a bad network and a bad gateway do: it drops connections
// before forwarding, holds requests back, answers 502 or 503 itself, and
// cuts the answer off after the server has acted on the request (the client
// then sees a failure for something that was done). Which request meets
// which fault is drawn from a seeded generator, so a run can be replayed.
// It runs on a thread of its own.
class FaultProxy {
public:
    // Chances per request, each between 0 and 1, tried in this order.
    struct Faults {
        double drop = 0;
        double badGateway = 0;  // 502 without forwarding
        double unavailable = 0; // 503 without forwarding
        double cutAfterApply = 0;
        double delay = 0;
        std::chrono::milliseconds delayBy {150};
    };

    struct Counts {
        std::uint64_t forwarded = 0; // answered as the server answered
        std::uint64_t dropped = 0;
        std::uint64_t badGateways = 0;
        std::uint64_t unavailable = 0;
        std::uint64_t cut = 0;
        std::uint64_t delayed = 0;
        std::uint64_t malformedPulls = 0; // pull pages given an entry that is not an operation
    };

    FaultProxy(unsigned short upstreamPort, std::uint64_t seed);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    unsigned short port() const;
    std::string url() const;
    // Takes effect from the next request; Faults {} passes everything through.
    void setFaults(Faults faults);
    // The server behind the proxy moved (restarted on another port).
    void setUpstream(unsigned short port);
    // Scripted faults on top of the drawn ones. The next `count` requests
    // whose path starts with `pathPrefix` are forwarded and acted on, and
    // their answers cut off.
    void cutNextAnswers(std::string pathPrefix, int count);
    // The next `count` pull pages the server answers get one more entry,
    // which is not an operation anyone could read.
    void malformNextPulls(int count);
    Counts counts() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace halvern::test
