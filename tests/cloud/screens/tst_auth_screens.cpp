/*
 * Tests the sign-in, registration, verification, password-reset and change-password screens by
 * driving their flow coroutines and checking each screen's error, busy state and labels, the
 * requests it sent and what ended up in the vault. There are two back ends. A ScriptedHttpServer
 * answers with whatever reply setReply last set and records every request. A LocalCloud service
 * really registers accounts and mails codes, which latestCode reads back. Each test builds its own
 * Bench, so vault, dialogs, navigator and clock start fresh, while both servers are started once
 * in initTestCase before any test runs. Screen time moves only when FakeClock is advanced and the
 * screen then gets tick or a lifecycle change.
 */
#include "cloud/auth_service.h"
#include "cloud/screens/change_password_screen.h"
#include "cloud/screens/password_reset_screen.h"
#include "cloud/screens/registration_screen.h"
#include "cloud/screens/sign_in_screen.h"
#include "cloud/screens/verification_screen.h"
#include "core/account.h"
#include "local_cloud.h"
#include "platform/memory/memory_secure_store.h"
#include "scripted_http_server.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_dialogs.h"
#include "support/fake_navigator.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillkey;
using namespace quillkey::test;
using Reply = ScriptedHttpServer::Reply;

namespace {

// Generous for a sanitizer build: the service hashes every password with Argon2id.
constexpr int kWait = 60000;
// Any fixed point in time; the screens only ever look at differences.
constexpr qint64 kStartMs = 1700000000000;

// Eleven characters, so it clears the eight-character minimum that the registration, reset and
// change rows check.
const QString kPassword = QStringLiteral("pass-word-1");

// The Content-Type header is appended after any headers the caller passes, such as Retry-After, so
// a row only lists the extra ones.
Reply json(int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return Reply::http(status, body, std::move(headers));
}

Reply signedInAnswer(const QByteArray& token, const QByteArray& email)
{
    // The body is built by plain concatenation with no escaping, so token and email must not
    // contain quotes or backslashes. A 200 with access_token and user.email is the shape the
    // screens treat as a completed sign-in.
    return json(200, "{\"access_token\":\"" + token + "\",\"user\":{\"email\":\"" + email + "\"}}");
}

// Everything a screen needs, over an in-memory vault, a clock that only moves when told and the
// scripted dialogs and navigation.
struct Bench
{
    explicit Bench(const CloudEndpoint& endpoint)
        : auth(CloudApiClient(endpoint))
    { }

    // Declared before store so that it and folder exist by the time store's initializer takes
    // them; reordering these members would hand store an unconstructed object.
    MemorySecureStore secureStore;
    QTemporaryDir folder;
    // The lambda captures the temporary folder's path once, so every document of this bench lands
    // in one directory that is removed with the bench.
    VaultStore store {
        SecureDocumentStorage(secureStore, [path = folder.path()] { return std::optional<QString>(path); })};
    FakeDialogs dialogs;
    FakeNavigator navigator;
    // Starts at kStartMs and moves only through advanceMs, so every countdown below is exact to
    // the millisecond.
    FakeClock clock {kStartMs};
    AuthService auth;

    [[nodiscard]] AuthScreenServices services()
    {
        // Every screen built from one bench gets the same vault, dialogs, navigator and clock,
        // which is how a pushed screen shows up on the navigator's top and how clock advances
        // reach it.
        return AuthScreenServices {auth, store, dialogs, navigator, clock.clock(), nullptr};
    }
    // An empty string means no session is stored; the tests use this to assert that nothing was
    // signed in.
    [[nodiscard]] QString token() { return awaitTask(AuthService::readAccessToken(store)).value_or(QString()); }
    [[nodiscard]] QString email() { return awaitTask(AuthService::readUserEmail(store)).value_or(QString()); }
};

// expiresIn and resendAfter are seconds from the clock's current time. With codeSent false the
// screen shows its "not yet verified" prompt instead of a countdown, as the "no code sent" row
// shows.
VerificationChallenge challenge(int expiresIn, int resendAfter, bool codeSent = true)
{
    VerificationChallenge c;
    c.email = QStringLiteral("ann@example.test");
    c.message = QStringLiteral("验证码已发送至你的邮箱，请查收");
    c.expiresInSeconds = expiresIn;
    c.resendAfterSeconds = resendAfter;
    c.codeSent = codeSent;
    return c;
}

// Converts UTF-8 literals so a data row can list its field values in the order the setters take
// them.
QStringList texts(std::initializer_list<const char*> values)
{
    QStringList list;
    for (const char* value : values) {
        list.append(QString::fromUtf8(value));
    }
    return list;
}

// The page result a spy saw, as text.
QString closedWith(const QSignalSpy& spy)
{
    // No closeRequested yet means the page is still open.
    if (spy.isEmpty()) {
        return QStringLiteral("open");
    }
    // Reads the first argument of the last emission, so a later close overrides earlier ones. A
    // completed result with empty text gives "completed " with a trailing space, which the reset
    // and change tests match.
    const auto result = spy.constLast().constFirst().value<PageResult>();
    return result.completed ? QStringLiteral("completed ") + result.text : QStringLiteral("not completed");
}

} // namespace

// Holds the two servers shared by every test and a counter that keeps addresses unique across
// tests.
class TestAuthScreens : public QObject
{
    Q_OBJECT

private:
    // Accounts made on it live for the whole run, so each test takes a new address from newEmail
    // instead of reusing one.
    LocalCloud m_cloud;
    // Its request log grows across tests, so each test records the size before it starts and
    // compares only the difference.
    ScriptedHttpServer m_scripted;
    int m_accounts = 0;

    [[nodiscard]] CloudEndpoint scriptedEndpoint() const
    {
        CloudEndpoint endpoint;
        endpoint.baseUrl = m_scripted.baseUrl();
        endpoint.limits.auth = std::chrono::seconds(20);
        return endpoint;
    }
    // A fresh address on the local service.
    QString newEmail() { return QStringLiteral("user%1@example.test").arg(++m_accounts); }
    // A verified account on the local service, made directly through the service.
    QString verifiedAccount(const QString& password)
    {
        // The local service keeps every registered address, so a fresh one is needed for each
        // call.
        const QString email = newEmail();
        const AuthService auth {CloudApiClient(m_cloud.endpoint())};
        // The outcome of the registration is not checked; whether a verification code was mailed
        // decides success.
        awaitTask(auth.registerAccount(email, password), kWait);
        const auto code = m_cloud.latestCode(email, QStringLiteral("verify_email"));
        // With no mailed code the result is an empty QString, which passwordResetOnTheService
        // checks before going on.
        if (!code) {
            return {};
        }
        awaitTask(auth.verifyEmail(email, password, *code), kWait);
        return email;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Needed so QSignalSpy can store the PageResult argument of closeRequested and closedWith
        // can read it back with value<PageResult>().
        qRegisterMetaType<PageResult>();
        // Without a listening scripted server every test would fail, so the whole run stops here.
        QVERIFY(m_scripted.listen());
        QString why;
        // On failure, why receives the reason, which the failure message then shows.
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
    }

    // Input is checked in a fixed order before anything is sent; sign-in has no length check.
    void validation_data()
    {
        // screen picks the screen and the flow to run, inputs holds the field values in setter
        // order, error is the expected text, and requests is how many requests should reach the
        // server.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");

        // Shared by the empty-field rows of sign-in and registration.
        const QString fill = QStringLiteral("请输入邮箱和密码");
        QTest::newRow("sign-in, nothing") << "signIn" << texts({"", ""}) << fill << 0;
        QTest::newRow("sign-in, blank e-mail") << "signIn" << texts({"  ", "secret-12"}) << fill << 0;
        QTest::newRow("sign-in, no password") << "signIn" << texts({"a@b.c", ""}) << fill << 0;
        // The one-character password passes the screen's checks, so the request reaches the
        // scripted server, whose 401 detail becomes the error, with one request counted.
        QTest::newRow("sign-in, one-character password is sent")
            << "signIn" << texts({" a@b.c ", "x"}) << QStringLiteral("邮箱或密码错误") << 1;
        QTest::newRow("register, nothing") << "register" << texts({"", "", ""}) << fill << 0;
        // The short password is reported even though the confirmation also differs, because the
        // length check runs before the match check.
        QTest::newRow("register, short password before the confirmation")
            << "register" << texts({"a@b.c", "x", "y"}) << QStringLiteral("密码至少 8 位") << 0;
        // Seven characters is one short of the minimum, so this is the boundary case.
        QTest::newRow("register, seven characters")
            << "register" << texts({"a@b.c", "1234567", "1234567"}) << QStringLiteral("密码至少 8 位") << 0;
        QTest::newRow("register, confirmation differs")
            << "register" << texts({"a@b.c", "12345678", "12345679"}) << QStringLiteral("两次密码不一致") << 0;
        // A lone space counts as no address. sendCode uses only the first input; the other two
        // stay empty.
        QTest::newRow("send code, no e-mail")
            << "sendCode" << texts({" ", "", ""}) << QStringLiteral("请先输入邮箱") << 0;
        // The address check wants a dot in the domain and no spaces; both rows are refused without
        // a request.
        QTest::newRow("send code, no dot in the domain")
            << "sendCode" << texts({"ann@example", "", ""}) << QStringLiteral("请输入完整、有效的邮箱地址") << 0;
        QTest::newRow("send code, a space inside")
            << "sendCode" << texts({"an n@example.test", "", ""}) << QStringLiteral("请输入完整、有效的邮箱地址") << 0;
        QTest::newRow("reset, no code") << "reset" << texts({"a@b.c", "", "new-pass-1"})
                                        << QStringLiteral("请填写邮箱、验证码和新密码") << 0;
        // Five digits fail the six-digit check, which runs after the empty-field check and before
        // the length check.
        QTest::newRow("reset, five digits")
            << "reset" << texts({"a@b.c", "12345", "new-pass-1"}) << QStringLiteral("请输入邮件中的六位验证码") << 0;
        QTest::newRow("reset, short password")
            << "reset" << texts({"a@b.c", "123456", "short"}) << QStringLiteral("密码至少 8 位") << 0;
        // The reset flow does not apply the address pattern that sendCode uses, so the request is
        // sent and the server's 401 detail comes back.
        QTest::newRow("reset, the e-mail pattern does not apply")
            << "reset" << texts({"ann@example", "123456", "new-pass-1"}) << QStringLiteral("邮箱或密码错误") << 1;
        QTest::newRow("change, one field empty")
            << "change" << texts({"old-pass-1", ""}) << QStringLiteral("请填写两个密码字段。") << 0;
        QTest::newRow("change, short new password")
            << "change" << texts({"old-pass-1", "short"}) << QStringLiteral("密码至少 8 位") << 0;
        // A fresh bench has no stored session, so the change fails locally before anything is
        // sent.
        QTest::newRow("change, not signed in")
            << "change" << texts({"old-pass-1", "new-pass-1"}) << QStringLiteral("当前未登录。") << 0;
        // The code field drops the letter, so "12a456" becomes "12456", five digits, and the
        // length rule rejects it.
        QTest::newRow("verify, letters") << "verify" << texts({"12a456"}) << QStringLiteral("请输入邮件中的六位验证码")
                                         << 0;
        // The spaces are dropped, leaving "12345", which is again too short.
        QTest::newRow("verify, five digits")
            << "verify" << texts({" 12345 "}) << QStringLiteral("请输入邮件中的六位验证码") << 0;
    }
    void validation()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, inputs);
        QFETCH(QString, error);
        QFETCH(int, requests);
        // Any request that gets past the checks ends in this 401, which makes it easy to tell a
        // local refusal from a server one.
        m_scripted.setReply(json(401, R"({"detail":"邮箱或密码错误"})"));
        const auto before = m_scripted.requests().size();
        Bench bench(scriptedEndpoint());

        // Kept as the AuthPage base so error, busy and the request count are checked the same way
        // for every screen.
        std::unique_ptr<AuthPage> page;
        if (screen == u"signIn") {
            auto signIn = std::make_unique<SignInScreen>(bench.services());
            signIn->setEmail(inputs[0]);
            signIn->setPassword(inputs[1]);
            awaitTask(signIn->signInFlow(), kWait);
            page = std::move(signIn);
        } else if (screen == u"register") {
            auto registration = std::make_unique<RegistrationScreen>(bench.services());
            registration->setEmail(inputs[0]);
            registration->setPassword(inputs[1]);
            registration->setConfirmation(inputs[2]);
            awaitTask(registration->registerFlow(), kWait);
            page = std::move(registration);
        } else if (screen == u"sendCode" || screen == u"reset") {
            // The reset screen takes its address at construction; only code and new password have
            // setters.
            auto reset = std::make_unique<PasswordResetScreen>(bench.services(), inputs[0]);
            reset->setCode(inputs[1]);
            reset->setNewPassword(inputs[2]);
            // One reset screen serves two rows: sendCode only checks the address, reset checks
            // address, code and password.
            awaitTask(screen == u"reset" ? reset->resetFlow() : reset->sendCodeFlow(), kWait);
            page = std::move(reset);
        } else if (screen == u"change") {
            auto change = std::make_unique<ChangePasswordScreen>(bench.services());
            change->setCurrentPassword(inputs[0]);
            change->setNewPassword(inputs[1]);
            awaitTask(change->saveFlow(), kWait);
            page = std::move(change);
        } else {
            // No resend wait, so the row depends only on the code's format.
            auto verification = std::make_unique<VerificationScreen>(bench.services(), challenge(600, 0), kPassword);
            verification->setCode(inputs[0]);
            awaitTask(verification->verifyFlow(), kWait);
            page = std::move(verification);
        }
        QCOMPARE(page->error(), error);
        // Every refusal, local or from the server, must leave the screen idle again.
        QVERIFY(!page->busy());
        QCOMPARE(m_scripted.requests().size() - before, requests);
        // Each row ends in a refusal, so no session may be stored.
        QVERIFY(bench.token().isEmpty());
    }

    // The code fields keep digits only, six at most.
    void codeFieldsFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("letters") << "12ab34"
                                 << "1234";
        QTest::newRow("a seventh digit") << "1234567"
                                         << "123456";
        // Only ASCII digits are kept: the spaces and the full-width three are dropped, giving
        // "124".
        QTest::newRow("spaces and full-width digits") << " 12 ３4"
                                                      << "124";
    }
    // Both screens use the same filter, so each typed value is checked on both.
    void codeFieldsFilter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        Bench bench(scriptedEndpoint());
        VerificationScreen verification(bench.services(), challenge(600, 0), kPassword);
        verification.setCode(typed);
        QCOMPARE(verification.code(), kept);
        // An empty address is accepted at construction; only sendCodeFlow checks it.
        PasswordResetScreen reset(bench.services(), QString());
        reset.setCode(typed);
        QCOMPARE(reset.code(), kept);
    }

    // Both countdowns come from deadlines: "1 分 05 秒", one second later "1 分 04 秒", then expired.
    void verificationCountdowns()
    {
        Bench bench(scriptedEndpoint());
        // 65 seconds reads as one minute and five seconds, and the resend button waits 30 seconds.
        VerificationScreen screen(bench.services(), challenge(65, 30), kPassword);
        // Counts how often the visible text changes, which shows that a tick with no visible
        // change emits nothing.
        QSignalSpy display(&screen, &VerificationScreen::displayChanged);
        QCOMPARE(screen.statusText(), QStringLiteral("验证码剩余 1 分 05 秒有效，验证后自动登录。"));
        QCOMPARE(screen.resendLabel(), QStringLiteral("重新发送（30 秒）"));
        // A resend wait above zero keeps resending off.
        QVERIFY(!screen.canResend());
        QVERIFY(screen.showInfo());
        QCOMPARE(screen.info(), QStringLiteral("验证码已发送至你的邮箱，请查收"));

        // Part of a second still counts as a whole one.
        bench.clock.advanceMs(400);
        screen.tick();
        QCOMPARE(screen.expiresRemaining(), 65);
        QCOMPARE(display.count(), 0);
        // At 1000 ms in total, both countdowns drop by one second and displayChanged fires once.
        bench.clock.advanceMs(600);
        screen.tick();
        QCOMPARE(screen.statusText(), QStringLiteral("验证码剩余 1 分 04 秒有效，验证后自动登录。"));
        QCOMPARE(screen.resendLabel(), QStringLiteral("重新发送（29 秒）"));
        QCOMPARE(display.count(), 1);

        // A suspended app: nothing moves until it comes back to the foreground.
        bench.clock.advanceMs(29000);
        screen.onLifecycleChanged(Qt::ApplicationInactive);
        QCOMPARE(screen.expiresRemaining(), 64);
        screen.onLifecycleChanged(Qt::ApplicationActive);
        QCOMPARE(screen.expiresRemaining(), 35);
        QCOMPARE(screen.statusText(), QStringLiteral("验证码剩余 0 分 35 秒有效，验证后自动登录。"));
        QCOMPARE(screen.resendLabel(), QStringLiteral("重新发送验证码"));
        QVERIFY(screen.canResend());

        // 35 more seconds reach the 65-second deadline, so the code has expired.
        bench.clock.advanceMs(35000);
        screen.tick();
        QCOMPARE(screen.statusText(), QStringLiteral("验证码已过期，请重新发送。"));
        // The message about the sent code goes with the code.
        QVERIFY(!screen.showInfo());
        // An hour past the deadline the remaining time stays at 0 instead of going negative.
        bench.clock.advanceMs(3600 * 1000);
        screen.tick();
        QCOMPARE(screen.expiresRemaining(), 0);
    }

    void verificationStatusLine_data()
    {
        QTest::addColumn<int>("expiresIn");
        QTest::addColumn<bool>("codeSent");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("infoShown");
        // With no code sent, the prompt appears whatever the expiry, and the info stays visible.
        QTest::newRow("no code sent") << 600 << false << QStringLiteral("邮箱尚未验证，请点击下方按钮发送验证码。")
                                      << true;
        QTest::newRow("ten minutes") << 600 << true << QStringLiteral("验证码剩余 10 分 00 秒有效，验证后自动登录。")
                                     << true;
        // 7200 seconds is shown as the 3600-second cap, sixty minutes and zero seconds.
        QTest::newRow("longer than an hour is an hour")
            << 7200 << true << QStringLiteral("验证码剩余 60 分 00 秒有效，验证后自动登录。") << true;
        // A zero expiry counts as already expired, and the info line about the sent code is
        // hidden.
        QTest::newRow("expired on arrival") << 0 << true << QStringLiteral("验证码已过期，请重新发送。") << false;
    }
    void verificationStatusLine()
    {
        QFETCH(int, expiresIn);
        QFETCH(bool, codeSent);
        QFETCH(QString, status);
        QFETCH(bool, infoShown);
        Bench bench(scriptedEndpoint());
        // The resend wait is zero in every row, so each row ends with resending allowed.
        VerificationScreen screen(bench.services(), challenge(expiresIn, 0, codeSent), kPassword);
        // One tick so the status reflects the clock before it is read.
        screen.tick();
        QCOMPARE(screen.statusText(), status);
        QCOMPARE(screen.showInfo(), infoShown);
        QCOMPARE(screen.resendLabel(), QStringLiteral("重新发送验证码"));
        QVERIFY(screen.canResend());
    }

    // Registration through the screens on the real service: sign-in, "创建账号", the code from the
    // mail, and the address handed back to whoever opened the sign-in.
    void registrationToSignedIn()
    {
        Bench bench(m_cloud.endpoint());
        const QString email = newEmail();
        // push returns a task that resolves with the PageResult once the pushed sign-in closes; it
        // is awaited only at the end, after the whole chain of screens has run.
        auto opened = bench.navigator.push(std::make_unique<SignInScreen>(bench.services()));
        auto* signIn = bench.navigator.topAs<SignInScreen>();
        QVERIFY(signIn);
        // This typed address is left behind: the final result carries the registered address
        // instead.
        signIn->setEmail(QStringLiteral("typed-before@example.test"));
        signIn->openRegistration();
        auto* registration = bench.navigator.topAs<RegistrationScreen>();
        QVERIFY(registration);
        // The surrounding spaces are trimmed, which the verification screen's address shows.
        registration->setEmail(QStringLiteral("  ") + email + QStringLiteral(" "));
        registration->setPassword(kPassword);
        registration->setConfirmation(kPassword);
        // registerAccount starts the flow without waiting, so busy is set at once and the rest is
        // awaited through the event loop.
        registration->registerAccount();
        QVERIFY(registration->busy());
        QTRY_VERIFY_WITH_TIMEOUT(bench.navigator.topAs<VerificationScreen>() != nullptr, kWait);
        auto* verification = bench.navigator.topAs<VerificationScreen>();
        QCOMPARE(verification->email(), email);
        // The real service gives a ten-minute code and a 60-second resend wait.
        QCOMPARE(verification->statusText(), QStringLiteral("验证码剩余 10 分 00 秒有效，验证后自动登录。"));
        QCOMPARE(verification->resendLabel(), QStringLiteral("重新发送（60 秒）"));
        QCOMPARE(verification->info(), QStringLiteral("验证码已发送至你的邮箱，请查收"));
        // Registration alone stores no session; only the verification does.
        QVERIFY(bench.token().isEmpty());

        const auto code = m_cloud.latestCode(email, QStringLiteral("verify_email"));
        QVERIFY(code);
        verification->setCode(*code);
        awaitTask(verification->verifyFlow(), kWait);

        // Depth 0 means verification, registration and sign-in have all closed, and the sign-in
        // handed back the verified address.
        const PageResult result = awaitTask(std::move(opened), kWait);
        QVERIFY(result.completed);
        QCOMPARE(result.text, email);
        QCOMPARE(bench.navigator.depth(), 0);
        QCOMPARE(bench.email(), email);
        QVERIFY(!bench.token().isEmpty());
        const AuthService auth {CloudApiClient(m_cloud.endpoint())};
        // The stored token is accepted by the service and names the same account.
        QCOMPARE(awaitTask(auth.me(bench.token()), kWait), email);
        QVERIFY(bench.dialogs.calls().isEmpty());
    }

    // An address not verified yet: the sign-in moves to the verification, which has to wait for
    // the service's resend interval before it may ask for a code.
    void unverifiedSignInResendsAndVerifies()
    {
        Bench bench(m_cloud.endpoint());
        const QString email = newEmail();
        // Registering directly mails one verification code, which is why the mail count starts at
        // 1.
        awaitTask(bench.auth.registerAccount(email, kPassword), kWait);

        auto opened = bench.navigator.push(std::make_unique<SignInScreen>(bench.services()));
        auto* signIn = bench.navigator.topAs<SignInScreen>();
        signIn->setEmail(email);
        signIn->setPassword(kPassword);
        // For an unverified address the sign-in opens the verification screen instead of showing
        // an error.
        signIn->signIn();
        QTRY_VERIFY_WITH_TIMEOUT(bench.navigator.topAs<VerificationScreen>() != nullptr, kWait);
        auto* verification = bench.navigator.topAs<VerificationScreen>();
        QVERIFY(!signIn->hasError());
        QCOMPARE(verification->statusText(), QStringLiteral("邮箱尚未验证，请点击下方按钮发送验证码。"));
        QCOMPARE(verification->info(), QStringLiteral("邮箱尚未验证，请先完成邮箱验证"));
        // The resend wait comes from the service's interval, so it is still running right after
        // registration.
        QVERIFY(verification->resendRemaining() > 0);
        QVERIFY(!verification->canResend());
        // Refused while the countdown runs: nothing is sent.
        awaitTask(verification->resendFlow(), kWait);
        QCOMPARE(m_cloud.mailCount(email, QStringLiteral("verify_email")), 1);

        // Both clocks move 61 seconds, past the 60-second interval: the service's so it accepts
        // the resend, and the screen's so its countdown ends.
        m_cloud.advanceClock(61);
        bench.clock.advanceMs(61000);
        verification->tick();
        QVERIFY(verification->canResend());
        // A partly typed code is cleared by a successful resend.
        verification->setCode(QStringLiteral("12"));
        awaitTask(verification->resendFlow(), kWait);
        QVERIFY(!verification->hasError());
        QCOMPARE(verification->info(), QStringLiteral("验证码已重新发送，请查收邮件"));
        QCOMPARE(verification->code(), QString());
        // After the resend, both countdowns restart from the new challenge's numbers.
        QCOMPARE(verification->resendLabel(), QStringLiteral("重新发送（60 秒）"));
        QCOMPARE(verification->statusText(), QStringLiteral("验证码剩余 10 分 00 秒有效，验证后自动登录。"));
        QCOMPARE(m_cloud.mailCount(email, QStringLiteral("verify_email")), 2);

        const auto code = m_cloud.latestCode(email, QStringLiteral("verify_email"));
        QVERIFY(code);
        verification->setCode(*code);
        awaitTask(verification->verifyFlow(), kWait);
        const PageResult result = awaitTask(std::move(opened), kWait);
        QVERIFY(result.completed);
        QCOMPARE(result.text, email);
        QCOMPARE(bench.email(), email);
    }

    // The service accepted the code but the session could not be stored: the next press stores the
    // kept session and sends nothing.
    void keptSessionIsStoredWithoutSecondVerify()
    {
        m_scripted.setReply(signedInAnswer("tok-kept", "ann@example.test"));
        Bench bench(scriptedEndpoint());
        VerificationScreen screen(bench.services(), challenge(600, 0), kPassword);
        QSignalSpy closed(&screen, &PageController::closeRequested);
        const auto before = m_scripted.requests().size();

        // The service accepts the code with one request, but storing the session fails, so the
        // screen keeps the session and offers to save it again.
        bench.secureStore.failWrite(1);
        screen.setCode(QStringLiteral("123456"));
        awaitTask(screen.verifyFlow(), kWait);
        QCOMPARE(screen.error(), QStringLiteral("安全存储写入失败（测试）"));
        // With a session pending, the verify button turns into a retry of the save and resending
        // is off.
        QCOMPARE(screen.verifyLabel(), QStringLiteral("重试保存登录状态"));
        QVERIFY(screen.hasPendingSession());
        QVERIFY(!screen.canResend());
        QVERIFY(!screen.busy());
        QCOMPARE(closedWith(closed), QStringLiteral("open"));
        QCOMPARE(m_scripted.requests().size() - before, 1);

        // The second press only stores the kept session; the request count stays at 1 and the page
        // closes with the account's address.
        awaitTask(screen.verifyFlow(), kWait);
        QCOMPARE(m_scripted.requests().size() - before, 1);
        QVERIFY(!screen.hasError());
        QCOMPARE(closedWith(closed), QStringLiteral("completed ann@example.test"));
        QCOMPARE(bench.token(), QStringLiteral("tok-kept"));
    }

    // A refused verify or resend with a wait restarts the resend countdown from the service's seconds.
    void verificationWaitFromService_data()
    {
        QTest::addColumn<bool>("resend");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("wait");
        // The wait comes from retry_after_seconds inside the JSON detail.
        QTest::newRow("verify, too many tries")
            << false << json(429, R"({"detail":{"message":"尝试次数过多，请稍后再试","retry_after_seconds":45}})")
            << QStringLiteral("尝试次数过多，请稍后再试") << 45;
        // Here the detail is a plain string and the wait comes from the Retry-After header.
        QTest::newRow("resend, Retry-After header")
            << true << json(429, R"({"detail":"发送过于频繁，请稍后再试"})", {{"Retry-After", "30"}})
            << QStringLiteral("发送过于频繁，请稍后再试") << 30;
        // A refusal without a wait leaves the resend countdown at zero.
        QTest::newRow("verify, wrong code")
            << false << json(400, R"({"detail":"验证码错误"})") << QStringLiteral("验证码错误") << 0;
        // A body that is not JSON gives the screen's generic message and no wait.
        QTest::newRow("resend, server down")
            << true << Reply::http(500, "<html>oops</html>") << QStringLiteral("服务暂时不可用，请稍后重试") << 0;
    }
    void verificationWaitFromService()
    {
        QFETCH(bool, resend);
        QFETCH(Reply, reply);
        QFETCH(QString, error);
        QFETCH(int, wait);
        m_scripted.setReply(reply);
        Bench bench(scriptedEndpoint());
        VerificationScreen screen(bench.services(), challenge(600, 0), kPassword);
        screen.setCode(QStringLiteral("123456"));
        awaitTask(resend ? screen.resendFlow() : screen.verifyFlow(), kWait);
        QCOMPARE(screen.error(), error);
        QCOMPARE(screen.resendRemaining(), wait);
        QVERIFY(!screen.busy());
        QVERIFY(!screen.resending());
        // No reply succeeded, so no session may be kept.
        QVERIFY(!screen.hasPendingSession());
        // Advancing by the wait, zero for the last two rows, must make resending possible again.
        bench.clock.advanceMs(qint64(wait) * 1000);
        screen.tick();
        QVERIFY(screen.canResend());
        QVERIFY(bench.token().isEmpty());
    }

    // The password reset on the real service: the code by mail, the new password, the alert, and the
    // new password signs in.
    void passwordResetOnTheService()
    {
        // The reset code is read from the service's mail for this address, so the account is made
        // and verified first.
        const QString email = verifiedAccount(kPassword);
        QVERIFY(!email.isEmpty());
        Bench bench(m_cloud.endpoint());
        auto opened = bench.navigator.push(std::make_unique<SignInScreen>(bench.services()));
        auto* signIn = bench.navigator.topAs<SignInScreen>();
        // The leading space is trimmed when the address is handed to the reset screen.
        signIn->setEmail(QStringLiteral(" ") + email);
        signIn->openPasswordReset();
        auto* reset = bench.navigator.topAs<PasswordResetScreen>();
        QVERIFY(reset);
        QCOMPARE(reset->email(), email);
        QCOMPARE(reset->sendLabel(), QStringLiteral("发送验证码"));

        awaitTask(reset->sendCodeFlow(), kWait);
        QVERIFY2(!reset->hasError(), qPrintable(reset->error()));
        QCOMPARE(reset->info(),
            QStringLiteral(
                "如果该邮箱已注册并完成验证，您会收到重置邮件。请查看收件箱或垃圾邮件，使用最新一封邮件中的验证码。"));
        // A sent code starts a 60-second local cooldown, so sending is off and the screen ticks.
        QCOMPARE(reset->sendLabel(), QStringLiteral("重新发送（60 秒）"));
        QVERIFY(!reset->canSend());
        QVERIFY(reset->ticking());

        const auto code = m_cloud.latestCode(email, QStringLiteral("reset_password"));
        QVERIFY(code);
        reset->setCode(*code);
        reset->setNewPassword(QStringLiteral("brand-new-9"));
        // Created after the send, so it sees only the close that follows the reset.
        QSignalSpy closed(reset, &PageController::closeRequested);
        awaitTask(reset->resetFlow(), kWait);
        // The fake dialogs log each alert as its title and text joined by a bar.
        QCOMPARE(
            bench.dialogs.log(), QStringList {QStringLiteral("alert: 密码已更新 | 密码重置成功，请使用新密码登录")});
        // The reset closes with empty text, so the sign-in stays open.
        QCOMPARE(closedWith(closed), QStringLiteral("completed "));
        // Retried because the navigator pops the page through the event loop; depth 1 leaves the
        // sign-in on top.
        QTRY_COMPARE(bench.navigator.depth(), 1);

        // Back on the sign-in screen, the new password works.
        signIn->setPassword(QStringLiteral("brand-new-9"));
        // The sign-in still holds the address typed at the start and now gets the new password.
        awaitTask(signIn->signInFlow(), kWait);
        const PageResult result = awaitTask(std::move(opened), kWait);
        QCOMPARE(result.text, email);
    }

    // "发送验证码" after the service said to wait: the rate-limit text and "稍后重试（42 秒）" until the
    // deadline, read against the clock and again when the app returns to the foreground.
    void passwordResetCooldown_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("seconds");

        const QString sent = QStringLiteral(
            "如果该邮箱已注册并完成验证，您会收到重置邮件。请查看收件箱或垃圾邮件，使用最新一封邮件中的验证码。");
        // A 429 with Retry-After shows the screen's own rate-limit text instead of the server's
        // detail, and counts down 42 seconds.
        QTest::newRow("rate-limited") << json(429, R"({"detail":"请求过于频繁"})", {{"Retry-After", "42"}})
                                      << QStringLiteral("发送请求过于频繁，请在倒计时结束后重试。") << QString()
                                      << QStringLiteral("稍后重试（42 秒）") << 42;
        // A 200 always shows the fixed sent message and a 60-second cooldown, whatever the body
        // contains.
        QTest::newRow("sent, whatever the answer says")
            << json(200, R"({"message":"别的文字","reset_code":"123456"})") << QString() << sent
            << QStringLiteral("重新发送（60 秒）") << 60;
        // A refusal without a wait shows the server's detail and starts no cooldown.
        QTest::newRow("refused without a wait")
            << json(400, R"({"detail":"邮箱格式不正确"})") << QStringLiteral("邮箱格式不正确") << QString()
            << QStringLiteral("发送验证码") << 0;
    }
    void passwordResetCooldown()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, error);
        QFETCH(QString, info);
        QFETCH(QString, label);
        QFETCH(int, seconds);
        m_scripted.setReply(reply);
        const auto before = m_scripted.requests().size();
        Bench bench(scriptedEndpoint());
        PasswordResetScreen screen(bench.services(), QStringLiteral("ann@example.test"));
        // Before any send there is no countdown.
        QVERIFY(!screen.ticking());
        awaitTask(screen.sendCodeFlow(), kWait);
        QCOMPARE(screen.error(), error);
        // Rows with no error expect a null QString, and hasError follows that.
        QCOMPARE(screen.hasError(), !error.isNull());
        QCOMPARE(screen.info(), info);
        QCOMPARE(screen.sendLabel(), label);
        QCOMPARE(screen.cooldownRemaining(), seconds);
        QCOMPARE(screen.canSend(), seconds == 0);
        QCOMPARE(screen.ticking(), seconds > 0);
        QVERIFY(!screen.busy());
        QVERIFY(!screen.sending());

        // A press during the countdown sends nothing.
        awaitTask(screen.sendCodeFlow(), kWait);
        // During a cooldown the second press sends nothing, so one request; with no cooldown it
        // sends again, so two.
        QCOMPARE(m_scripted.requests().size() - before, seconds > 0 ? 1 : 2);
        if (seconds == 0) {
            return;
        }
        // Coming back to the foreground two seconds later recomputes the countdown from its
        // deadline.
        bench.clock.advanceMs(2000);
        screen.onLifecycleChanged(Qt::ApplicationActive);
        QCOMPARE(screen.cooldownRemaining(), seconds - 2);
        // One millisecond before the deadline, the partial second still counts as one.
        bench.clock.advanceMs(qint64(seconds - 2) * 1000 - 1);
        screen.tick();
        QCOMPARE(screen.cooldownRemaining(), 1);
        // The last millisecond reaches the deadline: the label resets and the rate-limited state
        // is cleared.
        bench.clock.advanceMs(1);
        screen.tick();
        QCOMPARE(screen.sendLabel(), QStringLiteral("发送验证码"));
        QVERIFY(!screen.rateLimited());
        QVERIFY(screen.canSend());
        QVERIFY(!screen.ticking());
    }

    // Changing the password of the signed-in account on the real service.
    void changePasswordOnTheService()
    {
        const QString email = verifiedAccount(kPassword);
        Bench bench(m_cloud.endpoint());
        // Signing in and storing the session directly leaves the screen a signed-in account to
        // change.
        const AuthSession session = awaitTask(bench.auth.login(email, kPassword), kWait);
        awaitTask(AuthService::completeSignIn(bench.store, session, nullptr));

        ChangePasswordScreen screen(bench.services());
        QSignalSpy closed(&screen, &PageController::closeRequested);
        // A wrong current password is refused by the service and the page stays open.
        screen.setCurrentPassword(QStringLiteral("not-the-password"));
        screen.setNewPassword(QStringLiteral("changed-pass-3"));
        awaitTask(screen.saveFlow(), kWait);
        QVERIFY(screen.hasError());
        QCOMPARE(closedWith(closed), QStringLiteral("open"));

        // The same screen is reused; a successful save clears the earlier error.
        screen.setCurrentPassword(kPassword);
        awaitTask(screen.saveFlow(), kWait);
        QVERIFY(!screen.hasError());
        QCOMPARE(bench.dialogs.log(), QStringList {QStringLiteral("alert: 密码已更新 | 你的账号密码已经修改成功。")});
        QCOMPARE(closedWith(closed), QStringLiteral("completed "));
        // The service now accepts the new password.
        QCOMPARE(awaitTask(bench.auth.login(email, QStringLiteral("changed-pass-3")), kWait).email, email);
    }

    // Registration that signs in at once, and one whose answer asks for verification as an error.
    void registrationAnswers_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("closed");
        QTest::addColumn<bool>("verificationShown");
        QTest::addColumn<QString>("token");
        // A sign-in answer completes the registration at once with its address, and no
        // verification screen opens.
        QTest::newRow("signed in at once") << signedInAnswer("tok-now", "ann@example.test")
                                           << QStringLiteral("completed ann@example.test") << false << "tok-now";
        // The challenge names no address: it is for the one typed.
        QTest::newRow("verification asked by an error") << json(
            403, R"({"detail":{"message":"请先验证邮箱","verification_required":true,"expires_in_seconds":300}})")
                                                        << QStringLiteral("open") << true << QString();
    }
    void registrationAnswers()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, closed);
        QFETCH(bool, verificationShown);
        QFETCH(QString, token);
        m_scripted.setReply(reply);
        Bench bench(scriptedEndpoint());
        RegistrationScreen screen(bench.services());
        QSignalSpy spy(&screen, &PageController::closeRequested);
        // The spaces are trimmed, which the address on the verification screen shows.
        screen.setEmail(QStringLiteral(" ann@example.test "));
        screen.setPassword(kPassword);
        screen.setConfirmation(kPassword);
        screen.registerAccount();
        if (verificationShown) {
            QTRY_VERIFY_WITH_TIMEOUT(bench.navigator.topAs<VerificationScreen>() != nullptr, kWait);
            auto* verification = bench.navigator.topAs<VerificationScreen>();
            QCOMPARE(verification->email(), QStringLiteral("ann@example.test"));
            QCOMPARE(verification->info(), QStringLiteral("请先验证邮箱"));
            QCOMPARE(verification->statusText(), QStringLiteral("邮箱尚未验证，请点击下方按钮发送验证码。"));
            // The registration stays busy while the verification screen is on top.
            QVERIFY(screen.busy());
            // Back from the verification: the registration is idle again and shows nothing.
            bench.navigator.back();
            QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);
            QVERIFY(!screen.hasError());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), kWait);
            // An immediate sign-in pushes no page.
            QCOMPARE(bench.navigator.shown().size(), 0);
        }
        QCOMPARE(closedWith(spy), closed);
        QCOMPARE(bench.token(), token);
    }

    // While a sign-in request runs, the screen cannot be left and its links do nothing.
    void busySignInHoldsTheScreen()
    {
        m_scripted.setReply(signedInAnswer("tok-busy", "ann@example.test"));
        Bench bench(scriptedEndpoint());
        SignInScreen screen(bench.services());
        QSignalSpy closed(&screen, &PageController::closeRequested);
        screen.setEmail(QStringLiteral("ann@example.test"));
        screen.setPassword(kPassword);
        QVERIFY(screen.canLeave());
        // Starts the request without waiting, so the busy state can be checked while it runs.
        screen.signIn();
        QVERIFY(screen.busy());
        QVERIFY(!screen.canLeave());
        // While busy, both links and a second sign-in are ignored: no page is pushed and only one
        // close follows.
        screen.openRegistration();
        screen.openPasswordReset();
        screen.signIn();
        QCOMPARE(bench.navigator.shown().size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), kWait);
        QCOMPARE(closedWith(closed), QStringLiteral("completed ann@example.test"));
        QCOMPARE(closed.count(), 1);
    }

    // A sign-in whose screen is gone before the answer stores nothing; a user who left account A
    // and signed in as B keeps B's session whatever order the answers come in.
    void answerAfterCloseIsDropped()
    {
        const QString first = verifiedAccount(kPassword);
        const QString second = verifiedAccount(kPassword);
        Bench bench(m_cloud.endpoint());

        auto left = std::make_unique<SignInScreen>(bench.services());
        left->setEmail(first);
        left->setPassword(kPassword);
        // The flow is started and then its screen is destroyed before the answer arrives.
        auto leftFlow = left->signInFlow();
        left.reset();

        SignInScreen screen(bench.services());
        QSignalSpy closed(&screen, &PageController::closeRequested);
        screen.setEmail(second);
        screen.setPassword(kPassword);
        // Started after the first one, and both are awaited with the dropped one first, so its
        // answer would be the first to land.
        auto flow = screen.signInFlow();
        awaitTask(std::move(leftFlow), kWait);
        awaitTask(std::move(flow), kWait);

        QCOMPARE(closedWith(closed), QStringLiteral("completed ") + second);
        // The dropped answer did not overwrite the account that is still signed in.
        QCOMPARE(bench.email(), second);
        QCOMPARE(awaitTask(bench.auth.me(bench.token()), kWait), second);

        // Alone: nothing at all is stored.
        Bench other(m_cloud.endpoint());
        auto gone = std::make_unique<SignInScreen>(other.services());
        gone->setEmail(first);
        gone->setPassword(kPassword);
        auto goneFlow = gone->signInFlow();
        gone.reset();
        awaitTask(std::move(goneFlow), kWait);
        QVERIFY(other.token().isEmpty());
        QCOMPARE(other.secureStore.writeCount(), 0);
    }

    // The same for the verification and the registration screens.
    void otherAnswersAfterCloseAreDropped_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("verification") << "verification";
        QTest::newRow("registration signed in at once") << "registration";
    }
    void otherAnswersAfterCloseAreDropped()
    {
        QFETCH(QString, screen);
        m_scripted.setReply(signedInAnswer("tok-late", "ann@example.test"));
        const auto before = m_scripted.requests().size();
        Bench bench(scriptedEndpoint());
        // The flow runs on after the page is deleted, as it does when the navigator drops it.
        auto flow = [&]() -> QCoro::Task<> {
            if (screen == u"verification") {
                auto page = std::make_unique<VerificationScreen>(bench.services(), challenge(600, 0), kPassword);
                page->setCode(QStringLiteral("123456"));
                return page->verifyFlow();
            }
            auto page = std::make_unique<RegistrationScreen>(bench.services());
            page->setEmail(QStringLiteral("ann@example.test"));
            page->setPassword(kPassword);
            page->setConfirmation(kPassword);
            return page->registerFlow();
        }();
        awaitTask(std::move(flow), kWait);
        // The request is still sent, but its answer is dropped: nothing stored and no page shown.
        QCOMPARE(m_scripted.requests().size() - before, 1);
        QVERIFY(bench.token().isEmpty());
        QCOMPARE(bench.secureStore.writeCount(), 0);
        QCOMPARE(bench.navigator.shown().size(), 0);
    }

    // The session is stored but queueing the vault's unsynced accounts fails: the sign-in still
    // hands on its address, with nothing shown (the next sync run queues them).
    void queueFailureStillSignsIn()
    {
        m_scripted.setReply(signedInAnswer("tok-queue", "ann@example.test"));
        Bench bench(scriptedEndpoint());
        // A saved account with sync turned on gives the sign-in unsynced accounts to queue.
        awaitTask(bench.store.saveAccount(Account(QStringLiteral("0b0a4f5e-6d1c-4a43-9a57-2c1d3e4f5a6b"),
            QStringLiteral("ann"), QStringLiteral("Mail"), QStringLiteral("JBSWY3DPEHPK3PXP"))));
        awaitTask(bench.store.setSyncEnabled(true));
        // With this setting the session is stored but the later queueing write fails; failWrite(1)
        // below makes the session write itself fail instead.
        bench.secureStore.failWrite(2);

        SignInScreen screen(bench.services());
        QSignalSpy closed(&screen, &PageController::closeRequested);
        screen.setEmail(QStringLiteral("ann@example.test"));
        screen.setPassword(kPassword);
        awaitTask(screen.signInFlow(), kWait);
        QVERIFY(!screen.hasError());
        QCOMPARE(closedWith(closed), QStringLiteral("completed ann@example.test"));
        QCOMPARE(bench.token(), QStringLiteral("tok-queue"));
        // The queueing failure shows no dialog.
        QVERIFY(bench.dialogs.calls().isEmpty());

        // When storing the session itself fails, the sign-in says so and stays open.
        Bench failing(scriptedEndpoint());
        // A fresh bench, so this case does not depend on the writes above.
        failing.secureStore.failWrite(1);
        SignInScreen open(failing.services());
        QSignalSpy stillOpen(&open, &PageController::closeRequested);
        open.setEmail(QStringLiteral("ann@example.test"));
        open.setPassword(kPassword);
        awaitTask(open.signInFlow(), kWait);
        QCOMPARE(open.error(), QStringLiteral("安全存储写入失败（测试）"));
        QCOMPARE(closedWith(stillOpen), QStringLiteral("open"));
        // The failed save leaves the screen idle and open, so the user can try again.
        QVERIFY(!open.busy());
    }
};

// Runs without a GUI application; the event loop it starts drives the QTRY checks and the
// coroutines.
QTEST_GUILESS_MAIN(TestAuthScreens)
#include "tst_auth_screens.moc"
