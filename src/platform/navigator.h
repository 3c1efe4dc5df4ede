#pragma once

#include "platform/page_result.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

namespace quillkey {

// Pages and modal sheets. A page is a controller drawn by a view; the navigator knows which view
// draws which controller class. The controller asks to be closed by emitting the signal
// `closeRequested(quillkey::PageResult)` (ui/kit's PageController has it). The app implements this
// with a QML stack; tests with a scripted fake.
class Navigator
{
public:
    virtual ~Navigator() = default;

    // Shows a new page drawn by the view of `controller`'s class. The navigator owns the controller
    // from now on and deletes it once the page is gone. Completes with the result the page was closed
    // with (not completed when the user went back); fails with a StateError when the page cannot be
    // shown.
    virtual QCoro::Task<PageResult> push(std::unique_ptr<QObject> controller) = 0;
    // The same as a modal sheet over the current page; a click beside it does not close it.
    virtual QCoro::Task<PageResult> present(std::unique_ptr<QObject> controller) = 0;
    // Closes every page above the first one; their pushes complete without a result.
    virtual void popToRoot() = 0;
};

} // namespace quillkey
