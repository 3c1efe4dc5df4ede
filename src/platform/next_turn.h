#pragma once

#include <QTimer>

#include <coroutine>

namespace quillkey {

// `co_await NextTurn {}` resumes the caller from the event loop rather than from inside the call,
// as a real asynchronous service would.
struct NextTurn
{
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

} // namespace quillkey
