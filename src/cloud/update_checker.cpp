/*
 * Asks the cloud service whether the running version is current, turns its answer into the texts
 * the user sees, applies a forced update found at start-up, and opens a download address. check
 * builds a POST with the version and platform, awaits sendHttp, stamps the arrival time with the
 * injected clock, reads the body leniently into an object, rejects error statuses and answers
 * without a latest version, then fills an UpdateInfo. manualCheckNotice and mandatoryUpdateText
 * only format an UpdateInfo. MandatoryUpdateCheck wraps any Check function and uses a generation
 * counter so that only the newest run reaches its target.
 */
#include "cloud/update_checker.h"

#include "cloud/answer_fields.h"
#include "cloud/clock_check.h"
#include "cloud/cloud_api_client.h"
#include "cloud/device_identity.h"
#include "cloud/http_exchange.h"
#include "core/errors.h"
#include "core/json.h"

#include <QDebug>

namespace quillkey {

UpdateChecker::UpdateChecker(CloudEndpoint endpoint, Clock clock)
    : m_endpoint(std::move(endpoint))
    , m_clock(std::move(clock))
{ }

namespace {

// Only a JSON boolean true counts: a missing key, the string "true" or the number 1 all give
// false.
bool isTrue(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// A text detail is shown as it is, and an absent or null one gives the generic message; any other
// JSON, such as an object or array, is shown as its dumped JSON text.
QString errorDetail(const Json& object)
{
    const auto found = object.find("detail");
    if (found == object.end() || found->is_null()) {
        return QStringLiteral("请求失败");
    }
    if (found->is_string()) {
        return fromStd(found->get<std::string>());
    }
    return dumpJsonText(*found);
}

} // namespace

QCoro::Task<UpdateInfo> UpdateChecker::check(QString currentVersion) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_endpoint.url(QStringLiteral("/api/app/update-check"));
    request.headers = {jsonContentType()};
    request.body = CloudApiClient::jsonBody({{"current_version", currentVersion}, {"platform", clientPlatform()}});
    // The service answers from one table lookup; without a limit of our own a stalled connection
    // would hold the start-up for as long as the system lets it.
    request.limit = m_endpoint.limits.updateCheck;
    request.canceller = m_canceller;
    const HttpAnswer answer = co_await sendHttp(std::move(request), m_endpoint);
    // Read right after the answer arrives and before any parsing, so the Date header is compared
    // with a moment as close to its arrival as possible.
    const qint64 receivedAt = m_clock();

    const QString text = CloudApiClient::answerText(answer);
    // An empty body, or one whose JSON is not an object, leaves an empty object: an error status
    // then reports the generic detail, and a success fails the latest_version check below.
    Json object = Json::object();
    if (!text.isEmpty()) {
        Json parsed = parseJson(text);
        if (parsed.is_object()) {
            object = std::move(parsed);
        }
    }
    // Checked only after the body is read, so that the service's own detail can be shown.
    if (answer.status >= 400) {
        throw AppError(errorDetail(object));
    }

    UpdateInfo info;
    info.latestVersion = answer::text(object, "latest_version").value_or(QString());
    // When answer::text yields nothing or an empty text, value_or leaves latestVersion empty, and
    // the answer is rejected.
    if (info.latestVersion.isEmpty()) {
        throw AppError(QStringLiteral("服务器返回的更新信息无效"));
    }
    info.hasUpdate = isTrue(object, "has_update");
    info.clockOffset = clockOffsetSeconds(answer.header("Date"), receivedAt);
    info.forceUpdate = isTrue(object, "force_update");
    info.minSupportedVersion = answer::text(object, "min_supported_version");
    info.downloadUrl = answer::text(object, "download_url");
    info.releaseNotes = answer::text(object, "release_notes");
    co_return info;
}

namespace {

// An empty text counts as absent, so no section with only a label is produced.
bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// Falls back to the latest version only when the minimum is absent; an empty minimum text is kept
// as it is.
QString minimumVersion(const UpdateInfo& info)
{
    return info.minSupportedVersion ? *info.minSupportedVersion : info.latestVersion;
}

// A label "L" and a text "x" give "\n\nL\nx\n"; the callers' trimmed() removes the final newline
// when this is the last section.
QString section(const QString& label, const std::optional<QString>& text)
{
    return hasText(text) ? QStringLiteral("\n\n") + label + u'\n' + *text + u'\n' : QString();
}

} // namespace

// There are three cases: no update, a forced update, or an optional update. Only the optional case
// shows release notes.
UpdateNotice manualCheckNotice(const UpdateInfo& info, const QString& currentVersion)
{
    if (!info.hasUpdate) {
        return {QStringLiteral("已是最新版本"),
            QStringLiteral("你当前使用的是最新版本（") + info.latestVersion + QStringLiteral("）。")};
    }
    const QString current = QStringLiteral("当前版本：") + currentVersion + u'\n';
    if (info.forceUpdate) {
        return {QStringLiteral("需要强制更新"),
            (current + QStringLiteral("最低支持版本：") + minimumVersion(info)
                + section(QStringLiteral("下载地址："), info.downloadUrl))
                .trimmed()};
    }
    return {QStringLiteral("发现新版本"),
        (current + QStringLiteral("最新版本：") + info.latestVersion
            + section(QStringLiteral("更新说明："), info.releaseNotes)
            + section(QStringLiteral("下载地址："), info.downloadUrl))
            .trimmed()};
}

// The download address comes before the release notes here, which is the reverse of the order in
// manualCheckNotice.
QString mandatoryUpdateText(const UpdateInfo& info, const QString& currentVersion)
{
    return (QStringLiteral("当前版本：") + currentVersion + QStringLiteral("\n最低支持版本：") + minimumVersion(info)
        + section(QStringLiteral("下载地址："), info.downloadUrl)
        + section(QStringLiteral("更新说明："), info.releaseNotes))
        .trimmed();
}

MandatoryUpdateCheck::MandatoryUpdateCheck(QString currentVersion, Check check)
    : m_currentVersion(std::move(currentVersion))
    , m_check(std::move(check))
{ }

QCoro::Task<> MandatoryUpdateCheck::run(QPointer<QObject> guard, MandatoryUpdateTarget& target)
{
    // The generation is taken before the await. Any run started while this one waits increments
    // m_generation and makes this one stale.
    const quint64 generation = ++m_generation;
    try {
        const UpdateInfo info = co_await m_check(m_currentVersion);
        // The owner of this helper is the guarded object: once it is gone, so is `this`.
        if (guard.isNull() || generation != m_generation) {
            co_return;
        }
        // Both setters are called for every current answer; an answer that does not force an
        // update passes nullopt and clears an earlier forced update.
        target.setClockOffset(info.clockOffset);
        target.setMandatoryUpdate(info.forceUpdate ? std::optional<UpdateInfo>(info) : std::nullopt);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Mandatory update check failed: ") + errorText(std::current_exception());
    }
}

QCoro::Task<> openDownloadUrl(QString text, UrlOpener open)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != u"https" || url.host().isEmpty()) {
        throw AppError(QStringLiteral("下载地址必须使用 HTTPS。"));
    }
    bool opened = false;
    // A launcher that throws is treated like one that returns false, so the caller only ever sees
    // the single "could not open" error.
    try {
        opened = co_await open(url);
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        throw AppError(QStringLiteral("无法打开下载地址。"));
    }
}

} // namespace quillkey
