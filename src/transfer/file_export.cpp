#include "file_export.h"

#include "aegis_json.h"
#include "core/errors.h"
#include "otpauth_text.h"
#include "platform/dialogs.h"
#include "platform/file_picker.h"
#include "quillkey_json.h"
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
    QString base;
    QString extension = QStringLiteral("json");
    switch (format) {
    case AccountFileExportFormat::quillkeyJson:
        base = QStringLiteral("quillkey_backup");
        break;
    case AccountFileExportFormat::aegisJson:
        base = QStringLiteral("aegis_export");
        break;
    case AccountFileExportFormat::otpauthText:
        base = QStringLiteral("otpauth_export");
        extension = QStringLiteral("txt");
        break;
    }
    const QString stamp = QString::number(localTime.date().year()) + localTime.toString(QStringLiteral("MMddHHmmss"));
    return base + u'_' + stamp + u'.' + extension;
}

QByteArray content(AccountFileExportFormat format, const QList<Account>& accounts, const Clock& clock)
{
    if (accounts.isEmpty()) {
        throw FormatError(QStringLiteral("没有可导出的账户。"));
    }
    switch (format) {
    case AccountFileExportFormat::quillkeyJson:
        return QuillkeyJson::write(accounts, clock).toUtf8();
    case AccountFileExportFormat::aegisJson:
        return AegisJson::write(accounts).toUtf8();
    case AccountFileExportFormat::otpauthText:
        return OtpauthText::write(accounts).toUtf8();
    }
    return {};
}

QCoro::Task<> run(AccountFileExportFormat format, Context ctx)
{
    const auto shown = [&ctx] { return !ctx.stillShown || ctx.stillShown(); };
    std::exception_ptr failure;
    try {
        const QList<Account> accounts = co_await vaultAccountsForExport(*ctx.store);
        const QString name = fileName(format, QDateTime::fromMSecsSinceEpoch(ctx.clock()).toLocalTime());
        const QByteArray bytes = content(format, accounts, ctx.clock);
        const auto saved = co_await ctx.files->saveFile(QStringLiteral("保存导出文件"), name, bytes);
        if (!saved) {
            co_return;
        }
        if (shown()) {
            // The suggested name, also when the user picked another one.
            co_await ctx.dialogs->showMessage(QStringLiteral("导出完成"), QStringLiteral("已成功保存 %1。").arg(name));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && shown()) {
        co_await ctx.dialogs->showMessage(QStringLiteral("导出失败"), errorText(failure));
    }
}

} // namespace FileExport

} // namespace quillkey
