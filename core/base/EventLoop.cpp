/*
 * Owns the core io_context and a worker pool; the loop runs either on a thread created here with a
 * large stack or on the caller's thread.
 */
#include "base/EventLoop.h"

#include <pthread.h>

namespace halvern {

namespace {
constexpr std::size_t kCoreStackBytes = 8 * 1024 * 1024;
}

EventLoop::EventLoop(unsigned workerThreads)
    : m_work(boost::asio::make_work_guard(m_context))
    , m_pool(workerThreads)
{
}

EventLoop::~EventLoop()
{
    // The core thread is joined before the pool, so nothing on the core thread is still posting
    // pool work when the pool is joined.
    stop();
    if (m_thread) {
        pthread_join(*m_thread, nullptr);
        m_thread.reset();
    }
    m_pool.join();
}

bool EventLoop::startThread()
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    // The core runs deep coroutine chains and SQLite on this thread; the
    // default stack of some platforms is too small for that.
    pthread_attr_setstacksize(&attributes, kCoreStackBytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* self) -> void* {
            static_cast<EventLoop*>(self)->run();
            return nullptr;
        },
        this);
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return false;
    m_thread = thread;
    return true;
}

void EventLoop::run()
{
    // Recorded only once running begins; before that, onCoreThread() is false on every thread.
    m_coreThreadId = std::this_thread::get_id();
    m_context.run();
}

void EventLoop::stop()
{
    // Dropping the work guard lets run() return even if stop() is missed.
    m_work.reset();
    m_context.stop();
}

Task<void> EventLoop::sleep(std::chrono::milliseconds duration)
{
    // The timer runs on the awaiting coroutine's executor, so it resumes on the core thread.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

} // namespace halvern
