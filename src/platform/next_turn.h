#pragma once

#include <QObject>
#include <QTimer>

#include <coroutine>

namespace quillkey {

// `co_await NextTurn {}` resumes the caller from the event loop rather than from inside the call,
// as a real asynchronous service would. With a context (`NextTurn {this}`), a resumption still
// queued when the context is destroyed is dropped, as a real service's pending job goes with the
// service: the awaiting coroutine then never runs on against freed members.
struct NextTurn
{
    const QObject* context = nullptr;

    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        if (context) {
            QTimer::singleShot(0, context, [handle] { handle.resume(); });
        } else {
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }
    void await_resume() const noexcept { }
};

} // namespace quillkey
