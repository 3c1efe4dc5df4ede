#include "desktop_services.h"

#include "core/errors.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace quillkey {

namespace {
const QString kBadAddress = QStringLiteral("无法打开该地址。");
const QString kNoBrowser = QStringLiteral("无法打开浏览器。");
} // namespace

void GuiClipboard::setText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QCoro::Task<> DesktopUrlLauncher::open(QUrl url)
{
    if (url.scheme() != u"https" || url.host().isEmpty()) {
        throw StateError(kBadAddress);
    }
    if (!QDesktopServices::openUrl(url)) {
        throw StateError(kNoBrowser);
    }
    co_return;
}

} // namespace quillkey
