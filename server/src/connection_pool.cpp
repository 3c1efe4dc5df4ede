/*
 * Implements the growing task queue: enqueue() stores a job and spawns a detached worker while
 * queued jobs outnumber idle workers and the ceiling allows, and notifies one waiter. Each worker
 * loops under the shared mutex, takes the front job, runs it unlocked, and leaves on shutdown or
 * after lingering idle while above the core count. shutdown() sets the flag, wakes everyone and
 * blocks until the thread count reaches zero.
 */
#include "connection_pool.h"

#include "log.h"

#include <thread>

namespace quillkey::cloud {

// The core count is at least 1 and the ceiling never below it; coreThreads 0 with maxThreads 0
// gives one core thread and a ceiling of one.
ConnectionPool::ConnectionPool(std::size_t coreThreads, std::size_t maxThreads, std::chrono::seconds idleLinger)
    : m_core(std::max<std::size_t>(1, coreThreads))
    , m_max(std::max(m_core, maxThreads))
    , m_linger(idleLinger)
{
    // Held so m_threads is counted under the same mutex that new workers lock before touching
    // shared state.
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_core; ++i) {
        spawn();
    }
}

ConnectionPool::~ConnectionPool()
{
    shutdown();
}

void ConnectionPool::spawn()
{
    ++m_threads;
    std::thread([this] { work(); }).detach();
}

void ConnectionPool::enqueue(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Every waiting connection gets a thread of its own while the ceiling allows.
    if (m_idle < m_jobs.size() && m_threads < m_max) {
        spawn();
    }
    m_jobReady.notify_one();
}

void ConnectionPool::shutdown()
{
    std::unique_lock lock(m_mutex);
    m_shutdown = true;
    m_jobReady.notify_all();
    m_threadExited.wait(lock, [this] { return m_threads == 0; });
}

void ConnectionPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        // wait_for returns the predicate's value, so `woke` is false only when the linger ran out
        // with no job and no shutdown.
        const bool woke = m_jobReady.wait_for(lock, m_linger, [this] { return !m_jobs.empty() || m_shutdown; });
        --m_idle;
        // A worker exits only with an empty queue, so shutdown still lets queued jobs run first;
        // an extra thread leaves after lingering, a core thread loops again.
        if (m_jobs.empty() && (m_shutdown || (!woke && m_threads > m_core))) {
            break;
        }
        if (m_jobs.empty()) {
            continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Unlocked so other workers and enqueue() can proceed while this job runs.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            logEvent(LogLevel::Error, "connection_failed", {{"error", error.what()}});
        } catch (...) {
            logEvent(LogLevel::Error, "connection_failed");
        }
        // Destroys the job, and whatever it captured, before the mutex is taken again.
        job = nullptr;
        lock.lock();
    }
    --m_threads;
    // Nothing of this object is touched after the owner may have returned from shutdown().
    m_threadExited.notify_all();
}

} // namespace quillkey::cloud
