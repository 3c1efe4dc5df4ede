/*
 * Tests CloudApiClient and its helpers in-process against one ScriptedHttpServer; each test first
 * sets the reply the server will give. The tests cover service URL normalisation, the shape of
 * outgoing requests, and how odd answers map to ApiError or FormatError messages and retry waits.
 * They also cover transport failures such as refusal and cancellation, the reading of a
 * verification challenge, and the decoding of success bodies and answer text by charset. awaitTask
 * either returns a task's result or throws its exception, and the try blocks rely on this.
 */
#include "cloud/answer_fields.h"
#include "cloud/cloud_api_client.h"
#include "scripted_http_server.h"
#include "support/await_task.h"

#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace quillkey;
using namespace quillkey::test;
using Reply = ScriptedHttpServer::Reply;

// Lets Reply serve as a QTest data column type, as failures_data and successBodies_data need.
Q_DECLARE_METATYPE(ScriptedHttpServer::Reply)

class TestCloudApiClient : public QObject
{
    Q_OBJECT

private:
    // Shared by every test and never reset, so its request log holds the requests of earlier tests
    // too.
    ScriptedHttpServer m_server;

    // Only limits.auth changes. failures passes 400 ms so the silent-server row fails quickly;
    // other tests keep 20 s.
    CloudEndpoint endpoint(std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        CloudEndpoint e;
        e.baseUrl = m_server.baseUrl();
        e.limits.auth = limit;
        return e;
    }

    // Content-Type is put first and the extra headers follow: json(429, body, {{"Retry-After",
    // "30"}}) sends Content-Type and then Retry-After.
    static Reply json(int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> extra = {})
    {
        extra.prepend({"Content-Type", "application/json"});
        return Reply::http(status, body, extra);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.listen()); }

    void serviceUrl_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected"); // empty: refused
        // An empty expected value means normaliseServiceUrl must throw FormatError. Surrounding
        // blanks and trailing slashes are dropped, and a port is kept.
        QTest::newRow("blanks and slashes") << "  https://cloud.example.test//  "
                                            << "https://cloud.example.test";
        QTest::newRow("port kept") << "https://cloud.example.test:8443"
                                   << "https://cloud.example.test:8443";
        QTest::newRow("blank falls back") << "   "
                                          << "https://cloud.quillkey.app";
        QTest::newRow("loopback http") << "http://127.0.0.1:8787/"
                                       << "http://127.0.0.1:8787";
        QTest::newRow("localhost http") << "http://localhost:8787"
                                        << "http://localhost:8787";
        QTest::newRow("ipv6 loopback http") << "http://[::1]:8787"
                                            << "http://[::1]:8787";
        QTest::newRow("plain http elsewhere") << "http://cloud.example.test"
                                              << "";
        QTest::newRow("http to a look-alike") << "http://127.0.0.1.example.test"
                                              << "";
        // User info, a path, a query, another scheme or a missing host make the address invalid.
        QTest::newRow("user info") << "https://user:pw@cloud.example.test"
                                   << "";
        QTest::newRow("path") << "https://cloud.example.test/api"
                              << "";
        QTest::newRow("query") << "https://cloud.example.test?x=1"
                               << "";
        QTest::newRow("other scheme") << "ftp://cloud.example.test"
                                      << "";
        QTest::newRow("no host") << "https://"
                                 << "";
    }
    void serviceUrl()
    {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)normaliseServiceUrl(configured));
        } else {
            QCOMPARE(normaliseServiceUrl(configured), expected);
            CloudEndpoint e;
            e.baseUrl = expected;
            // The normalised base has no trailing slash, so appending "/api/auth/login" gives
            // exactly one slash between them.
            QCOMPARE(e.url(QStringLiteral("/api/auth/login")), expected + QStringLiteral("/api/auth/login"));
        }
    }

    void requestShape()
    {
        m_server.setReply(json(200, "{}"));
        CloudApiClient client(endpoint());
        // Points at the first request this test makes, past those left by earlier tests.
        const auto before = m_server.requests().size();
        awaitTask(client.postJson(QStringLiteral("/api/auth/change-password"),
            {{"old_password", QStringLiteral("旧")}, {"new_password", QStringLiteral("new")}}, QStringLiteral("tok")));
        auto request = m_server.requests().at(before);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/auth/change-password"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok"));
        // Keys keep their given order, and non-ASCII text is sent as raw UTF-8, not escaped.
        QCOMPARE(QString::fromUtf8(request.body), QStringLiteral(R"({"old_password":"旧","new_password":"new"})"));

        awaitTask(client.postJson(QStringLiteral("/api/auth/login"), {{"email", QStringLiteral("a@b.c")}}));
        // Without a token no authorization header is sent.
        QVERIFY(!m_server.requests().last().hasHeader("authorization"));

        awaitTask(client.getWithToken(QStringLiteral("/api/auth/me"), QStringLiteral("tok"), std::chrono::seconds(20)));
        request = m_server.requests().last();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok"));
        // The GET carries a bearer token but neither a content type nor a body.
        QVERIFY(!request.hasHeader("content-type"));
        QVERIFY(request.body.isEmpty());
    }

    // Every odd answer of an account operation, and the message the screen shows for it.
    void failures_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("retryAfter");

        const QString unavailable = QStringLiteral("服务暂时不可用，请稍后重试");
        const QString badRequest = QStringLiteral("请求参数无效，请检查输入内容");
        // The message used when an answer has the wrong shape, taken from the same helper the
        // client uses.
        const QString malformed = answer::malformedMessage();
        // A 500 answer that is not JSON counts as the service being unavailable. A JSON 500
        // without detail gets the invalid-request message instead.
        QTest::newRow("500 html page") << Reply::http(
            500, "<html><body>Bad gateway</body></html>", {{"Content-Type", "text/html"}})
                                       << unavailable << 0;
        QTest::newRow("500 object without detail") << json(500, R"({"error":"boom"})") << badRequest << 0;
        // A detail string is shown as it is; a detail of any other non-object type falls back to
        // the invalid-request message.
        QTest::newRow("400 detail string")
            << json(400, R"({"detail":"邮箱格式不正确"})") << QStringLiteral("邮箱格式不正确") << 0;
        QTest::newRow("400 detail array") << json(400, R"({"detail":[1,2]})") << badRequest << 0;
        // A retry wait inside detail wins. Without one, the Retry-After header is used if it holds
        // whole seconds; the HTTP-date form gives 0.
        QTest::newRow("429 retry in detail")
            << json(429, R"({"detail":{"message":"请求过于频繁","retry_after_seconds":42}})")
            << QStringLiteral("请求过于频繁") << 42;
        QTest::newRow("429 retry-after header")
            << json(429, R"({"detail":{"message":"请求过于频繁"}})", {{"Retry-After", "30"}})
            << QStringLiteral("请求过于频繁") << 30;
        QTest::newRow("429 retry-after http date")
            << json(429, R"({"detail":{"message":"请求过于频繁"}})", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}})
            << QStringLiteral("请求过于频繁") << 0;
        // 999999999 s is clamped to 86400 s.
        QTest::newRow("429 wait clamped")
            << json(429, R"({"detail":{"message":"稍后","retry_after_seconds":999999999}})") << QStringLiteral("稍后")
            << 86400;
        // A wait given as 42.0 or as the text "42" makes the whole answer malformed, not just a
        // zero wait.
        QTest::newRow("429 wait as float")
            << json(429, R"({"detail":{"message":"x","retry_after_seconds":42.0}})") << malformed << 0;
        QTest::newRow("429 wait as text")
            << json(429, R"({"detail":{"message":"x","retry_after_seconds":"42"}})") << malformed << 0;
        // The redirect is not followed; it counts as the service being unavailable.
        QTest::newRow("302 redirect") << Reply::http(302, "", {{"Location", "http://127.0.0.1:9/elsewhere"}})
                                      << unavailable << 0;
        // The body byte is not valid UTF-8, and even with iso-8859-1 named, the answer counts as
        // unavailable, as a truncated JSON body does.
        QTest::newRow("200 not utf-8") << Reply::http(
            200, "{\"detail\":\"\xE9\"}", {{"Content-Type", "application/json; charset=iso-8859-1"}})
                                       << unavailable << 0;
        QTest::newRow("200 truncated json") << json(200, "{\"access_token\":\"ab") << unavailable << 0;
        QTest::newRow("reset connection") << Reply {ScriptedHttpServer::Behaviour::Reset, {}}
                                          << QStringLiteral("网络连接失败，请检查网络后重试") << 0;
        // With a 400 ms limit the silent server ends in the timeout message.
        QTest::newRow("never answers") << Reply {ScriptedHttpServer::Behaviour::NeverAnswer, {}}
                                       << QStringLiteral("请求超时，请检查网络后重试；已收到邮件可继续验证") << 0;
    }
    void failures()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, message);
        QFETCH(int, retryAfter);
        m_server.setReply(reply);
        // The silent server is cut off by a shortened limit; nothing waits the real 60 s.
        CloudApiClient client(endpoint(std::chrono::milliseconds(400)));
        // checkedObject must throw for every row. Retry and verification are checked only when the
        // error is an ApiError.
        try {
            const HttpAnswer answer
                = awaitTask(client.postJson(QStringLiteral("/api/auth/login"), {{"email", QStringLiteral("a@b.c")}}));
            (void)CloudApiClient::checkedObject(answer);
            QFAIL("the answer was taken for a success");
        } catch (const ApiError& error) {
            QCOMPARE(error.message(), message);
            QCOMPARE(error.retryAfterSeconds(), retryAfter);
            QVERIFY(!error.verification());
        } catch (const FormatError& error) {
            QCOMPARE(error.message(), message);
        }
    }

    void refusedConnection()
    {
        // Takes a free port and closes it, so the client's connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        CloudEndpoint e;
        e.baseUrl = QStringLiteral("http://127.0.0.1:") + QString::number(closed.serverPort());
        closed.close();
        CloudApiClient client(e);
        try {
            awaitTask(client.postJson(QStringLiteral("/api/auth/login"), {}));
            QFAIL("no failure");
        } catch (const ApiError& error) {
            // Inside postJson the refusal becomes the user-facing network message.
            QCOMPARE(error.message(), QStringLiteral("网络连接失败，请检查网络后重试"));
        }
        // Outside postJson a timeout or connection failure keeps the client's own description.
        try {
            awaitTask(
                client.getWithToken(QStringLiteral("/api/auth/me"), QStringLiteral("t"), std::chrono::seconds(20)));
            QFAIL("no failure");
        } catch (const TransportError& error) {
            QCOMPARE(error.kind(), TransportError::Kind::Connection);
        }
    }

    void cancelledRequest()
    {
        m_server.setReply(Reply {ScriptedHttpServer::Behaviour::NeverAnswer, {}});
        // The canceller fires after 50 ms while the server never answers, so only cancellation can
        // end the request.
        RequestCanceller canceller;
        CloudApiClient client(endpoint());
        client.setCanceller(&canceller);
        QTimer::singleShot(50, &canceller, &RequestCanceller::cancel);
        try {
            awaitTask(client.postJson(QStringLiteral("/api/auth/login"), {}));
            QFAIL("no failure");
        } catch (const TransportError& error) {
            QCOMPARE(error.kind(), TransportError::Kind::Cancelled);
        }
    }

    void verificationChallenge()
    {
        // A 403 whose detail object asks for verification. The header is written in lowercase, so
        // header names must be matched without regard to case.
        m_server.setReply(json(403,
            R"({"detail":{"verification_required":true,"email":"a@b.c","expires_in_seconds":900,"code_sent":true}})",
            {{"retry-after", "60"}}));
        CloudApiClient client(endpoint());
        const HttpAnswer answer = awaitTask(client.postJson(QStringLiteral("/api/auth/login"), {}));
        const ApiError error = CloudApiClient::errorFromAnswer(answer, CloudApiClient::readJsonObject(answer));
        // Detail carries no message, so the general error text is the invalid-request one, while
        // the challenge gets its own default message.
        QCOMPARE(error.message(), QStringLiteral("请求参数无效，请检查输入内容"));
        QVERIFY(error.verification());
        const VerificationChallenge expected {
            QStringLiteral("a@b.c"), QStringLiteral("请完成邮箱验证"), 900, std::nullopt, 60, true};
        QCOMPARE(*error.verification(), expected);
    }

    void successBodies_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("expected");
        // An empty body and a JSON array both come out as an empty object.
        QTest::newRow("empty 200") << Reply::http(200, "") << QByteArray("{}");
        QTest::newRow("json array") << json(200, "[1,2]") << QByteArray("{}");
        // The charset named in Content-Type is ignored here: the UTF-8 bytes of é come through
        // unchanged.
        QTest::newRow("charset ignored") << Reply::http(
            200, "{\"m\":\"é\"}", {{"Content-Type", "text/plain; charset=iso-8859-1"}})
                                         << QByteArray("{\"m\":\"é\"}");
    }
    void successBodies()
    {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, expected);
        m_server.setReply(reply);
        CloudApiClient client(endpoint());
        const HttpAnswer answer = awaitTask(client.postJson(QStringLiteral("/api/auth/login"), {}));
        QCOMPARE(dumpJson(CloudApiClient::checkedObject(answer)), expected);
    }

    void answerText_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        // A null expected value means answerText must throw FormatError.
        QTest::addColumn<QString>("expected"); // null: decoding fails
        const QByteArray utf8 = QStringLiteral("版本é").toUtf8();
        // JSON without a charset is read as UTF-8. Charset names are matched regardless of case
        // and quotes, and csUTF8 and l1 are accepted as aliases.
        QTest::newRow("json without charset is utf-8")
            << QByteArray("application/json") << utf8 << QStringLiteral("版本é");
        QTest::newRow("named utf-8, any case, quoted")
            << QByteArray("text/plain; Charset=\"UTF-8\"") << utf8 << QStringLiteral("版本é");
        QTest::newRow("csutf8") << QByteArray("text/plain;charset=csUTF8") << utf8 << QStringLiteral("版本é");
        QTest::newRow("latin1 alias") << QByteArray("application/json; charset=l1") << QByteArray("\xE9")
                                      << QStringLiteral("é");
        // An unknown charset, another media type, or a missing Content-Type falls back to Latin-1,
        // so the bytes C3 A9 come out as the two characters Ã and ©.
        QTest::newRow("unknown charset is latin-1")
            << QByteArray("application/json; charset=koi8-r") << QByteArray("\xE9") << QStringLiteral("é");
        QTest::newRow("other media type is latin-1")
            << QByteArray("text/html") << QByteArray("\xC3\xA9") << QStringLiteral("Ã©");
        QTest::newRow("no content type is latin-1") << QByteArray() << QByteArray("\xC3\xA9") << QStringLiteral("Ã©");
        QTest::newRow("ascii accepts ascii")
            << QByteArray("text/plain; charset=us-ascii") << QByteArray("ok") << QStringLiteral("ok");
        // ASCII and UTF-8 both reject bytes they cannot decode, instead of replacing them.
        QTest::newRow("ascii is strict") << QByteArray("text/plain; charset=ANSI_X3.4-1968") << QByteArray("\xE9")
                                         << QString();
        QTest::newRow("utf-8 is strict") << QByteArray("application/json") << QByteArray("\xE9t\xE9") << QString();
    }
    void answerText()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        HttpAnswer answer;
        answer.status = 200;
        // A null contentType means no header at all, which differs from a header with an empty
        // value.
        if (!contentType.isNull()) {
            answer.headers.append({"content-type", contentType});
        }
        answer.body = body;
        if (expected.isNull()) {
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)CloudApiClient::answerText(answer));
        } else {
            QCOMPARE(CloudApiClient::answerText(answer), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestCloudApiClient)
#include "tst_cloud_api_client.moc"
