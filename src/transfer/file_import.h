#pragma once

#include "import_result.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace quillkey {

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

// A file's bytes as the file import reads them: checked against the import limits before the
// reader sees them (size, nesting, number of entries) and after (number of accounts).
[[nodiscard]] ImportResult readBytes(const QByteArray& bytes, const Clock& clock = systemClock());

// A picked file's bytes into the vault: the import limits, strict UTF-8, the file import reader, then one add
// transaction. Throws the reader's FormatError or the store's failure; nothing is stored then.
[[nodiscard]] QCoro::Task<FileImportOutcome> importBytes(
    VaultStore& store, QByteArray bytes, Clock clock = systemClock());

} // namespace FileImport

} // namespace quillkey
