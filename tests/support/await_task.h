#pragma once

#include <QCoro/QCoroTask>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quillkey::test {

namespace detail {

template<typename T> struct TaskOutcome
{
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};

template<> struct TaskOutcome<void>
{
    bool done = false;
    std::exception_ptr error;
};

// The outcome is shared, so a task that outlives a timed-out wait writes into live memory.
template<typename T> QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

} // namespace detail

// Runs the event loop until the task has finished, at most timeoutMs, then returns its value or
// rethrows its failure. A task that does not finish in time throws std::runtime_error.
template<typename T> T awaitTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    auto collector = detail::collect(std::move(task), outcome);
    if (!QTest::qWaitFor([&outcome] { return outcome->done; }, timeoutMs)) {
        throw std::runtime_error("the task did not finish in time");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

} // namespace quillkey::test
