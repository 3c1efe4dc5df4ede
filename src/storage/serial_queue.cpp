#include "serial_queue.h"

#include <QMetaObject>

namespace quillkey {

SerialQueue::SerialQueue(QObject* context)
    : m_context(context)
{ }

void SerialQueue::end(quint64 ticket)
{
    // Turns start only after the previous one ended, so they end in ticket order.
    Q_ASSERT(ticket == m_ended + 1);
    m_ended = ticket;
    const auto last = m_waiters.upper_bound(m_ended);
    for (auto it = m_waiters.begin(); it != last; ++it) {
        QMetaObject::invokeMethod(
            m_context, [handle = it->second] { handle.resume(); }, Qt::QueuedConnection);
    }
    m_waiters.erase(m_waiters.begin(), last);
}

} // namespace quillkey
