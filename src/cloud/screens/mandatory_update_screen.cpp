/*
 * Backs the forced-update screen: its text is built once from the update and current version,
 * openDownload launches the download address with a failure message, and recheck hands over to the
 * owner's callback.
 */
#include "mandatory_update_screen.h"

#include "platform/dialogs.h"
#include "platform/url_launcher.h"
#include "ui/flows/screen_flow.h"

#include <QPointer>

namespace quillkey {

namespace {

const QString kOpenFailed = QStringLiteral("无法打开下载地址");

} // namespace

MandatoryUpdateScreen::MandatoryUpdateScreen(
    UpdateInfo update, QString currentVersion, Services services, std::function<void()> recheck, QObject* parent)
    : QObject(parent)
    , m_update(std::move(update))
    , m_text(mandatoryUpdateText(m_update, currentVersion))
    , m_services(services)
    , m_recheck(std::move(recheck))
{ }

bool MandatoryUpdateScreen::canOpenDownload() const
{
    // A missing address and an empty one both count as none.
    return m_update.downloadUrl && !m_update.downloadUrl->isEmpty();
}

void MandatoryUpdateScreen::openDownload()
{
    (void)openDownloadFlow();
}

QCoro::Task<> MandatoryUpdateScreen::openDownloadFlow()
{
    if (!canOpenDownload()) {
        co_return;
    }
    UrlLauncher& urls = m_services.urls;
    // Reports success once open completes; a failure of open propagates out of the lambda.
    auto open = [&urls](QUrl url) -> QCoro::Task<bool> {
        co_await urls.open(std::move(url));
        co_return true;
    };
    co_await ScreenFlow::run(QPointer<QObject>(this), openDownloadUrl(*m_update.downloadUrl, open),
        ScreenFlow::message(m_services.dialogs, kOpenFailed));
}

void MandatoryUpdateScreen::recheck()
{
    // Without a callback nothing happens.
    if (m_recheck) {
        m_recheck();
    }
}

} // namespace quillkey
