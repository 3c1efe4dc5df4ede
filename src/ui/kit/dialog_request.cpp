/*
 * Holds the texts and options of one dialog and reports its answer and its closing, each at most
 * once.
 */
#include "dialog_request.h"

namespace quillkey {

DialogRequest::DialogRequest(Kind kind, QString title, QString message, QVariantList options, QString cancelLabel,
    QString confirmLabel, bool destructive, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_title(std::move(title))
    , m_message(std::move(message))
    , m_options(std::move(options))
    , m_cancelLabel(std::move(cancelLabel))
    , m_confirmLabel(std::move(confirmLabel))
    , m_destructive(destructive)
{ }

void DialogRequest::answer(int index)
{
    // Later answers, such as a second tap during the closing animation, are dropped.
    if (m_answered) {
        return;
    }
    m_answered = true;
    Q_EMIT answered(index);
}

void DialogRequest::markClosed()
{
    // A repeated call emits nothing, so closed() fires once.
    if (m_closed) {
        return;
    }
    m_closed = true;
    Q_EMIT closed();
}

} // namespace quillkey
