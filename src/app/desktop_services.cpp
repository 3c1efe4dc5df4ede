#include "desktop_services.h"

#include "core/errors.h"

#if defined(Q_OS_WIN)
#include "platform/windows/qt/windows_clipboard.h"
#endif

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

namespace quillkey {

namespace {
const QString kBadAddress = QStringLiteral("无法打开该地址。");
const QString kNoBrowser = QStringLiteral("无法打开浏览器。");
} // namespace

void GuiClipboard::setText(const QString& text)
{
#if defined(Q_OS_WIN)
    // Straight through Win32, with the formats that keep the code out of the clipboard history
    // (Win+V), the cloud clipboard and clipboard monitors.
    if (setPrivateClipboardText(text)) {
        return;
    }
#endif
    // A code is a secret: the hint asks clipboard managers (Klipper, GPaste, CopyQ, …) to leave it
    // out of their history.
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(kPasswordManagerHint), QByteArrayLiteral("secret"));
#if defined(Q_OS_WIN)
    // The same formats through Qt's clipboard when the direct write failed.
    const QByteArray no(4, '\0');
    data->setData(
        QStringLiteral("application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\""), no);
    data->setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanIncludeInClipboardHistory\""), no);
    data->setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanUploadToCloudClipboard\""), no);
#endif
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

QCoro::Task<> DesktopUrlLauncher::open(QUrl url)
{
    // A folder of the app's own (the backups) opens in the file manager.
    const bool localFolder = url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
    if (!localFolder && (url.scheme() != u"https" || url.host().isEmpty())) {
        throw StateError(kBadAddress);
    }
    if (!QDesktopServices::openUrl(url)) {
        throw StateError(kNoBrowser);
    }
    co_return;
}

} // namespace quillkey
