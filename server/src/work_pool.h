#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillkey::cloud {

// A few threads at a lower CPU priority for requests that hash or verify a password, so that a
// flood of sign-ins takes only the CPU time the event loops leave over.
class WorkPool
{
public:
    // `niceness` is added to each thread's scheduling priority (Linux schedules threads one by one).
    WorkPool(std::size_t threads, int niceness);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    void post(std::function<void()> job);
    // Lets the running jobs finish and drops the ones still queued.
    void stop();

private:
    void work(int niceness);

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

} // namespace quillkey::cloud
