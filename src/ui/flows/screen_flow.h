#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace quillkey {

class Dialogs;

// How a screen's flows end when something fails: caught at the top of the flow and shown to the
// user with the failure's text, unless the screen is gone by then.
namespace ScreenFlow {

// Shows a failure's text; called only while the screen still exists.
using FailureView = std::function<QCoro::Task<>(QString text)>;

// The alert "<title>" (one "确定" button) with the text.
[[nodiscard]] FailureView alert(Dialogs& dialogs, QString title);
// The message dialog "<title>" with the text.
[[nodiscard]] FailureView message(Dialogs& dialogs, QString title);

// Awaits the flow; a failure is shown through `show` while `screen` exists. Never throws. A
// caller that does not wait may drop the returned task: the flow runs on to its end.
QCoro::Task<> run(QPointer<QObject> screen, QCoro::Task<> flow, FailureView show);

} // namespace ScreenFlow

} // namespace quillkey
