/*
 * Runs a screen's flow to its end and turns a thrown failure into a dialog. alert() and message()
 * build FailureViews bound to one Dialogs object. run() catches the flow's exception and shows its
 * text only if the screen still exists.
 */
#include "screen_flow.h"

#include "core/errors.h"
#include "platform/dialogs.h"

#include <QLoggingCategory>

namespace quillkey::ScreenFlow {

FailureView alert(Dialogs& dialogs, QString title)
{
    return [&dialogs, title = std::move(title)](QString text) { return dialogs.alert(title, std::move(text)); };
}

FailureView message(Dialogs& dialogs, QString title)
{
    return [&dialogs, title = std::move(title)](QString text) { return dialogs.showMessage(title, std::move(text)); };
}

QCoro::Task<> run(QPointer<QObject> screen, QCoro::Task<> flow, FailureView show)
{
    std::exception_ptr failure;
    try {
        co_await std::move(flow);
    } catch (...) {
        failure = std::current_exception();
    }
    // A flow that succeeded, a screen that is gone or an empty view ends quietly.
    if (!failure || !screen || !show) {
        co_return;
    }
    try {
        QCoro::Task<> shown = show(errorText(failure));
        co_await std::move(shown);
    } catch (...) {
        // Nothing is left to show it with.
        qWarning().noquote() << "A failure could not be shown:" << errorText(failure);
    }
}

} // namespace quillkey::ScreenFlow
