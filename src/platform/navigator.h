#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

namespace quillkey {

// Pages and modal sheets. A page is a controller drawn by a QML view; the controller asks to be
// closed with a result by emitting the signal `closeRequested(QVariant)` (ui/kit's PageController
// has it). The app implements this with a QML stack; tests with a scripted fake.
class Navigator
{
public:
    virtual ~Navigator() = default;

    // Shows a new page: `view` is the QML file of a module under qrc:/qt/qml
    // ("Quillkey/Home/ManualEntryView.qml"), given `controller` as its `controller` property. The
    // navigator owns the controller from now on and deletes it once the page is gone. Completes with
    // the result the page was closed with, or an invalid QVariant when the user went back; fails
    // with a StateError when the view cannot be shown.
    virtual QCoro::Task<QVariant> push(QString view, std::unique_ptr<QObject> controller) = 0;
    // The same as a modal sheet over the current page; a click beside it does not close it.
    virtual QCoro::Task<QVariant> present(QString view, std::unique_ptr<QObject> controller) = 0;
    // Closes every page above the first one; their pushes complete without a result.
    virtual void popToRoot() = 0;
};

} // namespace quillkey
