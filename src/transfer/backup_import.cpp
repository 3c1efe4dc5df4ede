#include "backup_import.h"

#include "accounts_json.h"
#include "core/errors.h"
#include "otpauth_text.h"
#include "strict_text.h"

namespace quillkey::BackupImport {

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
    if (trimmed.startsWith(u'[') || trimmed.startsWith(u'{')) {
        return AccountsJson::read(trimmed);
    }
    return OtpauthText::read(trimmed, clock);
}

ImportResult parseFile(const QByteArray& bytes, const Clock& clock)
{
    return parse(decodeUtf8Strict(bytes), clock);
}

} // namespace quillkey::BackupImport
