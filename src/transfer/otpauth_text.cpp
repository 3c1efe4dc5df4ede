#include "otpauth_text.h"

#include "core/errors.h"
#include "google_migration.h"
#include "otpauth_uri.h"
#include "strict_text.h"

namespace quillkey::OtpauthText {

namespace {

// Calls `line` with every line that counts, trimmed: lines end at runs of carriage returns and
// line feeds; empty lines and "#" comments do not count. Stops when `line` returns false.
template<typename Line> void forEachLine(QByteArrayView text, Line line)
{
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = from;
        while (to < text.size() && text[to] != '\r' && text[to] != '\n') {
            ++to;
        }
        const QByteArrayView trimmed = trimmedUtf8(text.sliced(from, to - from));
        if (!trimmed.isEmpty() && !trimmed.startsWith('#') && !line(trimmed)) {
            return;
        }
        from = to + 1;
    }
}

} // namespace

ImportResult read(const QString& text, const Clock& clock)
{
    return readUtf8(text.toUtf8(), clock);
}

ImportResult readUtf8(QByteArrayView text, const Clock& clock)
{
    // A single migration link is read as such; the file is walked line by line, never split into
    // copies, since such a link can be as large as the file.
    int lines = 0;
    QByteArrayView first;
    forEachLine(text, [&](QByteArrayView line) {
        if (++lines == 1) {
            first = line;
        }
        return lines < 2;
    });

    if (lines == 1 && first.startsWith("otpauth-migration://")) {
        MigrationBatch batch = GoogleMigration::parseLinkUtf8(first, clock);
        if (batch.accounts.isEmpty()) {
            throw FormatError(QStringLiteral("Google 验证器迁移数据中没有受支持的 TOTP 条目。"));
        }
        return {QStringLiteral("Google 验证器迁移"), std::move(batch.accounts), batch.unsupportedCount};
    }

    ImportResult result {QStringLiteral("otpauth 文本"), {}, 0};
    forEachLine(text, [&result](QByteArrayView line) {
        if (line.startsWith("otpauth://")) {
            result.accounts.append(OtpauthUri::parse(QString::fromUtf8(line)));
        }
        return true;
    });
    if (result.accounts.isEmpty()) {
        throw FormatError(QStringLiteral("仅支持岚钥 JSON、Aegis JSON、Google 迁移文本和 otpauth:// 文本。"));
    }
    return result;
}

QString write(const QList<Account>& accounts)
{
    QStringList lines;
    lines.reserve(accounts.size());
    for (const Account& account : accounts) {
        lines.append(OtpauthUri::build(account));
    }
    return lines.join(u'\n');
}

} // namespace quillkey::OtpauthText
