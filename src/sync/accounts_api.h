#pragma once

#include "cloud/cloud_endpoint.h"
#include "cloud/http_exchange.h"
#include "core/account.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

class QNetworkAccessManager;

namespace quillkey {

// The three requests of the accounts resource. Every request carries the bearer token and is
// bounded by the endpoint's accounts limit as a whole; past it the request fails with a
// TransportError of kind Timeout. Statuses fail with SyncError (see checkResponse), unreadable
// answers with AnswerFormatError. Copies of one AccountsApi send on one HTTP client, so that the
// requests of a sync, which follow each other closely, reuse the open connection to the service.
class AccountsApi
{
public:
    explicit AccountsApi(CloudEndpoint endpoint);

    [[nodiscard]] const CloudEndpoint& endpoint() const { return m_endpoint; }
    // Requests of this API are abandoned through this canceller (optional).
    void setCanceller(RequestCanceller* canceller) { m_canceller = canceller; }

    // The service's complete list, in its order.
    [[nodiscard]] QCoro::Task<QList<Account>> fetchAccounts(QString token) const;
    // Stores the account; fails unless the service answers with exactly the same record.
    [[nodiscard]] QCoro::Task<Account> upsertAccount(QString token, Account account) const;
    // Removes the account; an id the service does not hold counts as removed.
    [[nodiscard]] QCoro::Task<> deleteAccount(QString token, QString id) const;

    // 2xx passes (and 404 when `acceptNotFound`). 401/403 → "auth". 409 and the statuses of a request
    // the service will never accept as it is (400, 413, 415, 422, 431) → "conflict", so that nothing
    // retries it on its own. Everything else (408, 429, 5xx, …) → "server".
    static void checkResponse(const HttpAnswer& answer, bool acceptNotFound = false);

    // "/api/accounts/" and the id as one percent-encoded path segment.
    [[nodiscard]] static QString accountPath(const QString& id);

private:
    [[nodiscard]] HttpRequest request(QByteArray method, const QString& path, const QString& token) const;

    [[nodiscard]] QCoro::Task<HttpAnswer> send(HttpRequest request) const;

    CloudEndpoint m_endpoint;
    QPointer<RequestCanceller> m_canceller;
    // Lives in the thread that made the API, which is the one that sends (the UI thread).
    std::shared_ptr<QNetworkAccessManager> m_client;
};

} // namespace quillkey
