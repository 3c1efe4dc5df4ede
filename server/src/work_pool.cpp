#include "work_pool.h"

#include "log.h"

#include <sys/resource.h>
#include <unistd.h>

namespace quillkey::cloud {

WorkPool::WorkPool(std::size_t threads, int niceness)
{
    for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
        m_threads.emplace_back([this, niceness] { work(niceness); });
    }
}

WorkPool::~WorkPool()
{
    stop();
}

void WorkPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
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

void WorkPool::work(int niceness)
{
    // Best effort: without the right to change it the thread keeps the process's priority.
    if (niceness != 0) {
        const auto self = static_cast<id_t>(::gettid());
        ::setpriority(PRIO_PROCESS, self, ::getpriority(PRIO_PROCESS, self) + niceness);
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping) {
            return;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            logEvent(LogLevel::Error, "work_failed", {{"error", error.what()}});
        }
        job = nullptr;
        lock.lock();
    }
}

} // namespace quillkey::cloud
