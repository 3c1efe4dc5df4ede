#pragma once

#include "cloud/cloud_endpoint.h"
#include "cloud/http_exchange.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillkey {

// The service's answer to "is there a newer version of this one?".
struct UpdateInfo
{
    bool hasUpdate = false;
    bool forceUpdate = false;
    QString latestVersion; // never empty
    std::optional<QString> minSupportedVersion;
    std::optional<QString> downloadUrl;
    std::optional<QString> releaseNotes;
    // How far this computer's clock is ahead of the service's (seconds, negative when behind), from
    // the answer's Date header; nothing when the answer carried no date.
    std::optional<qint64> clockOffset;

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// What the manual check tells the user about an answer: a title and a text.
struct UpdateNotice
{
    QString title;
    QString text;
};
// "需要强制更新", "发现新版本" or "已是最新版本" with the versions, the notes and the download address.
[[nodiscard]] UpdateNotice manualCheckNotice(const UpdateInfo& info, const QString& currentVersion);
// The body text of the mandatory update screen.
[[nodiscard]] QString mandatoryUpdateText(const UpdateInfo& info, const QString& currentVersion);

// Asks the service about the running version. The program never compares versions itself: the
// service's flags decide.
class UpdateChecker
{
public:
    explicit UpdateChecker(CloudEndpoint endpoint = CloudEndpoint::fromBuild(), Clock clock = systemClock());

    // POST /api/app/update-check. Fails with the service's "detail" (or "请求失败") for an error
    // status and with "服务器返回的更新信息无效" when the answer names no latest version; transport
    // and decoding failures pass through.
    [[nodiscard]] QCoro::Task<UpdateInfo> check(QString currentVersion) const;
    // Requests are abandoned through this canceller (optional), e.g. when their screen goes.
    void setCanceller(RequestCanceller* canceller) { m_canceller = canceller; }

private:
    CloudEndpoint m_endpoint;
    Clock m_clock;
    QPointer<RequestCanceller> m_canceller;
};

// What the start-up's mandatory update check changes: the screen that holds the mandatory update.
class MandatoryUpdateTarget
{
public:
    virtual ~MandatoryUpdateTarget() = default;
    // Set when the service forces an update, cleared when a later answer no longer does.
    virtual void setMandatoryUpdate(std::optional<UpdateInfo> update) = 0;
    // Each answer's reading of this computer's clock against the service's (see UpdateInfo).
    virtual void setClockOffset(std::optional<qint64> seconds) { Q_UNUSED(seconds) }
};

// The start-up's update check and the mandatory screen's "check again". A failure is only logged
// ("Mandatory update check failed: …") and leaves the target as it was. When several checks run at
// once, only the answer to the latest one counts: an older check that answers late must not undo a
// newer answer.
class MandatoryUpdateCheck
{
public:
    using Check = std::function<QCoro::Task<UpdateInfo>(QString currentVersion)>;

    MandatoryUpdateCheck(QString currentVersion, Check check);

    // Runs one check and applies its answer to `target` if the target still exists by then (it is
    // a QObject the caller may delete meanwhile, hence the guard) and no newer check was started.
    QCoro::Task<> run(QPointer<QObject> guard, MandatoryUpdateTarget& target);

private:
    QString m_currentVersion;
    Check m_check;
    quint64 m_generation = 0;
};

// Checks a download address and has it opened by `open` (the platform's URL launcher; it returns
// false, or throws, when it could not). Fails with "下载地址必须使用 HTTPS。" for anything but an
// https:// address with a host, and with "无法打开下载地址。" when it could not be opened.
using UrlOpener = std::function<QCoro::Task<bool>(QUrl url)>;
QCoro::Task<> openDownloadUrl(QString text, UrlOpener open);

} // namespace quillkey
