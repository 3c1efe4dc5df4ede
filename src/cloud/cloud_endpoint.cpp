/*
 * Checks and normalises the configured service address and turns it into the endpoint the client
 * uses; serviceBaseUrl runs the check once and fromBuild copies its result.
 */
#include "cloud/cloud_endpoint.h"

#include "core/errors.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace quillkey {

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString normaliseServiceUrl(const QString& configured)
{
    QString text = configured.trimmed();
    if (text.isEmpty()) {
        text = QStringLiteral(QUILLKEY_DEFAULT_SERVICE_URL);
    }
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    // Slashes go before parsing, so an address ending in "/" has an empty path and passes, while
    // one ending in "/api/" still fails the path rule.
    text.remove(trailingSlashes);

    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    const bool localPlain = scheme == QLatin1String("http") && isLoopbackHost(url.host());
    if (!url.isValid() || url.host().isEmpty() || !(secure || localPlain) || !url.userInfo().isEmpty()
        || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()) {
        throw FormatError(
            QStringLiteral("云服务地址无效：%1（必须是 https:// 地址，本机服务可用 http://，且不能带路径或参数）")
                .arg(configured.trimmed()));
    }
    return text;
}

const QString& serviceBaseUrl()
{
    // If the check throws, the static stays uninitialised and the next call runs it again.
    static const QString url = normaliseServiceUrl(QStringLiteral(QUILLKEY_SERVICE_BASE_URL));
    return url;
}

CloudEndpoint CloudEndpoint::fromBuild()
{
    CloudEndpoint endpoint;
    endpoint.baseUrl = serviceBaseUrl();
    return endpoint;
}

} // namespace quillkey
