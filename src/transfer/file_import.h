#pragma once

#include "import_context.h"
#include "import_result.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace quillkey {

class FilePicker;
class VaultStore;

// What a finished file import reports.
struct FileImportOutcome
{
    QString sourceLabel;
    int unsupportedCount = 0;
    AddOutcome outcome;

    // "已从 <label> 导入 …", the text of the "导入完成" message.
    [[nodiscard]] QString message() const;
};

namespace FileImport {

// The steps both file imports share: pick one file of any type, read it (strict UTF-8, then the
// file import reader) and add its accounts. None when the user cancelled. Throws on failure.
[[nodiscard]] QCoro::Task<std::optional<FileImportOutcome>> pickAndImport(
    FilePicker& files, VaultStore& store, Clock clock = systemClock());

// The home screen's file import after it has set its busy flag: the shared steps, then reload and
// sync, then the alert "导入完成" or "导入失败" while the screen is shown. Never throws.
[[nodiscard]] QCoro::Task<> runFromHome(FilePicker& files, ImportContext ctx, Clock clock = systemClock());

} // namespace FileImport

} // namespace quillkey
