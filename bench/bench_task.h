#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace bench {

namespace detail {

template<typename T> struct TaskOutcome
{
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
};

template<typename T> QCoro::Task<> drive(QCoro::Task<T> task, TaskOutcome<T>& outcome, QEventLoop& loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value.emplace(true);
        } else {
            outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    loop.quit();
}

} // namespace detail

// Runs the task to its end on a local event loop and rethrows its failure. Unlike the tests'
// awaitTask, it never sleeps between turns of the loop, so a timed task is timed alone.
template<typename T> T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    detail::TaskOutcome<T> outcome;
    const QCoro::Task<> driver = detail::drive(std::move(task), outcome, loop);
    if (!outcome.value && !outcome.failure) {
        loop.exec();
    }
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome.value);
    }
}

} // namespace bench
