#pragma once

#include "platform/dialogs.h"
#include "ui/kit/dialog_request.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The app's dialogs: each call becomes a DialogRequest that the window's dialog host shows.
class QmlDialogs : public QObject, public Dialogs
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app")

public:
    using QObject::QObject;

    QCoro::Task<> showMessage(QString title, QString message) override;
    QCoro::Task<int> showChoice(QString title, QString message, QList<ChoiceOption> options) override;
    QCoro::Task<> alert(QString title, QString message) override;
    QCoro::Task<bool> confirm(
        QString title, QString message, QString cancelLabel, QString confirmLabel, bool destructive) override;
    QCoro::Task<int> actionSheet(
        QString title, QString message, QList<SheetAction> actions, QString cancelLabel) override;

Q_SIGNALS:
    // For the QML dialog host.
    void requested(quillkey::DialogRequest* request);

private:
    QCoro::Task<int> run(DialogRequest* request);
};

} // namespace quillkey
