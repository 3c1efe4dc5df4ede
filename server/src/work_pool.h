#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillkey::cloud {

// How much of the CPU the pool's threads may take.
enum class CpuShare {
    Normal,
    // Only time no other thread wants (SCHED_IDLE): a thread that wakes takes the core from a
    // running job at once. (A mere nice value keeps the job running for the rest of its time
    // slice, about a millisecond, on every wake-up of an event loop: a flood of sign-ins then
    // doubled the 99th percentile of the quick requests.)
    Leftover,
};

// A few threads for requests that hash or verify a password, so that a flood of sign-ins takes
// only the CPU time the event loops leave over.
class WorkPool
{
public:
    WorkPool(std::size_t threads, CpuShare share);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Queues a job unless `maxQueued` jobs already wait; false when it was not queued.
    bool post(std::function<void()> job, std::size_t maxQueued);
    // Lets the running jobs finish and drops the ones still queued.
    void stop();

private:
    void work(CpuShare share);

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

} // namespace quillkey::cloud
