#include "manual_entry.h"

#include "base32.h"
#include "errors.h"
#include "uuid.h"

namespace quillkey {

Account manualEntryAccount(const QString& issuer, const QString& name, const QString& secret)
{
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty()) {
        throw FormatError(QStringLiteral("请输入账户名。"));
    }
    // Upper case without any space; nothing else is stripped, so a tab or a hyphen is refused below.
    const auto normalizedSecret = Base32::normalizeSecret(secret);
    if (!normalizedSecret) {
        throw FormatError(QStringLiteral("请输入密钥。"));
    }
    if (!Base32::isValidSecret(*normalizedSecret)) {
        throw FormatError(QStringLiteral("Base32 密钥只能包含 A-Z 和 2-7。"));
    }
    const QString trimmedIssuer = issuer.trimmed();
    return Account(newUuid(), trimmedName, trimmedIssuer.isEmpty() ? QStringLiteral("自定义") : trimmedIssuer,
        *normalizedSecret, QStringLiteral("SHA1"), Account::kDefaultDigits, Account::kDefaultPeriod);
}

} // namespace quillkey
