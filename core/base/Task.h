#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace halvern {

// A coroutine of the core. Everything that waits (timers, HTTP, blocking
// calls handed to the worker pool) is awaited from one of these. Headers that
// only declare coroutines include this file rather than base/EventLoop.h, so
// the rest of Asio stays out of the files that merely call them.
template <typename T = void>
using Task = boost::asio::awaitable<T>;

} // namespace halvern
