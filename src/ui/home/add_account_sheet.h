#pragma once

#include "ui/kit/page_controller.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillkey {

// The add sheet: asks how a new account should come in. Closes with one of the choices (as int),
// or with no value for "取消".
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

    static constexpr auto kView = "Quillkey/Home/AddAccountSheetView.qml";

    using PageController::PageController;

    Q_INVOKABLE void choose(quillkey::AddAccountSheet::Choice choice);
    Q_INVOKABLE void cancel();

    // "_DesktopAddCodeChoice.qrImage" and so on.
    [[nodiscard]] static QString choiceText(Choice choice);
};

} // namespace quillkey
