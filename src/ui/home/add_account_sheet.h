#pragma once

#include "ui/kit/page_controller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The add sheet: asks how a new account should come in. Completes with one of the choices, or closes
// without one for "取消".
class AddAccountSheet : public PageController
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Opened by the home screen")

public:
    enum Choice {
        QrImage,
        File,
        ManualEntry,
    };
    Q_ENUM(Choice)

    using PageController::PageController;

    Q_INVOKABLE void choose(quillkey::AddAccountSheet::Choice choice);
    Q_INVOKABLE void cancel();

    // "_DesktopAddCodeChoice.qrImage" and so on.
    [[nodiscard]] static QString choiceText(Choice choice);
};

} // namespace quillkey
