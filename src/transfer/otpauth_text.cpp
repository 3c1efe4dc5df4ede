#include "otpauth_text.h"

#include "core/errors.h"
#include "google_migration.h"
#include "otpauth_uri.h"

#include <QRegularExpression>

namespace quillkey::OtpauthText {

ImportResult read(const QString& text, const Clock& clock)
{
    static const QRegularExpression kLineBreaks(QStringLiteral("[\\r\\n]+"));
    QStringList lines;
    for (const QString& line : text.split(kLineBreaks)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(u'#')) {
            lines.append(trimmed);
        }
    }

    if (lines.size() == 1 && lines.constFirst().startsWith(u"otpauth-migration://")) {
        MigrationBatch batch = GoogleMigration::parseLink(lines.constFirst(), clock);
        if (batch.accounts.isEmpty()) {
            throw FormatError(QStringLiteral("Google 验证器迁移数据中没有受支持的 TOTP 条目。"));
        }
        return {QStringLiteral("Google 验证器迁移"), std::move(batch.accounts), batch.unsupportedCount};
    }

    ImportResult result {QStringLiteral("otpauth 文本"), {}, 0};
    for (const QString& line : std::as_const(lines)) {
        if (line.startsWith(u"otpauth://")) {
            result.accounts.append(OtpauthUri::parse(line));
        }
    }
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
