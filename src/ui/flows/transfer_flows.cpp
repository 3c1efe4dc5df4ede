#include "transfer_flows.h"

#include "platform/dialogs.h"
#include "platform/file_picker.h"
#include "screen_flow.h"

#include <QDateTime>
#include <QFileInfo>

namespace quillkey::TransferFlows {

namespace {

QCoro::Task<> exportSteps(AccountFileExportFormat format, ExportServices services, QPointer<QObject> screen)
{
    const QList<Account> accounts = co_await vaultAccountsForExport(services.store);
    const QString name = FileExport::fileName(format, QDateTime::fromMSecsSinceEpoch(services.clock()).toLocalTime());
    const QByteArray bytes = FileExport::content(format, accounts, services.clock);
    // The screen closed while the vault was read: no save dialog for a screen that is gone.
    if (!screen) {
        co_return;
    }
    const auto path = co_await services.files.chooseSavePath(QStringLiteral("保存导出文件"), name);
    if (!path) {
        co_return;
    }
    // Written even when the screen closed meanwhile: the user chose where it goes.
    FileExport::save(*path, format, accounts, bytes, services.clock, services.writeFile);
    if (!screen) {
        co_return;
    }
    // The name of the file actually written (the user may have renamed it), without its folder.
    const QString written = QFileInfo(*path).fileName();
    co_await services.dialogs.showMessage(
        QStringLiteral("导出完成"), QStringLiteral("已成功保存 %1。").arg(written.isEmpty() ? name : written));
}

} // namespace

QCoro::Task<std::optional<FileImportOutcome>> pickAndImportFile(FilePicker& files, VaultStore& store, Clock clock)
{
    const auto file = co_await files.openFile(QString(), {}, QString());
    if (!file) {
        co_return std::nullopt;
    }
    co_return co_await FileImport::importBytes(store, file->bytes, std::move(clock));
}

QCoro::Task<> exportFile(AccountFileExportFormat format, ExportServices services, QPointer<QObject> screen)
{
    Dialogs& dialogs = services.dialogs;
    // Named, not temporaries: GCC 12 mishandles temporaries with destructors inside co_await.
    ScreenFlow::FailureView show = ScreenFlow::message(dialogs, QStringLiteral("导出失败"));
    QCoro::Task<> steps = exportSteps(format, services, screen);
    co_await ScreenFlow::run(screen, std::move(steps), std::move(show));
}

} // namespace quillkey::TransferFlows
