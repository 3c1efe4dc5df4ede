/*
 * Tests AuthService against two servers: a ScriptedHttpServer that records what each operation
 * sends and returns hand-made answers, and a LocalCloud running the real service for whole account
 * flows. Both start once in initTestCase and are shared by every test, so requests and accounts
 * pile up across tests, and each flow on the real service uses its own address. runOperation turns
 * any operation's result or failure into text that a data row can compare. The vault tests use an
 * in-memory secure store whose writes can be made to fail, to check what completeSignIn leaves
 * stored.
 */
#include "cloud/answer_fields.h"
#include "cloud/auth_service.h"
#include "local_cloud.h"
#include "platform/memory/memory_secure_store.h"
#include "platform/next_turn.h"
#include "scripted_http_server.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillkey;
using namespace quillkey::test;
using Reply = ScriptedHttpServer::Reply;

// Registering Reply as a metatype lets it be a QTest data column.
Q_DECLARE_METATYPE(ScriptedHttpServer::Reply)

namespace {

// Generous for a sanitizer build: the service hashes every password with Argon2id.
constexpr int kWait = 60000;

// Fixed arguments for runOperation; the expected bodies in requestsOnTheWire_data spell out these
// same values.
const QString kEmail = QStringLiteral("ann@example.test");
const QString kPassword = QStringLiteral("pass-word-1");
const QString kCode = QStringLiteral("123456");
const QString kToken = QStringLiteral("tok-1");
const QString kNewPassword = QStringLiteral("new-pass-2");

// A one-line text form of a result, so a whole result compares as one string in a data row.
QString describe(const AuthSession& session)
{
    return QStringLiteral("session %1 %2").arg(session.accessToken, session.email);
}

QString describe(const VerificationChallenge& c)
{
    return QStringLiteral("challenge %1|%2|%3|%4|%5|%6")
        .arg(c.email, c.message, QString::number(c.expiresInSeconds), QString::number(c.resendAfterSeconds),
            c.codeSent ? QStringLiteral("sent") : QStringLiteral("not sent"),
            c.session ? describe(*c.session) : QStringLiteral("no session"));
}

// Runs one operation with fixed arguments and describes its result or failure as text.
QCoro::Task<QString> runOperation(const AuthService& auth, QString operation)
{
    // Only AppError failures become "error <message>"; any other exception leaves the task and
    // reaches the test.
    try {
        if (operation == u"login") {
            co_return describe(co_await auth.login(kEmail, kPassword));
        }
        if (operation == u"register") {
            co_return describe(co_await auth.registerAccount(kEmail, kPassword));
        }
        if (operation == u"verify") {
            co_return describe(co_await auth.verifyEmail(kEmail, kPassword, kCode));
        }
        if (operation == u"resend") {
            co_return describe(co_await auth.resendVerification(kEmail, kPassword));
        }
        if (operation == u"forgot") {
            const PasswordResetRequest request = co_await auth.forgotPassword(kEmail);
            co_return QStringLiteral("reset request ") + request.message;
        }
        if (operation == u"reset") {
            co_await auth.resetPassword(kEmail, kNewPassword, kCode);
            co_return QStringLiteral("done");
        }
        if (operation == u"change") {
            co_await auth.changePassword(kToken, kNewPassword, kPassword);
            co_return QStringLiteral("done");
        }
        if (operation == u"me") {
            co_return QStringLiteral("email ") + co_await auth.me(kToken);
        }
    } catch (const AppError& error) {
        co_return QStringLiteral("error ") + error.message();
    }
    // An unrecognised name gives this text instead of throwing, so a misspelt row fails its
    // comparison visibly.
    co_return QStringLiteral("unknown operation");
}

// A vault over an in-memory secure store.
struct MemoryVault
{
    // Declaration order matters: secureStore and folder are built before store, which uses both,
    // and the lambda keeps its own copy of the folder path.
    MemorySecureStore secureStore;
    QTemporaryDir folder;
    VaultStore store {
        SecureDocumentStorage(secureStore, [path = folder.path()] { return std::optional<QString>(path); })};
};

// A device report that is still running when the sign-in returns, and then fails.
class FailingReporter : public DeviceReporting
{
public:
    // The token list is shared so the test can still read what the report received after the
    // reporter itself is gone.
    explicit FailingReporter(std::shared_ptr<QStringList> tokens)
        : m_tokens(std::move(tokens))
    { }
    QCoro::Task<> report(QString accessToken) override
    {
        m_tokens->append(accessToken);
        // Two turns of the event loop keep the report suspended past completeSignIn's return, so
        // the test can see it still alive before it throws.
        co_await NextTurn {};
        co_await NextTurn {};
        throw AppError(QStringLiteral("设备信息发送失败"));
    }

private:
    std::shared_ptr<QStringList> m_tokens;
};

// Gives the text of any std::exception thrown by `run`, or "no failure", so failures compare as
// strings.
QString failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return QStringLiteral("no failure");
}

} // namespace

class TestAuthService : public QObject
{
    Q_OBJECT

private:
    // Both servers live for the whole run; the real service's accounts, outbox and clock carry
    // over from one test to the next.
    LocalCloud m_cloud;
    ScriptedHttpServer m_scripted;

    [[nodiscard]] AuthService cloudAuth() const { return AuthService(CloudApiClient(m_cloud.endpoint())); }
    // Limits of 20 s keep an ordinary answer from being cut short by a timeout, so the answer
    // tests see how the answer itself is read.
    [[nodiscard]] AuthService scriptedAuth() const
    {
        CloudEndpoint endpoint;
        endpoint.baseUrl = m_scripted.baseUrl();
        endpoint.limits.auth = std::chrono::seconds(20);
        endpoint.limits.me = std::chrono::seconds(20);
        return AuthService(CloudApiClient(endpoint));
    }
    static Reply json(int status, const QByteArray& body)
    {
        return Reply::http(status, body, {{"Content-Type", "application/json"}});
    }
    // The smallest successful sign-in answer: a non-empty token and a user object with an email.
    static Reply signedInAnswer() { return json(200, R"({"access_token":"t1","user":{"email":"ann@example.test"}})"); }

private Q_SLOTS:
    void initTestCase()
    {
        // The scripted server must listen before scriptedAuth reads its port; start reports in
        // `why` why the real service did not come up.
        QVERIFY(m_scripted.listen());
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
    }

    // What each operation puts on the wire: method, path, bearer token and the body's members in order.
    void requestsOnTheWire_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("request");
        // A null value demands that no Authorization header is sent; an empty non-null value would
        // demand an empty header.
        QTest::addColumn<QByteArray>("authorization"); // null: no header
        QTest::addColumn<QByteArray>("body");

        // An empty object for the operations whose answers these rows do not check.
        const Reply empty = json(200, "{}");
        QTest::newRow("login") << "login" << signedInAnswer() << QByteArray("POST /api/auth/login") << QByteArray()
                               << QByteArray(R"({"email":"ann@example.test","password":"pass-word-1"})");
        QTest::newRow("register") << "register" << empty << QByteArray("POST /api/auth/register") << QByteArray()
                                  << QByteArray(R"({"email":"ann@example.test","password":"pass-word-1"})");
        QTest::newRow("verify")
            << "verify" << signedInAnswer() << QByteArray("POST /api/auth/verify-email") << QByteArray()
            << QByteArray(R"({"email":"ann@example.test","verification_code":"123456","password":"pass-word-1"})");
        QTest::newRow("resend") << "resend" << empty << QByteArray("POST /api/auth/resend-verification") << QByteArray()
                                << QByteArray(R"({"email":"ann@example.test","password":"pass-word-1"})");
        QTest::newRow("forgot") << "forgot" << empty << QByteArray("POST /api/auth/forgot-password") << QByteArray()
                                << QByteArray(R"({"email":"ann@example.test"})");
        QTest::newRow("reset")
            << "reset" << empty << QByteArray("POST /api/auth/reset-password") << QByteArray()
            << QByteArray(R"({"email":"ann@example.test","reset_code":"123456","new_password":"new-pass-2"})");
        QTest::newRow("change") << "change" << empty << QByteArray("POST /api/auth/change-password")
                                << QByteArray("Bearer tok-1")
                                << QByteArray(R"({"old_password":"pass-word-1","new_password":"new-pass-2"})");
        QTest::newRow("me") << "me" << json(200, R"({"email":"ann@example.test"})") << QByteArray("GET /api/auth/me")
                            << QByteArray("Bearer tok-1") << QByteArray();
    }
    void requestsOnTheWire()
    {
        QFETCH(QString, operation);
        QFETCH(Reply, reply);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, body);
        m_scripted.setReply(reply);
        // Requests pile up across rows and tests, so only the growth from this count is checked.
        const auto before = m_scripted.requests().size();
        const QString outcome = awaitTask(runOperation(scriptedAuth(), operation), kWait);
        // A failed operation would make the request checks below meaningless, so its text is shown
        // instead.
        QVERIFY2(!outcome.startsWith(u"error"), qPrintable(outcome));
        QCOMPARE(m_scripted.requests().size(), before + 1);
        const auto& sent = m_scripted.requests().constLast();
        QCOMPARE(sent.method + ' ' + sent.path, request);
        QCOMPARE(sent.hasHeader("authorization"), !authorization.isNull());
        QCOMPARE(sent.header("authorization"), authorization);
        // A Content-Type header is expected exactly when a body is sent; "me" sends neither.
        QCOMPARE(sent.hasHeader("content-type"), !body.isEmpty());
        if (!body.isEmpty()) {
            QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        }
        QCOMPARE(sent.body, body);
    }

    // Success answers the service should not give, read by each operation's own rules.
    void answers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected");

        // Two failure texts: one for answers of usable types that still lack a token or an email,
        // one for members of an unusable JSON type.
        const QString invalid = QStringLiteral("error 服务器返回的认证信息无效");
        const QString malformed = QStringLiteral("error ") + answer::malformedMessage();
        QTest::newRow("login, empty token")
            << "login" << json(200, R"({"access_token":"","user":{"email":"a@b.c"}})") << invalid;
        // With user a number, an empty token still gives the first text, not the second.
        QTest::newRow("login, empty token, user not an object")
            << "login" << json(200, R"({"access_token":"","user":17})") << invalid;
        QTest::newRow("login, no user") << "login" << json(200, R"({"access_token":"t1"})") << invalid;
        QTest::newRow("login, user without email")
            << "login" << json(200, R"({"access_token":"t1","user":{"email":null}})") << invalid;
        QTest::newRow("login, user not an object")
            << "login" << json(200, R"({"access_token":"t1","user":"a@b.c"})") << malformed;
        QTest::newRow("login, token an object")
            << "login" << json(200, R"({"access_token":{},"user":{"email":"a@b.c"}})") << malformed;
        QTest::newRow("login, empty 200") << "login" << Reply::http(200, "") << invalid;
        // Scalars are read as text: 42 and true become "42" and "true", while an object token
        // above is malformed.
        QTest::newRow("login, numbers as text") << "login" << json(200, R"({"access_token":42,"user":{"email":true}})")
                                                << QStringLiteral("session 42 true");
        QTest::newRow("verify, json array") << "verify" << json(200, "[1]") << invalid;
        // An empty 200 on register becomes a default challenge: the email asked for, expiry 600,
        // no resend wait, code sent.
        QTest::newRow("register, empty 200")
            << "register" << Reply::http(200, "")
            << QStringLiteral("challenge ann@example.test|验证码已发送|600|0|sent|no session");
        QTest::newRow("register, challenge members")
            << "register"
            << json(200,
                   R"({"email":"Ann@Example.test","message":"请查收","expires_in_seconds":90,"resend_after_seconds":30,"code_sent":false})")
            << QStringLiteral("challenge Ann@Example.test|请查收|90|30|not sent|no session");
        // A token makes the challenge carry a session with expiry 0, and the session's email comes
        // from the answer's user, not from the address asked for.
        QTest::newRow("register, signed in at once")
            << "register" << json(200, R"({"access_token":"t9","user":{"email":"other@example.test"}})")
            << QStringLiteral("challenge ann@example.test|注册成功|0|0|sent|session t9 other@example.test");
        QTest::newRow("register, empty token") << "register" << json(200, R"({"access_token":""})") << invalid;
        // A null token counts as absent, unlike the empty string of the row above.
        QTest::newRow("register, null token is a challenge")
            << "register" << json(200, R"({"access_token":null})")
            << QStringLiteral("challenge ann@example.test|验证码已发送|600|0|sent|no session");
        QTest::newRow("register, expiry as text")
            << "register" << json(200, R"({"expires_in_seconds":"600"})") << malformed;
        QTest::newRow("register, code_sent as text") << "register" << json(200, R"({"code_sent":"true"})") << malformed;
        QTest::newRow("resend, empty object")
            << "resend" << json(200, "{}")
            << QStringLiteral("challenge ann@example.test|验证码已重新发送|600|0|sent|no session");
        // Clamping: an expiry of -5 reads as 0 and a resend wait of 100000 is cut to 86400
        // seconds.
        QTest::newRow("resend, wait clamped")
            << "resend" << json(200, R"({"expires_in_seconds":-5,"resend_after_seconds":100000})")
            << QStringLiteral("challenge ann@example.test|验证码已重新发送|0|86400|sent|no session");
        QTest::newRow("forgot, empty object")
            << "forgot" << json(200, "{}") << QStringLiteral("reset request 请求已完成");
        // The answer's reset_code never reaches the caller; the result keeps only the message.
        QTest::newRow("forgot, a code member is not read")
            << "forgot" << json(200, R"({"reset_code":"654321"})") << QStringLiteral("reset request 请求已完成");
        // A 200 whose body is not JSON gives a different failure text from the malformed one
        // above.
        QTest::newRow("reset, not json") << "reset" << Reply::http(200, "ok")
                                         << QStringLiteral("error 服务暂时不可用，请稍后重试");
        QTest::newRow("change, 204") << "change" << Reply::http(204, "") << QStringLiteral("done");
        QTest::newRow("change, error detail")
            << "change" << json(400, R"({"detail":"当前密码错误"})") << QStringLiteral("error 当前密码错误");
        // A missing email makes "me" return empty text rather than fail.
        QTest::newRow("me, no email") << "me" << json(200, "{}") << QStringLiteral("email ");
        QTest::newRow("me, refused") << "me" << json(401, R"({"detail":"登录已失效，请重新登录"})")
                                     << QStringLiteral("error 登录已失效，请重新登录");
    }
    void answers()
    {
        QFETCH(QString, operation);
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        m_scripted.setReply(reply);
        QCOMPARE(awaitTask(runOperation(scriptedAuth(), operation), kWait), expected);
    }

    // `me` leaves its transport failures to the caller (the start falls back to the stored address).
    void meKeepsTransportFailures()
    {
        // A silent server with a 300 ms limit makes "me" time out fast; the failure must reach the
        // test as a TransportError of kind Timeout.
        m_scripted.setReply(Reply {ScriptedHttpServer::Behaviour::NeverAnswer, {}});
        CloudEndpoint endpoint;
        endpoint.baseUrl = m_scripted.baseUrl();
        endpoint.limits.me = std::chrono::milliseconds(300);
        const AuthService auth {CloudApiClient(endpoint)};
        try {
            awaitTask(auth.me(kToken), kWait);
            QFAIL("no failure");
        } catch (const TransportError& error) {
            QCOMPARE(error.kind(), TransportError::Kind::Timeout);
        }
    }

    // A person's account from registration to a password reset, on the real service.
    void accountLifecycle()
    {
        const AuthService auth = cloudAuth();
        const QString email = QStringLiteral("life@example.test");
        const QString first = QStringLiteral("first-pass-1");
        const QString second = QStringLiteral("second-pass-2");
        const QString third = QStringLiteral("third-pass-3");

        // 600 and 60 are the real service's code expiry and resend wait for a fresh registration.
        const VerificationChallenge challenge = awaitTask(auth.registerAccount(email, first), kWait);
        QCOMPARE(describe(challenge),
            QStringLiteral("challenge life@example.test|验证码已发送至你的邮箱，请查收|600|60|sent|no session"));
        // The code is read from the service's outbox, where a person would find it in their mail.
        const auto code = m_cloud.latestCode(email, QStringLiteral("verify_email"));
        QVERIFY(code);

        const AuthSession verified = awaitTask(auth.verifyEmail(email, first, *code), kWait);
        QCOMPARE(verified.email, email);
        QVERIFY(!verified.accessToken.isEmpty());
        QCOMPARE(awaitTask(auth.me(verified.accessToken), kWait), email);
        // Registering a verified address again answers exactly like a new registration.
        QCOMPARE(awaitTask(auth.registerAccount(email, QStringLiteral("someone-else-1")), kWait), challenge);

        awaitTask(auth.changePassword(verified.accessToken, second, first), kWait);
        // The session that changed the password stays signed in.
        QCOMPARE(awaitTask(auth.me(verified.accessToken), kWait), email);
        // After the change the first password no longer signs in.
        QCOMPARE(failureOf([&] { awaitTask(auth.login(email, first), kWait); }), QStringLiteral("邮箱或密码错误"));
        const AuthSession secondSession = awaitTask(auth.login(email, second), kWait);
        QCOMPARE(secondSession.email, email);

        const PasswordResetRequest request = awaitTask(auth.forgotPassword(email), kWait);
        QCOMPARE(request.message, QStringLiteral("如果该邮箱已注册并完成验证，您会收到重置邮件。"));
        const auto resetCode = m_cloud.latestCode(email, QStringLiteral("reset_password"));
        QVERIFY(resetCode);
        // A wrong code is refused first, which leaves the mailed code still usable below.
        QCOMPARE(failureOf([&] { awaitTask(auth.resetPassword(email, third, QStringLiteral("000000")), kWait); }),
            QStringLiteral("验证码无效或已过期，请重新获取"));
        awaitTask(auth.resetPassword(email, third, *resetCode), kWait);

        // A reset signs out every earlier session.
        for (const QString& token : {verified.accessToken, secondSession.accessToken}) {
            QCOMPARE(failureOf([&] { awaitTask(auth.me(token), kWait); }), QStringLiteral("登录已失效，请重新登录"));
        }
        QCOMPARE(failureOf([&] { awaitTask(auth.login(email, second), kWait); }), QStringLiteral("邮箱或密码错误"));
        const AuthSession thirdSession = awaitTask(auth.login(email, third), kWait);
        QCOMPARE(awaitTask(auth.me(thirdSession.accessToken), kWait), email);
    }

    // An address that is not verified yet: the sign-in asks for verification, codes are resent on the
    // service's schedule.
    void unverifiedAccount()
    {
        const AuthService auth = cloudAuth();
        const QString email = QStringLiteral("slow@example.test");
        const QString verifyPurpose = QStringLiteral("verify_email");
        awaitTask(auth.registerAccount(email, kPassword), kWait);
        // Exactly one verification mail after the first registration.
        QCOMPARE(m_cloud.mailCount(email, verifyPurpose), 1);

        // Registering again within the resend interval keeps the code already mailed.
        const VerificationChallenge again = awaitTask(auth.registerAccount(email, kPassword), kWait);
        // The second registration sends no code and the mail count stays at 1.
        QVERIFY(!again.codeSent);
        QVERIFY(again.expiresInSeconds > 0 && again.expiresInSeconds <= 600);
        QCOMPARE(m_cloud.mailCount(email, verifyPurpose), 1);

        // Signing in an unverified address fails with an ApiError that carries a challenge for the
        // same address and message, with no new code and no session.
        try {
            awaitTask(auth.login(email, kPassword), kWait);
            QFAIL("an unverified address signed in");
        } catch (const ApiError& error) {
            QCOMPARE(error.message(), QStringLiteral("邮箱尚未验证，请先完成邮箱验证"));
            QVERIFY(error.verification());
            const VerificationChallenge& challenge = *error.verification();
            QCOMPARE(challenge.email, email);
            QCOMPARE(challenge.message, error.message());
            QVERIFY(!challenge.codeSent);
            QVERIFY(!challenge.session);
            QVERIFY(challenge.expiresInSeconds > 0 && challenge.expiresInSeconds <= 600);
            QVERIFY(challenge.resendAfterSeconds > 0 && challenge.resendAfterSeconds <= 60);
        }

        // A resend within the interval fails with a retry wait inside that interval and carries no
        // challenge.
        try {
            awaitTask(auth.resendVerification(email, kPassword), kWait);
            QFAIL("resent within the interval");
        } catch (const ApiError& error) {
            QVERIFY2(error.message().startsWith(u"发送过于频繁"), qPrintable(error.message()));
            QVERIFY(error.retryAfterSeconds() > 0 && error.retryAfterSeconds() <= 60);
            QVERIFY(!error.verification());
        }

        // 61 seconds moves the service's clock just past the 60 s resend wait, so the next resend
        // is allowed and mails a second code.
        m_cloud.advanceClock(61);
        const VerificationChallenge resent = awaitTask(auth.resendVerification(email, kPassword), kWait);
        QCOMPARE(describe(resent),
            QStringLiteral("challenge slow@example.test|验证码已重新发送，请查收邮件|600|60|sent|no session"));
        QCOMPARE(m_cloud.mailCount(email, verifyPurpose), 2);

        // The latest code is the one from the second mail; only after verifying with it does the
        // sign-in succeed.
        const auto code = m_cloud.latestCode(email, verifyPurpose);
        QVERIFY(code);
        QCOMPARE(awaitTask(auth.verifyEmail(email, kPassword, *code), kWait).email, email);
        QCOMPARE(awaitTask(auth.login(email, kPassword), kWait).email, email);
    }

    // Over real TLS the service is reached only with its certificate trusted; an untrusted one is a
    // connection failure, never a fallback to something weaker.
    void signInOverTls()
    {
        QTemporaryDir dir;
        QString why;
        // The certificate and key are written into `dir`, which lives until the test ends, as long
        // as the service using them.
        QVERIFY2(makeTestCertificate(dir.path(), &why), qPrintable(why));
        const QString certFile = dir.filePath(QStringLiteral("cert.pem"));
        // A second service of its own serving HTTPS; it is stopped when `tls` goes out of scope.
        LocalCloud tls(LocalCloud::Options {certFile, dir.filePath(QStringLiteral("key.pem")), {}});
        QVERIFY2(tls.start(&why), qPrintable(why));
        QVERIFY(tls.baseUrl().startsWith(u"https://"));

        CloudEndpoint trusted = tls.endpoint();
        // The self-signed certificate is trusted only through this endpoint, and exactly one
        // certificate must load from the file.
        trusted.extraTrustedCertificates = QSslCertificate::fromPath(certFile);
        QCOMPARE(trusted.extraTrustedCertificates.size(), 1);
        const AuthService auth {CloudApiClient(trusted)};
        const QString email = QStringLiteral("tls@example.test");
        awaitTask(auth.registerAccount(email, kPassword), kWait);
        const auto code = tls.latestCode(email, QStringLiteral("verify_email"));
        QVERIFY(code);
        const AuthSession session = awaitTask(auth.verifyEmail(email, kPassword, *code), kWait);

        MemoryVault vault;
        // With no reporter, completeSignIn stores the session and returns its email; the stored
        // token then reads back unchanged.
        QCOMPARE(awaitTask(AuthService::completeSignIn(vault.store, session, nullptr), kWait), email);
        QCOMPARE(awaitTask(AuthService::readAccessToken(vault.store)), session.accessToken);

        // The same service reached without the extra certificate must fail with the
        // connection-failure text.
        const AuthService untrusting {CloudApiClient(tls.endpoint())};
        QCOMPARE(failureOf([&] { awaitTask(untrusting.login(email, kPassword), kWait); }),
            QStringLiteral("网络连接失败，请检查网络后重试"));
    }

    void sessionReads_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("token"); // null: none
        QTest::addColumn<QString>("email"); // null: none
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("fresh device") << "{}" << QString() << QString() << false;
        QTest::newRow("signed in") << R"({"auth_access_token_v1":"t1","auth_user_email_v1":"a@b.c"})"
                                   << "t1"
                                   << "a@b.c" << true;
        // An empty token is present but empty, and does not count as signed in.
        QTest::newRow("empty token") << R"({"auth_access_token_v1":"","auth_user_email_v1":"a@b.c"})"
                                     << ""
                                     << "a@b.c" << false;
        // Values of other JSON types read as absent, not as text.
        QTest::newRow("values that are not texts")
            << R"({"auth_access_token_v1":7,"auth_user_email_v1":["a@b.c"]})" << QString() << QString() << false;
    }
    void sessionReads()
    {
        QFETCH(QString, document);
        QFETCH(QString, token);
        QFETCH(QString, email);
        QFETCH(bool, signedIn);
        MemoryVault vault;
        // The stored document is written directly under the storage key, so the readers are tested
        // on stored text alone.
        vault.secureStore.setValue(SecureDocumentStorage::kStorageKey, document);
        QCOMPARE(awaitTask(AuthService::readAccessToken(vault.store)).value_or(QString()), token);
        // Checking has_value as well as value_or tells an empty token apart from no token.
        QCOMPARE(awaitTask(AuthService::readAccessToken(vault.store)).has_value(), !token.isNull());
        QCOMPARE(awaitTask(AuthService::readUserEmail(vault.store)).value_or(QString()), email);
        QCOMPARE(awaitTask(AuthService::readUserEmail(vault.store)).has_value(), !email.isNull());
        QCOMPARE(awaitTask(AuthService::isSignedIn(vault.store)), signedIn);
    }

    // The end of every sign-in, with the secure store failing at each of its writes in turn. The
    // device vault holds an account and sync is on, so a sign-in writes twice: the session, then
    // the queue of the accounts the service does not know yet.
    void completeSignIn_data()
    {
        QTest::addColumn<int>("failingWrite"); // 0: none
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("writes");
        // failWrite(n) fails the nth write: failing the first keeps the session out entirely,
        // failing the second still leaves a signed-in device with one write done.
        QTest::newRow("all writes succeed") << 0 << true << 2;
        QTest::newRow("storing the session fails") << 1 << false << 0;
        QTest::newRow("only queueing the accounts fails") << 2 << true << 1;
    }
    void completeSignIn()
    {
        QFETCH(int, failingWrite);
        QFETCH(bool, signedIn);
        QFETCH(int, writes);
        MemoryVault vault;
        // A stored account with sync on makes completeSignIn write a second time, to queue that
        // account.
        awaitTask(vault.store.saveAccount(Account(QStringLiteral("0b0a4f5e-6d1c-4a43-9a57-2c1d3e4f5a6b"),
            QStringLiteral("ann"), QStringLiteral("Mail"), QStringLiteral("JBSWY3DPEHPK3PXP"))));
        awaitTask(vault.store.setSyncEnabled(true));
        // Writes are counted from here, so the setup's own writes are excluded.
        const int writesBefore = vault.secureStore.writeCount();
        if (failingWrite > 0) {
            vault.secureStore.failWrite(failingWrite);
        }

        auto tokens = std::make_shared<QStringList>();
        auto reporter = std::make_shared<FailingReporter>(tokens);
        // A weak_ptr watches the reporter's lifetime without keeping it alive once it is moved
        // into completeSignIn.
        const std::weak_ptr<FailingReporter> watched = reporter;
        const AuthSession session {QStringLiteral("t-42"), QStringLiteral("ann@example.test")};
        if (signedIn) {
            // The logged report failure is expected only when the session is stored; otherwise the
            // report never starts.
            QTest::ignoreMessage(QtDebugMsg, "Device report failed: 设备信息发送失败");
        }
        QString result;
        const QString failure = failureOf(
            [&] { result = awaitTask(AuthService::completeSignIn(vault.store, session, std::move(reporter))); });

        QCOMPARE(vault.secureStore.writeCount() - writesBefore, writes);
        if (signedIn) {
            QCOMPARE(failure, QStringLiteral("no failure"));
            QCOMPARE(result, session.email);
            // The report was started with the new token, still ran after the sign-in returned (the
            // sign-in kept the reporter alive) and let it go when it failed.
            QCOMPARE(*tokens, QStringList {session.accessToken});
            QVERIFY(!watched.expired());
            // The event loop runs the report's remaining turns until it throws and is released,
            // within 5 s.
            QTRY_VERIFY_WITH_TIMEOUT(watched.expired(), 5000);
        } else {
            // The store's test failure reaches the caller unchanged, and no report is started.
            QCOMPARE(failure, QStringLiteral("安全存储写入失败（测试）"));
            QVERIFY(tokens->isEmpty());
        }
        // A failed session write leaves neither token nor email readable; a stored session leaves
        // both.
        QCOMPARE(awaitTask(AuthService::readAccessToken(vault.store)).value_or(QString()),
            signedIn ? session.accessToken : QString());
        QCOMPARE(awaitTask(AuthService::readUserEmail(vault.store)).value_or(QString()),
            signedIn ? session.email : QString());
        QCOMPARE(awaitTask(AuthService::isSignedIn(vault.store)), signedIn);
    }
};

// QTEST_GUILESS_MAIN gives the tests a core application and its event loop, which the coroutines
// and sockets need.
QTEST_GUILESS_MAIN(TestAuthService)
#include "tst_auth_service.moc"
