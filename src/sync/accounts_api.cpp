/*
 * Implements the three requests of the accounts resource on top of the shared HTTP client. Every
 * public call builds its request through request(), which fills in the endpoint URL, the bearer
 * header, the accounts time limit and the canceller, then sends it through send() and passes the
 * answer to checkResponse() before reading any body. Bodies are read through answerJson() and
 * serverAccount(), which turn every parse failure into AnswerFormatError, so the sync engine
 * records it as the service's fault rather than a local one.
 */
#include "sync/accounts_api.h"

#include "cloud/cloud_api_client.h"
#include "core/json.h"
#include "sync/sync_error.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace quillkey {

namespace {

const QString kAccountsPath = QStringLiteral("/api/accounts");

// The body as JSON; every way it can fail is a bad answer, not a local failure.
Json answerJson(const HttpAnswer& answer)
{
    try {
        return parseJson(CloudApiClient::answerText(answer));
    } catch (const std::exception& error) {
        throw AnswerFormatError(errorText(error));
    }
}

Account serverAccount(const Json& value)
{
    try {
        // A FormatError from the account parser is rethrown as AnswerFormatError with the same
        // message, so a bad record from the service is never counted as a local storage failure.
        return Account::fromServerJson(value);
    } catch (const FormatError& error) {
        throw AnswerFormatError(error.message());
    }
}

} // namespace

AccountsApi::AccountsApi(CloudEndpoint endpoint)
    : m_endpoint(std::move(endpoint))
    , m_client(std::make_shared<QNetworkAccessManager>())
{ }

// QUrl::toPercentEncoding already encodes '/', so "a/b" becomes "/api/accounts/a%2Fb" and "a.b"
// becomes "/api/accounts/a%2Eb".
QString AccountsApi::accountPath(const QString& id)
{
    // Dots are encoded too, so that an id of "." or ".." stays a segment and never walks the path.
    return kAccountsPath + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id).replace('.', "%2E"));
}

HttpRequest AccountsApi::request(QByteArray method, const QString& path, const QString& token) const
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = m_endpoint.url(path);
    request.headers = {bearerHeader(token)};
    request.limit = m_endpoint.limits.accounts;
    request.canceller = m_canceller;
    return request;
}

QCoro::Task<HttpAnswer> AccountsApi::send(HttpRequest request) const
{
    return sendHttp(std::move(request), m_endpoint, m_client);
}

void AccountsApi::checkResponse(const HttpAnswer& answer, bool acceptNotFound)
{
    const int status = answer.status;
    if (status >= 200 && status <= 299) {
        return;
    }
    // Only deleteAccount passes true. For fetch and upsert a 404 falls through to the switch and
    // becomes "server".
    if (status == 404 && acceptNotFound) {
        return;
    }
    // Any status without a case here, including 3xx and 1xx, ends up as "server".
    switch (status) {
    case 401:
    case 403:
        throw SyncError(sync_kind::kAuth);
    case 400:
    case 409:
    case 413:
    case 415:
    case 422:
    case 431:
        throw SyncError(sync_kind::kConflict);
    default:
        throw SyncError(sync_kind::kServer);
    }
}

QCoro::Task<QList<Account>> AccountsApi::fetchAccounts(QString token) const
{
    const HttpAnswer answer = co_await send(request("GET", kAccountsPath, token));
    checkResponse(answer);
    const Json list = answerJson(answer);
    if (!list.is_array()) {
        throw AnswerFormatError(QStringLiteral("Invalid account list"));
    }
    QList<Account> accounts;
    accounts.reserve(static_cast<qsizetype>(list.size()));
    for (const Json& element : list) {
        // One element that is not a valid account fails the whole list, and no partial list is
        // returned.
        accounts.append(serverAccount(element));
    }
    co_return accounts;
}

QCoro::Task<Account> AccountsApi::upsertAccount(QString token, Account account) const
{
    HttpRequest post = request("POST", kAccountsPath, token);
    post.headers.append(jsonContentType());
    post.body = dumpJson(account.toJson());
    const HttpAnswer answer = co_await send(std::move(post));
    checkResponse(answer);
    const Account stored = serverAccount(answerJson(answer));
    // The two records are compared as JSON text, so any field the service changed or dropped fails
    // the upsert, even when the request itself succeeded.
    if (stored.toJsonText() != account.toJsonText()) {
        throw AnswerFormatError(QStringLiteral("Account confirmation mismatch"));
    }
    co_return stored;
}

QCoro::Task<> AccountsApi::deleteAccount(QString token, QString id) const
{
    const HttpAnswer answer = co_await send(request("DELETE", accountPath(id), token));
    // No body is read, so a 2xx or 404 answer with any content counts as removed.
    checkResponse(answer, true);
}

} // namespace quillkey
