#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroThread>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillkey::windows {

// Runs a blocking system call (file I/O with a flush to the disk, DPAPI, a probe process of up to
// 20 s) on a thread of its own, so the UI thread's event loop keeps turning; the caller resumes on
// its own thread afterwards. What the call throws is thrown to the caller.
template<typename Result> QCoro::Task<Result> onWorkerThread(std::function<Result()> work)
{
    std::optional<Result> result;
    std::exception_ptr failure;
    // The coroutine's frame outlives the thread: it waits for the thread to finish below.
    std::unique_ptr<QThread> thread(QThread::create([&result, &failure, &work] {
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    thread->start();
    co_await qCoro(thread.get()).waitForFinished();
    thread->wait();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*result);
}

} // namespace quillkey::windows
