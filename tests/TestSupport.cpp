/*
 * Gives tests a fresh temporary folder that is removed afterwards, and an event loop thread kept
 * running for the test's lifetime. Either constructor throws when setup fails, which fails the
 * test before its body runs.
 */
#include "TestSupport.h"

#include <random>
#include <stdexcept>

namespace halvern::test {

TempDir::TempDir()
{
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    // create_directory returns false when the name already exists, so up to 100 random names are
    // tried before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("halvern-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("unable to create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

RunningLoop::RunningLoop(EventLoop& loop)
    : m_loop(loop)
{
    if (!m_loop.startThread())
        throw std::runtime_error("unable to start the core thread");
}

RunningLoop::~RunningLoop() { m_loop.stop(); }

} // namespace halvern::test
