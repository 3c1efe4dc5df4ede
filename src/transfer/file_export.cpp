#include "file_export.h"

#include "core/errors.h"
#include "storage/vault_store.h"

namespace quillkey {

QCoro::Task<QList<Account>> vaultAccountsForExport(VaultStore& store)
{
    QList<Account> accounts = co_await store.getAccounts();
    if (accounts.isEmpty()) {
        throw FormatError(QStringLiteral("保险库中还没有账户。"));
    }
    co_return accounts;
}

namespace FileExport {

QString fileName(AccountFileExportFormat format, const QDateTime& localTime)
{
    const BackupFormat::Export& target = BackupFormats::exportOf(format);
    const QString stamp = QString::number(localTime.date().year()) + localTime.toString(QStringLiteral("MMddHHmmss"));
    return QString::fromUtf16(target.fileBase) + u'_' + stamp + u'.' + QString::fromUtf16(target.extension);
}

QByteArray content(AccountFileExportFormat format, const QList<Account>& accounts, const Clock& clock)
{
    if (accounts.isEmpty()) {
        throw FormatError(QStringLiteral("没有可导出的账户。"));
    }
    return BackupFormats::exportOf(format).write(accounts, clock).toUtf8();
}

} // namespace FileExport

} // namespace quillkey
