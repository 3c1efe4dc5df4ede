/*
 * Turns an HttpRequest into one network exchange: buildRequest fixes redirect, cache, cookie and
 * TLS settings, sendHttp sends it and waits under one deadline that a RequestCanceller can also
 * cut short, and the outcome is sorted into an HttpAnswer or a TransportError by kind. Any reply
 * carrying an HTTP status becomes an answer, whatever the status.
 */
#include "cloud/http_exchange.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

namespace quillkey {

QByteArray HttpAnswer::header(QByteArrayView name) const
{
    // Linear scan; with duplicate names the first wins.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QPair<QByteArray, QByteArray> bearerHeader(const QString& token)
{
    return {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()};
}

QPair<QByteArray, QByteArray> jsonContentType()
{
    return {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")};
}

namespace {

QNetworkRequest buildRequest(const HttpRequest& request, const CloudEndpoint& endpoint)
{
    QNetworkRequest built {QUrl(request.url, QUrl::StrictMode)};
    // Redirects are manual, the cache is bypassed, and cookies are neither sent nor stored
    // automatically.
    built.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    built.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    built.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    built.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto& [name, value] : request.headers) {
        built.setRawHeader(name, value);
    }
    // Extra certificates are added to the default authorities rather than replacing them; without
    // any, the request keeps the default configuration.
    if (!endpoint.extraTrustedCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(endpoint.extraTrustedCertificates);
        built.setSslConfiguration(tls);
    }
    return built;
}

// Errors of the connection itself (codes 1–99, the proxy's 101–199) and a broken HTTP exchange.
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    // E.g. ConnectionRefusedError is 1 and ProxyConnectionRefusedError 101; OperationCanceledError
    // also falls in range but is handled before this is asked.
    const int code = static_cast<int>(error);
    return (code >= 1 && code < 100) || (code >= 101 && code < 200) || error == QNetworkReply::ProtocolFailure
        || error == QNetworkReply::UnknownProxyError;
}

HttpAnswer answerOf(QNetworkReply& reply)
{
    HttpAnswer answer;
    answer.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.headers = reply.rawHeaderPairs();
    answer.body = reply.readAll();
    return answer;
}

} // namespace

QCoro::Task<HttpAnswer> sendHttp(HttpRequest request, const CloudEndpoint& endpoint)
{
    // A fresh client per request: nothing (connections, cookies, credentials) is shared.
    co_return co_await sendHttp(std::move(request), endpoint, std::make_shared<QNetworkAccessManager>());
}

QCoro::Task<HttpAnswer> sendHttp(
    HttpRequest request, const CloudEndpoint& endpoint, std::shared_ptr<QNetworkAccessManager> client)
{
    // An already cancelled request fails before anything is sent.
    if (request.canceller && request.canceller->isCancelled()) {
        throw TransportError(TransportError::Kind::Cancelled, QStringLiteral("请求已取消"));
    }
    QNetworkAccessManager& manager = *client;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const QNetworkRequest built = buildRequest(request, endpoint);
    // Other methods always send request.body, even an empty one.
    const bool bodiless = request.method == "GET" || request.method == "DELETE";
    std::unique_ptr<QNetworkReply> reply(bodiless ? manager.sendCustomRequest(built, request.method)
                                                  : manager.sendCustomRequest(built, request.method, request.body));

    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The lambda's context is the reply, so the connection ends with it; the referenced locals
    // live until the coroutine returns.
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&timedOut, &reply] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(request.limit);
    QMetaObject::Connection cancelled;
    if (request.canceller) {
        // cancel() aborts the reply; disconnected once finished, so a later cancel has no effect
        // here.
        cancelled
            = QObject::connect(request.canceller, &RequestCanceller::cancelled, reply.get(), &QNetworkReply::abort);
    }

    // -1 waits without a QCoro limit; the deadline timer is what bounds the wait.
    if (!reply->isFinished()) {
        co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    }
    deadline.stop();
    QObject::disconnect(cancelled);

    const auto error = reply->error();
    // Checked before the cancel case because abort() after the deadline also reports
    // OperationCanceledError.
    if (timedOut) {
        throw TransportError(TransportError::Kind::Timeout, QStringLiteral("请求超时"));
    }
    if (error == QNetworkReply::OperationCanceledError) {
        throw TransportError(TransportError::Kind::Cancelled, QStringLiteral("请求已取消"));
    }
    if (isConnectionFailure(error)) {
        throw TransportError(TransportError::Kind::Connection, reply->errorString());
    }
    // A status means the server answered, even with an error such as 404, so the caller judges the
    // status.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        co_return answerOf(*reply);
    }
    throw TransportError(TransportError::Kind::Other, reply->errorString());
}

} // namespace quillkey
