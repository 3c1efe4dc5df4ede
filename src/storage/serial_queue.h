#pragma once

#include <QObject>

#include <coroutine>
#include <map>

namespace quillkey {

// Turns for coroutines, first come first served. A coroutine takes a ticket, waits until every
// earlier turn has ended, does its work and ends its turn (also when it fails). Waiting
// coroutines are resumed from the event loop, never from inside the coroutine that ends a turn.
class SerialQueue
{
public:
    // Resumptions are posted to the context's thread and dropped when the context is gone.
    explicit SerialQueue(QObject* context);

    [[nodiscard]] quint64 issue() { return ++m_issued; }
    [[nodiscard]] quint64 lastIssued() const { return m_issued; }

    // Completes once every turn up to and including the ticket has ended.
    [[nodiscard]] auto waitUntilEnded(quint64 ticket)
    {
        struct Awaiter
        {
            SerialQueue* queue;
            quint64 ticket;
            bool await_ready() const noexcept { return queue->m_ended >= ticket; }
            void await_suspend(std::coroutine_handle<> handle) { queue->m_waiters.emplace(ticket, handle); }
            void await_resume() const noexcept { }
        };
        return Awaiter {this, ticket};
    }

    // Ends the turn of the ticket when it goes out of scope.
    class Turn
    {
    public:
        Turn(SerialQueue& queue, quint64 ticket)
            : m_queue(queue)
            , m_ticket(ticket)
        { }
        ~Turn() { m_queue.end(m_ticket); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        SerialQueue& m_queue;
        quint64 m_ticket;
    };

private:
    void end(quint64 ticket);

    QObject* m_context;
    quint64 m_issued = 0;
    quint64 m_ended = 0;
    std::multimap<quint64, std::coroutine_handle<>> m_waiters;
};

} // namespace quillkey
