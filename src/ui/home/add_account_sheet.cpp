/*
 * Closes the add sheet with its result: choose() completes with the choice's enum value, and
 * cancel() closes with a default, uncompleted PageResult.
 */
#include "add_account_sheet.h"

namespace quillkey {

void AddAccountSheet::choose(Choice choice)
{
    Q_EMIT closeRequested({.completed = true, .choice = static_cast<int>(choice)});
}

void AddAccountSheet::cancel()
{
    Q_EMIT closeRequested(PageResult {});
}

QString AddAccountSheet::choiceText(Choice choice)
{
    switch (choice) {
    case QrImage:
        return QStringLiteral("_DesktopAddCodeChoice.qrImage");
    case File:
        return QStringLiteral("_DesktopAddCodeChoice.file");
    case ManualEntry:
        return QStringLiteral("_DesktopAddCodeChoice.manualEntry");
    }
    return {};
}

} // namespace quillkey
