#pragma once

#include "base/Time.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace halvern {

// Where the core reads the time. Services and repositories are given a clock
// instead of asking the system, so that a test can set the time a record is
// stamped with and step it forward. The application creates one system clock
// and hands it to everything it builds; the clock outlives them.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
    // The UTC calendar date of now().
    Date today() const { return now().date(); }
};

// The operating system's wall clock.
class SystemClock final : public Clock {
public:
    Timestamp now() const override { return Timestamp::fromSystem(std::chrono::system_clock::now()); }
};

// A clock that stands still until it is set or advanced (tests, benchmarks).
// It may be read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start = {}) : m_millis(start.epochMillis()) {}

    Timestamp now() const override { return Timestamp::fromEpochMillis(m_millis.load()); }
    void set(Timestamp when) { m_millis.store(when.epochMillis()); }
    void advance(std::chrono::milliseconds duration) { m_millis.fetch_add(duration.count()); }

private:
    std::atomic<std::int64_t> m_millis;
};

} // namespace halvern
