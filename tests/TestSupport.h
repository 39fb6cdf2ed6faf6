#pragma once

#include "app/Application.h"
#include "base/EventLoop.h"

#include <filesystem>
#include <memory>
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

} // namespace halvern::test
