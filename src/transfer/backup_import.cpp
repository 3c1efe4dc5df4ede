#include "backup_import.h"

#include "backup_formats.h"
#include "core/errors.h"
#include "strict_text.h"

#include <QRegularExpression>

namespace quillkey::BackupImport {

namespace {

// The parser's own failures are English and name its internals; the user gets the place.
Json parseFileText(const QString& text)
{
    try {
        return parseJson(text);
    } catch (const FormatError& error) {
        const QRegularExpression position(QStringLiteral("line (\\d+), column (\\d+)"));
        const QRegularExpressionMatch match = position.match(error.message());
        if (match.hasMatch()) {
            throw FormatError(QStringLiteral("JSON 文件 无效：第 %1 行第 %2 列有语法错误。")
                                  .arg(match.captured(1), match.captured(2)));
        }
        if (error.message().contains(u"json.exception")) {
            throw FormatError(QStringLiteral("JSON 文件 无效。"));
        }
        throw;
    }
}

} // namespace

ImportResult parse(const QString& text, const Clock& clock)
{
    // QString::trimmed() does not count the byte-order mark as white space.
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isSpace = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    const QString trimmed = text.sliced(begin, end - begin);
    if (trimmed.isEmpty()) {
        throw FormatError(QStringLiteral("所选文件为空。"));
    }
    BackupText file {trimmed, std::nullopt};
    if (trimmed.startsWith(u'[') || trimmed.startsWith(u'{')) {
        file.json = parseFileText(trimmed);
    }
    for (const BackupFormat& format : BackupFormats::all()) {
        if (format.detect(file)) {
            return format.read(file, clock);
        }
    }
    throw FormatError(QStringLiteral("不支持该 JSON 结构。"));
}

ImportResult parseFile(const QByteArray& bytes, const Clock& clock)
{
    return parse(decodeUtf8Strict(bytes), clock);
}

} // namespace quillkey::BackupImport
