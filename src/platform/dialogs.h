#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace quillkey {

// One button of a choice dialog (icon is the name of an icon of the app's icon set).
struct ChoiceOption
{
    QString label;
    QString icon;
};

// One action of an action sheet.
struct SheetAction
{
    QString label;
    bool destructive = false;
};

// The dialogs a flow may open. The app shows them in QML; tests answer them from a script.
// Every call completes when the dialog has closed.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // The kit's message dialog: title, message and one "确定" button.
    virtual QCoro::Task<> showMessage(QString title, QString message) = 0;
    // The kit's choice dialog: the index of the chosen option, or -1 for "取消".
    virtual QCoro::Task<int> showChoice(QString title, QString message, QList<ChoiceOption> options) = 0;
    // The platform's standard alert with one "确定" button; a tap beside it does not close it.
    virtual QCoro::Task<> alert(QString title, QString message) = 0;
    // The platform's standard question: true when the confirm action was chosen.
    virtual QCoro::Task<bool> confirm(
        QString title, QString message, QString cancelLabel, QString confirmLabel, bool destructive)
        = 0;
    // The platform's action sheet: the index of the chosen action, or -1 for cancel or dismissal.
    virtual QCoro::Task<int> actionSheet(
        QString title, QString message, QList<SheetAction> actions, QString cancelLabel)
        = 0;
};

} // namespace quillkey
