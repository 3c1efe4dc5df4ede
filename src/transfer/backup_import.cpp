#include "backup_import.h"

#include "backup_formats.h"
#include "core/errors.h"
#include "strict_text.h"

#include <vector>

namespace quillkey::BackupImport {

namespace {

// Reads valid UTF-8. The text is never copied whole: a JSON file is parsed once, keeping only what
// the JSON formats read, and text files are read line by line.
ImportResult parseUtf8(QByteArrayView utf8, const Clock& clock)
{
    const QByteArrayView trimmed = trimmedUtf8(utf8, true);
    if (trimmed.isEmpty()) {
        throw FormatError(QStringLiteral("所选文件为空。"));
    }
    BackupText file {trimmed, std::nullopt};
    if (trimmed.startsWith('[') || trimmed.startsWith('{')) {
        std::vector<const JsonReading*> readings;
        for (const BackupFormat& format : BackupFormats::all()) {
            if (format.json) {
                readings.push_back(format.json);
            }
        }
        file.json = ImportJson::read(trimmed, readings);
    }
    for (const BackupFormat& format : BackupFormats::all()) {
        if (format.detect(file)) {
            return format.read(file, clock);
        }
    }
    throw FormatError(QStringLiteral("不支持该 JSON 结构。"));
}

} // namespace

ImportResult parse(const QString& text, const Clock& clock)
{
    return parseUtf8(text.toUtf8(), clock);
}

ImportResult parseFile(const QByteArray& bytes, const Clock& clock)
{
    checkUtf8Strict(bytes);
    return parseUtf8(bytes, clock);
}

} // namespace quillkey::BackupImport
