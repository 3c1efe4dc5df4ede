/*
 * Runs jobs on a fixed set of threads that take them in order from one deque guarded by m_mutex.
 * post queues with a bound; stop, also run by the destructor, drops queued jobs and joins every
 * thread once its running job ends.
 */
#include "work_pool.h"

#include "log.h"

#include <pthread.h>
#include <sched.h>

namespace quillkey::cloud {

WorkPool::WorkPool(std::size_t threads, CpuShare share)
{
    // At least one thread, even when 0 is asked for.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
        m_threads.emplace_back([this, share] { work(share); });
    }
}

WorkPool::~WorkPool()
{
    stop();
}

bool WorkPool::post(std::function<void()> job, std::size_t maxQueued)
{
    {
        std::lock_guard lock(m_mutex);
        // A maxQueued of 0 never queues.
        if (m_stopping || m_jobs.size() >= maxQueued) {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
    return true;
}

void WorkPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_ready.notify_all();
    for (auto& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void WorkPool::work(CpuShare share)
{
    if (share == CpuShare::Leftover) {
        // Best effort: a thread may always lower its own policy.
        sched_param none {};
        // SCHED_IDLE needs priority 0; a failure is ignored.
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping) {
            return;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Unlocked while the job runs so others can post and take jobs.
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            logEvent(LogLevel::Error, "work_failed", {{"error", error.what()}});
        }
        // The job's captures are destroyed before the mutex is taken again.
        job = nullptr;
        lock.lock();
    }
}

} // namespace quillkey::cloud
