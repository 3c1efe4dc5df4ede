#include "qr_export.h"

#include "core/errors.h"
#include "file_export.h"
#include "google_migration.h"
#include "otpauth_uri.h"

namespace quillkey::QrExport {

QrExportPage standardPage(const QList<Account>& accounts)
{
    QrExportPage page {QStringLiteral("标准二维码"),
        QStringLiteral("适合支持标准 TOTP 二维码逐个扫描导入的应用，包括 Microsoft Authenticator 的手动迁移。"), {}};
    for (const Account& account : accounts) {
        page.items.append({account.issuer(), account.name(), OtpauthUri::build(account)});
    }
    return page;
}

QrExportPage googlePage(const QList<Account>& accounts, const Clock& clock)
{
    if (std::none_of(accounts.cbegin(), accounts.cend(), GoogleMigration::isExportable)) {
        throw FormatError(QStringLiteral("保险库中没有符合 Google 迁移格式的账户。"));
    }
    QrExportPage page {QStringLiteral("Google 迁移"),
        QStringLiteral("在接收设备上打开 Google 验证器，选择“迁移账户”中的“导入账户”。"), {}};
    for (const MigrationCode& code : GoogleMigration::buildBatches(accounts, clock)) {
        page.items.append({QStringLiteral("第 %1 / %2 批").arg(code.index + 1).arg(code.count),
            QStringLiteral("这个二维码包含 %1 个账户。").arg(code.accounts.size()), code.link});
    }
    return page;
}

QCoro::Task<QrExportPage> standardPageFromVault(VaultStore& store)
{
    co_return standardPage(co_await vaultAccountsForExport(store));
}

QCoro::Task<QrExportPage> googlePageFromVault(VaultStore& store, Clock clock)
{
    co_return googlePage(co_await vaultAccountsForExport(store), clock);
}

} // namespace quillkey::QrExport
