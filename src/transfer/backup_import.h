#pragma once

#include "import_result.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QString>

// The file import reader: decides the format from the text.
namespace quillkey::BackupImport {

// Reads decoded file text: JSON when it starts with "[" or "{", otherwise otpauth text or a single
// migration link. Throws FormatError ("所选文件为空。" for nothing but white space).
[[nodiscard]] ImportResult parse(const QString& text, const Clock& clock = systemClock());
// The bytes of a picked file: strict UTF-8 first, then parse().
[[nodiscard]] ImportResult parseFile(const QByteArray& bytes, const Clock& clock = systemClock());

} // namespace quillkey::BackupImport
