#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <httplib.h>
#include <mutex>

namespace quillkey::cloud {

// The task queue behind the HTTP server. cpp-httplib serves a connection on one thread for its
// whole keep-alive life, so a fixed pool lets a few idle or slow clients lock everybody out.
// This pool keeps `coreThreads` ready and grows a thread per waiting connection up to
// `maxThreads`; threads above the core count leave after `idleLinger` without work. CPU-heavy
// work (password hashing) and database connections are capped separately.
class ConnectionPool : public httplib::TaskQueue
{
public:
    ConnectionPool(
        std::size_t coreThreads, std::size_t maxThreads, std::chrono::seconds idleLinger = std::chrono::seconds(30));
    ~ConnectionPool() override;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

private:
    void spawn();
    void work();

    std::size_t m_core;
    std::size_t m_max;
    std::chrono::seconds m_linger;
    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_threadExited;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_shutdown = false;
};

} // namespace quillkey::cloud
