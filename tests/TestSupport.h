#pragma once

#include "app/Application.h"
#include "base/EventLoop.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace halvern::test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// An event loop running on its own thread for the length of a test, so that
// coroutines can be driven with runSync from the test body.
class RunningLoop {
public:
    explicit RunningLoop(EventLoop& loop);
    ~RunningLoop();

private:
    EventLoop& m_loop;
};

// The value of an expected success; a failure throws its message, which
// fails the test with the reason.
template <typename T>
T valueOf(Result<T> result)
{
    if (!result.ok())
        throw std::runtime_error(result.error().message);
    return std::move(result.value());
}

} // namespace halvern::test
