/*
 * A test-side client that talks to the local cloud service over plain HTTP. signUp() registers,
 * reads the code the service recorded for the address and keeps the access token that later
 * requests send as a bearer header. list(), put(), remove() and removeAll() read and change the
 * user's account records as a second device would. Every request goes through send(), which turns
 * any status of 300 or more into an exception.
 */
#pragma once

#include "cloud/http_exchange.h"
#include "core/account.h"
#include "core/json.h"
#include "local_cloud.h"
#include "sync/accounts_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <stdexcept>

namespace quillkey::test {

// Plain requests to the local service, independent of the code under test: a user signs up and
// confirms the mailed code, and the test reads and changes the user's records as another device would.
class CloudUser
{
public:
    CloudUser(const LocalCloud& cloud, QString email)
        : m_cloud(cloud)
        , m_endpoint(cloud.endpoint())
        , m_email(std::move(email))
    { }

    [[nodiscard]] const QString& email() const { return m_email; }
    [[nodiscard]] const QString& token() const { return m_token; }

    QCoro::Task<> signUp()
    {
        const QString password = QStringLiteral("correct horse 42");
        Json body {{"email", toStd(m_email)}, {"password", toStd(password)}};
        (void)co_await send("POST", QStringLiteral("/api/auth/register"), dumpJson(body));
        // Read only after the register request; if the service recorded no code for this address,
        // sign-up stops with an exception.
        const auto code = m_cloud.latestCode(m_email, QStringLiteral("verify_email"));
        if (!code) {
            throw std::runtime_error("no verification mail");
        }
        body = Json {{"email", toStd(m_email)}, {"verification_code", toStd(*code)}, {"password", toStd(password)}};
        const HttpAnswer answer = co_await send("POST", QStringLiteral("/api/auth/verify-email"), dumpJson(body));
        // The token is kept so that every later send() authenticates as this user.
        m_token = fromStd(parseJson(answer.body).at("access_token").get<std::string>());
    }

    QCoro::Task<QList<Account>> list()
    {
        const HttpAnswer answer = co_await send("GET", QStringLiteral("/api/accounts"));
        QList<Account> accounts;
        for (const Json& record : parseJson(answer.body)) {
            accounts.append(Account::fromJson(record));
        }
        co_return accounts;
    }

    QCoro::Task<> put(Account account)
    {
        (void)co_await send("POST", QStringLiteral("/api/accounts"), dumpJson(account.toJson()));
    }

    QCoro::Task<> remove(QString id) { (void)co_await send("DELETE", AccountsApi::accountPath(id)); }

    QCoro::Task<> removeAll()
    {
        // The records are listed once and then deleted one at a time, each request awaited before
        // the next starts.
        const QList<Account> accounts = co_await list();
        for (const Account& account : accounts) {
            co_await remove(account.id());
        }
    }

private:
    QCoro::Task<HttpAnswer> send(QByteArray method, QString path, QByteArray body = {})
    {
        HttpRequest request;
        request.method = method;
        request.url = m_endpoint.url(path);
        // Requests made before signUp() stores a token go out without authorization.
        if (!m_token.isEmpty()) {
            request.headers.append(bearerHeader(m_token));
        }
        // The JSON content type is added only with a body, so GET and DELETE carry neither.
        if (!body.isEmpty()) {
            request.headers.append(jsonContentType());
            request.body = body;
        }
        request.limit = std::chrono::seconds(30);
        const HttpAnswer answer = co_await sendHttp(std::move(request), m_endpoint);
        // Redirects count as failures too. The message names the method, path, status and body,
        // e.g. "POST /api/accounts answered 422 {...}".
        if (answer.status >= 300) {
            throw std::runtime_error(
                (method + ' ' + path.toUtf8() + " answered " + QByteArray::number(answer.status) + ' ' + answer.body)
                    .toStdString());
        }
        co_return answer;
    }

    const LocalCloud& m_cloud;
    CloudEndpoint m_endpoint;
    QString m_email;
    QString m_token;
};

} // namespace quillkey::test
