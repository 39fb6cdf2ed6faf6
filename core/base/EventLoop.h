#pragma once

#include "base/Task.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <pthread.h>

namespace halvern {

// The core's one event loop. Services run on the core thread only and hold
// no locks; blocking work is handed to a small worker pool and the awaiting
// coroutine resumes on the core thread when it is done.
class EventLoop {
public:
    explicit EventLoop(unsigned workerThreads = 2);
    ~EventLoop();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    boost::asio::io_context& context() { return m_context; }
    boost::asio::any_io_executor executor() { return m_context.get_executor(); }

    // Runs the loop on a new thread with an 8 MiB stack. Returns false when
    // the thread cannot be created.
    bool startThread();
    // Runs the loop on the calling thread until stop().
    void run();
    void stop();
    bool onCoreThread() const { return std::this_thread::get_id() == m_coreThreadId; }

    void post(std::function<void()> fn) { boost::asio::post(m_context, std::move(fn)); }

    // Starts a coroutine on the core thread; its result (or exception) is
    // handed to onDone on the core thread.
    template <typename T>
    void spawn(Task<T> task, std::function<void(std::exception_ptr, std::optional<T>)> onDone)
    {
        boost::asio::co_spawn(m_context, optionally(std::move(task)),
            [onDone = std::move(onDone)](std::exception_ptr error, std::optional<T> value) {
                onDone(error, std::move(value));
            });
    }

    void spawnDetached(Task<void> task) { boost::asio::co_spawn(m_context, std::move(task), boost::asio::detached); }

    // Runs a coroutine to completion from a thread that is not the core
    // thread (the command line, tests, the GTK thread at start-up) and
    // returns its result. The loop must be running on its own thread.
    template <typename T>
    T runSync(Task<T> task)
    {
        auto future = boost::asio::co_spawn(m_context, optionally(std::move(task)), boost::asio::use_future);
        return std::move(*future.get());
    }

    // Runs fn on the worker pool and resumes the awaiting coroutine on the
    // core thread with its result. Exceptions thrown by fn are rethrown there.
    // The work is moved to the heap before the coroutine starts, so the
    // worker thread never touches the awaiting expression's temporaries.
    template <typename F>
    auto blocking(F fn) -> Task<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>)
            return runVoidOnPool(std::make_shared<std::function<void()>>(std::move(fn)));
        else
            return runOnPool<R>(std::make_shared<std::function<R()>>(std::move(fn)));
    }

    // Waits for the given time on the core thread without blocking it.
    Task<void> sleep(std::chrono::milliseconds duration);

private:
    template <typename R>
    Task<R> runOnPool(std::shared_ptr<std::function<R()>> work)
    {
        std::optional<R> result = co_await boost::asio::async_initiate<
            decltype(boost::asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
            [this, job = work.get()](auto handler) mutable {
                // The frame keeps `work` alive until the handler resumes it.
                boost::asio::post(m_pool, [job, handler = std::move(handler)]() mutable {
                    std::exception_ptr error;
                    std::optional<R> value;
                    try {
                        value.emplace((*job)());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    auto executor = boost::asio::get_associated_executor(handler);
                    boost::asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                        handler(error, std::move(value));
                    });
                });
            },
            boost::asio::use_awaitable);
        co_return std::move(*result);
    }

    Task<void> runVoidOnPool(std::shared_ptr<std::function<void()>> work)
    {
        auto asValue = std::make_shared<std::function<bool()>>([work] {
            (*work)();
            return true;
        });
        co_await runOnPool<bool>(asValue);
    }

    // Completion handlers need a default-constructible result; results such
    // as Result<T> have none, so they travel wrapped in an optional.
    template <typename T>
    static Task<std::optional<T>> optionally(Task<T> task)
    {
        co_return std::optional<T>(co_await std::move(task));
    }

    boost::asio::io_context m_context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    boost::asio::thread_pool m_pool;
    std::thread::id m_coreThreadId;
    std::optional<pthread_t> m_thread; // set when the loop runs on its own thread
};

} // namespace halvern
