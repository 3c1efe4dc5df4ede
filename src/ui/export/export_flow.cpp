#include "export_flow.h"

#include "platform/navigator.h"
#include "qr_export_screen.h"
#include "transfer/file_export.h"
#include "transfer/qr_code.h"
#include "transfer/qr_export.h"
#include "ui/flows/screen_flow.h"
#include "ui/flows/transfer_flows.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

namespace quillkey::ExportFlow {

namespace {

const QString kExportFailed = QStringLiteral("导出失败");

// Codes are checked as a high-density screen draws them. At one device pixel per logical pixel
// the densest groups get less than two pixels a module, rounded to one or two, which no reader
// resolves from the exact pixels; refusing them there would refuse exports that scan from such a
// screen (or from a camera, which sees the modules smoothed).
constexpr qreal kCheckedPixelRatio = 2.0;

QCoro::Task<> chooserSteps(Services services, QPointer<QObject> screen)
{
    const QList<ChoiceOption> options = chooserOptions();
    const int chosen = co_await services.dialogs.showChoice(
        QStringLiteral("导出账户"), QStringLiteral("选择你要导出的目标应用或备份格式。"), options);
    if (!screen || chosen < 0 || chosen >= options.size()) {
        co_return;
    }
    co_await runTarget(static_cast<Target>(chosen), services, screen);
}

QCoro::Task<> qrPageSteps(Target target, Services services, QPointer<QObject> screen)
{
    const QList<Account> accounts = co_await vaultAccountsForExport(services.store);
    const QrExport::Kind kind = target == Target::GoogleQr ? QrExport::Kind::Google : QrExport::Kind::Standard;
    const QrExportPage page = kind == QrExport::Kind::Google ? QrExport::googlePage(accounts, services.clock)
                                                             : QrExport::standardPage(accounts);
    // Every code is encoded here, before the page exists: a group too long for a QR code is a
    // failure of the export, not of the painting.
    auto controller = std::make_unique<QrExportScreen>(page);
    // The pictures the page will show, read back before anyone scans them: on a worker thread, as
    // a large vault has a second's worth of codes to decode.
    QFuture<std::exception_ptr> checking
        = QtConcurrent::run([kind, page, symbols = controller->items()->symbols(), paint = services.paintCode, accounts,
                                clock = services.clock]() -> std::exception_ptr {
              try {
                  QrExport::checkPage(
                      kind, page,
                      [&symbols, &paint](qsizetype index) {
                          return paint ? paint(symbols.at(index)) : symbols.at(index).toImage(kCheckedPixelRatio);
                      },
                      accounts, clock);
                  return {};
              } catch (...) {
                  return std::current_exception();
              }
          });
    if (const std::exception_ptr failed = co_await checking) {
        std::rethrow_exception(failed);
    }
    if (!screen) {
        co_return;
    }
    (void)co_await services.navigator.push(std::move(controller));
}

AccountFileExportFormat fileFormat(Target target)
{
    switch (target) {
    case Target::AegisJson:
        return AccountFileExportFormat::aegisJson;
    case Target::QuillkeyJson:
        return AccountFileExportFormat::quillkeyJson;
    default:
        return AccountFileExportFormat::otpauthText;
    }
}

} // namespace

QList<ChoiceOption> chooserOptions()
{
    return {
        {QStringLiteral("Google 验证器迁移二维码"), QStringLiteral("qr-code-outline")},
        {QStringLiteral("微软 / 标准二维码"), QStringLiteral("qr-code-scan-outline")},
        {QStringLiteral("Aegis JSON 备份"), QStringLiteral("archive-outline")},
        {QStringLiteral("岚钥 JSON 备份"), QStringLiteral("archive")},
        {QStringLiteral("otpauth 文本文件"), QStringLiteral("document-text-outline")},
    };
}

QCoro::Task<> run(Services services, QPointer<QObject> screen)
{
    if (!screen) {
        co_return;
    }
    // Named, not temporaries: GCC 12 mishandles temporaries with destructors inside co_await.
    ScreenFlow::FailureView show = ScreenFlow::message(services.dialogs, kExportFailed);
    QCoro::Task<> steps = chooserSteps(services, screen);
    co_await ScreenFlow::run(screen, std::move(steps), std::move(show));
}

QCoro::Task<> runTarget(Target target, Services services, QPointer<QObject> screen)
{
    if (!screen) {
        co_return;
    }
    if (target == Target::GoogleQr || target == Target::StandardQr) {
        ScreenFlow::FailureView show = ScreenFlow::message(services.dialogs, kExportFailed);
        QCoro::Task<> steps = qrPageSteps(target, services, screen);
        co_await ScreenFlow::run(screen, std::move(steps), std::move(show));
        co_return;
    }
    const TransferFlows::ExportServices fileServices {
        services.store, services.dialogs, services.files, services.clock, services.writeFile};
    QCoro::Task<> exported = TransferFlows::exportFile(fileFormat(target), fileServices, screen);
    co_await std::move(exported);
}

} // namespace quillkey::ExportFlow
