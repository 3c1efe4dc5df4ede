#pragma once

#include "platform/dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

namespace quillkey::test {

// Scripted dialogs: every call is recorded, and the dialogs that give an answer take it from a
// queue. Each call completes on a later turn of the event loop, as a real dialog does.
class FakeDialogs : public Dialogs
{
public:
    enum class Kind { Message, Choice, Alert, Confirm, ActionSheet };

    struct Call
    {
        Kind kind = Kind::Message;
        QString title;
        QString message;
        QList<ChoiceOption> options;
        QList<SheetAction> actions;
        QString cancelLabel;
        QString confirmLabel;
        bool destructive = false;

        // "alert: title | message", "message: …", "choice: …", "confirm: …", "sheet: …".
        [[nodiscard]] QString text() const;
    };

    QCoro::Task<> showMessage(QString title, QString message) override;
    QCoro::Task<int> showChoice(QString title, QString message, QList<ChoiceOption> options) override;
    QCoro::Task<> alert(QString title, QString message) override;
    QCoro::Task<bool> confirm(
        QString title, QString message, QString cancelLabel, QString confirmLabel, bool destructive) override;
    QCoro::Task<int> actionSheet(
        QString title, QString message, QList<SheetAction> actions, QString cancelLabel) override;

    // Answers used in order. Without a queued answer a choice or a sheet is cancelled (-1) and a
    // confirmation declined.
    void queueChoice(int index) { m_choices.enqueue(index); }
    void queueConfirm(bool confirmed) { m_confirms.enqueue(confirmed); }
    void queueActionSheet(int index) { m_sheets.enqueue(index); }

    // Runs when a dialog opens, before it answers (a test may close the screen there).
    void setOnOpen(std::function<void(const Call&)> hook) { m_onOpen = std::move(hook); }

    [[nodiscard]] const QList<Call>& calls() const { return m_calls; }
    // Call::text() of every call so far.
    [[nodiscard]] QStringList log() const;
    void clear() { m_calls.clear(); }

private:
    QCoro::Task<> open(Call call);

    QList<Call> m_calls;
    QQueue<int> m_choices;
    QQueue<bool> m_confirms;
    QQueue<int> m_sheets;
    std::function<void(const Call&)> m_onOpen;
};

} // namespace quillkey::test
