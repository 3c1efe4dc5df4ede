#pragma once

#include "cloud/cloud_endpoint.h"
#include "core/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace quillkey {

// One complete answer of the service, whatever its status.
struct HttpAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (names compare case-insensitively), or a null array.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
};

// Lets the owner of a request abandon it (a screen that closes, an engine that stops). The request
// then fails with TransportError::Kind::Cancelled.
class RequestCanceller : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel()
    {
        m_cancelled = true;
        Q_EMIT cancelled();
    }
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

// The exchange did not produce an answer.
class TransportError : public AppError
{
public:
    enum class Kind {
        Timeout, // our own limit for the whole exchange passed
        Connection, // refused, reset, unresolvable, TLS refused, broken HTTP
        Cancelled,
        Other,
    };
    TransportError(Kind kind, QString description)
        : AppError(std::move(description))
        , m_kind(kind)
    { }
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct HttpRequest
{
    QByteArray method; // "GET", "POST", "PUT", "DELETE"
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds limit {15000};
    QPointer<RequestCanceller> canceller;
};

// Sends one request on a fresh HTTP client and waits for the complete answer. Redirects are never
// followed (the answer is the 3xx itself), TLS errors are never ignored, and `limit` bounds the whole
// exchange. Throws TransportError when there is no answer.
[[nodiscard]] QCoro::Task<HttpAnswer> sendHttp(HttpRequest request, const CloudEndpoint& endpoint);
// The same exchange on a client its owner keeps (and may share between its own requests), so that
// a series of requests to the service reuses its open connections instead of setting up a new
// client and connection for each one. The client is held until the exchange has ended.
[[nodiscard]] QCoro::Task<HttpAnswer> sendHttp(
    HttpRequest request, const CloudEndpoint& endpoint, std::shared_ptr<QNetworkAccessManager> client);

// "Bearer <token>" as a header pair.
[[nodiscard]] QPair<QByteArray, QByteArray> bearerHeader(const QString& token);
[[nodiscard]] QPair<QByteArray, QByteArray> jsonContentType();

} // namespace quillkey
