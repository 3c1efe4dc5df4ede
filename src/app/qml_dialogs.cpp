/*
 * Turns each dialog call into a DialogRequest owned by this object and hands it to the QML dialog
 * host through the requested signal. run then waits for the request's answered signal and frees
 * the request once the view has closed. The public methods differ only in the kind, texts and
 * option list they pack, and in how they read the integer answer.
 */
#include "qml_dialogs.h"

#include "ui/kit/dialog_request.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace quillkey {

namespace {

const QString kCancel = QStringLiteral("取消");
const QString kOk = QStringLiteral("确定");

// One entry of a request's option list, as a map with label, icon and destructive keys for the QML
// side.
QVariantMap option(const QString& label, const QString& icon, bool destructive)
{
    return {
        {QStringLiteral("label"), label}, {QStringLiteral("icon"), icon}, {QStringLiteral("destructive"), destructive}};
}

} // namespace

QCoro::Task<int> QmlDialogs::run(DialogRequest* request)
{
    // Tells whether the request was destroyed while the coroutine waited, for instance with this
    // object, its parent, going away.
    QPointer<DialogRequest> guard(request);
    Q_EMIT requested(request);
    int answer = -1;
    // A host that answers during the emit has already fired answered, so waiting for the signal
    // then would never return.
    if (!request->isAnswered()) {
        answer = co_await qCoro(request, &DialogRequest::answered);
    }
    if (guard) {
        // The view keeps showing the texts while it fades out: free the request after that.
        if (request->isClosed()) {
            request->deleteLater();
        } else {
            // The connection's context is the request itself, so it goes away together with the
            // request.
            connect(request, &DialogRequest::closed, request, &QObject::deleteLater);
        }
    }
    co_return answer;
}

QCoro::Task<> QmlDialogs::showMessage(QString title, QString message)
{
    co_await run(
        new DialogRequest(DialogRequest::Message, std::move(title), std::move(message), {}, {}, kOk, false, this));
}

QCoro::Task<int> QmlDialogs::showChoice(QString title, QString message, QList<ChoiceOption> options)
{
    QVariantList list;
    for (const ChoiceOption& choice : std::as_const(options)) {
        list.append(option(choice.label, choice.icon, false));
    }
    co_return co_await run(new DialogRequest(
        DialogRequest::Choice, std::move(title), std::move(message), std::move(list), kCancel, {}, false, this));
}

QCoro::Task<> QmlDialogs::alert(QString title, QString message)
{
    co_await run(
        new DialogRequest(DialogRequest::Alert, std::move(title), std::move(message), {}, {}, kOk, false, this));
}

QCoro::Task<bool> QmlDialogs::confirm(
    QString title, QString message, QString cancelLabel, QString confirmLabel, bool destructive)
{
    const int answer = co_await run(new DialogRequest(DialogRequest::Confirm, std::move(title), std::move(message), {},
        std::move(cancelLabel), std::move(confirmLabel), destructive, this));
    // Any other answer, -1 included, counts as declined.
    co_return answer == 1;
}

QCoro::Task<int> QmlDialogs::actionSheet(
    QString title, QString message, QList<SheetAction> actions, QString cancelLabel)
{
    QVariantList list;
    for (const SheetAction& action : std::as_const(actions)) {
        list.append(option(action.label, QString(), action.destructive));
    }
    co_return co_await run(new DialogRequest(DialogRequest::ActionSheet, std::move(title), std::move(message),
        std::move(list), std::move(cancelLabel), {}, false, this));
}

} // namespace quillkey
