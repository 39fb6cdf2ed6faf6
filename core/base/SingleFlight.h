#pragma once

#include "base/Task.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace halvern {

// Lets one run of an operation be in flight at a time: a caller that arrives
// while a run is going on waits for that run and receives the same result (or
// the same exception) instead of starting a second one. Token refreshes and
// health probes use it, where two runs at once would waste a round trip or,
// worse, spend a refresh token twice.
//
// It lives on the core thread like the services that own it and holds no
// lock. The run itself is spawned on its own, so a caller that gives up (its
// coroutine is destroyed) does not strand the others, and the guard may be
// destroyed while a run is still in flight.
template <typename T>
class SingleFlight {
public:
    SingleFlight() : m_state(std::make_shared<State>()) {}

    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    bool inFlight() const { return m_state->current != nullptr; }

    // Awaits `work` unless a run is already in flight, in which case `work`
    // is dropped unstarted and the caller awaits the run in flight. Coroutines
    // do not start until awaited, so handing one over costs nothing.
    Task<T> run(Task<T> work)
    {
        std::shared_ptr<Flight> flight = m_state->current;
        if (!flight) {
            flight = std::make_shared<Flight>(co_await boost::asio::this_coro::executor);
            m_state->current = flight;
            boost::asio::co_spawn(flight->done.get_executor(), drive(m_state, flight, std::move(work)),
                boost::asio::detached);
        }
        // Nothing suspends between reading `finished` and starting the wait,
        // and the run finishes on this same thread, so no wake-up is missed.
        while (!flight->finished) {
            boost::system::error_code ignored;
            co_await flight->done.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        }
        if (flight->error)
            std::rethrow_exception(flight->error);
        co_return *flight->value;
    }

private:
    struct Flight {
        explicit Flight(boost::asio::any_io_executor executor)
            : done(std::move(executor), boost::asio::steady_timer::time_point::max())
        {
        }
        // Never expires; cancelling it is the signal that wakes every waiter.
        boost::asio::steady_timer done;
        std::optional<T> value;
        std::exception_ptr error;
        bool finished = false;
    };
    struct State {
        std::shared_ptr<Flight> current;
    };

    static Task<void> drive(std::shared_ptr<State> state, std::shared_ptr<Flight> flight, Task<T> work)
    {
        try {
            flight->value.emplace(co_await std::move(work));
        } catch (...) {
            flight->error = std::current_exception();
        }
        flight->finished = true;
        if (state->current == flight)
            state->current.reset();
        flight->done.cancel();
    }

    std::shared_ptr<State> m_state;
};

} // namespace halvern
