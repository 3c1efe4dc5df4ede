/*
 * Scripted dialogs: each dialog method first takes its answer from its queue, then builds a Call
 * and hands it to open(). open() records the call, runs the test's hook and yields one event-loop
 * turn before the answer is returned. Call::text() and log() turn the recorded calls into one line
 * each, for comparing in tests.
 */
#include "fake_dialogs.h"

#include "platform/next_turn.h"

#include <QTimer>

#include <coroutine>

namespace quillkey::test {

QString FakeDialogs::Call::text() const
{
    // Indexed by the Kind value, so this order must follow the enum: Message, Choice, Alert,
    // Confirm, ActionSheet.
    static const char* const kNames[] = {"message", "choice", "alert", "confirm", "sheet"};
    QString line = QString::fromLatin1(kNames[static_cast<int>(kind)]) + QStringLiteral(": ") + title
        + QStringLiteral(" | ") + message;
    // Options and sheet actions are appended in brackets, e.g. a choice titled "Pick" asking
    // "Which?" with options A and B gives "choice: Pick | Which? [A] [B]".
    for (const ChoiceOption& option : options) {
        line += QStringLiteral(" [") + option.label + u']';
    }
    for (const SheetAction& action : actions) {
        line += QStringLiteral(" [") + action.label + u']';
    }
    return line;
}

QStringList FakeDialogs::log() const
{
    QStringList lines;
    for (const Call& call : m_calls) {
        lines.append(call.text());
    }
    return lines;
}

QCoro::Task<> FakeDialogs::open(Call call)
{
    // The call is recorded before the hook runs, so a hook already finds it in calls() and log().
    m_calls.append(call);
    if (m_onOpen) {
        m_onOpen(call);
    }
    // Yielding means the caller never gets its answer in the same turn it asked, as with a real
    // dialog.
    co_await NextTurn {};
}

QCoro::Task<> FakeDialogs::showMessage(QString title, QString message)
{
    Call call;
    call.kind = Kind::Message;
    call.title = std::move(title);
    call.message = std::move(message);
    co_await open(std::move(call));
}

QCoro::Task<int> FakeDialogs::showChoice(QString title, QString message, QList<ChoiceOption> options)
{
    // The answer is dequeued before open() runs the hook, so an answer the hook queues applies to
    // the next dialog, not this one.
    const int answer = m_choices.isEmpty() ? -1 : m_choices.dequeue();
    Call call;
    call.kind = Kind::Choice;
    call.title = std::move(title);
    call.message = std::move(message);
    call.options = std::move(options);
    co_await open(std::move(call));
    co_return answer;
}

QCoro::Task<> FakeDialogs::alert(QString title, QString message)
{
    Call call;
    call.kind = Kind::Alert;
    call.title = std::move(title);
    call.message = std::move(message);
    co_await open(std::move(call));
}

QCoro::Task<bool> FakeDialogs::confirm(
    QString title, QString message, QString cancelLabel, QString confirmLabel, bool destructive)
{
    // An empty queue gives false without dequeuing, so a confirm nobody scripted is declined.
    const bool answer = !m_confirms.isEmpty() && m_confirms.dequeue();
    Call call;
    call.kind = Kind::Confirm;
    call.title = std::move(title);
    call.message = std::move(message);
    call.cancelLabel = std::move(cancelLabel);
    call.confirmLabel = std::move(confirmLabel);
    call.destructive = destructive;
    co_await open(std::move(call));
    co_return answer;
}

QCoro::Task<int> FakeDialogs::actionSheet(
    QString title, QString message, QList<SheetAction> actions, QString cancelLabel)
{
    const int answer = m_sheets.isEmpty() ? -1 : m_sheets.dequeue();
    Call call;
    call.kind = Kind::ActionSheet;
    call.title = std::move(title);
    call.message = std::move(message);
    call.actions = std::move(actions);
    call.cancelLabel = std::move(cancelLabel);
    co_await open(std::move(call));
    co_return answer;
}

} // namespace quillkey::test
