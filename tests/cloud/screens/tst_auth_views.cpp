/*
 * Drives the sign-in, registration, verification, password-reset and change-password views in a
 * real Qt Quick window against a scripted HTTP server, checking both the controller's state and
 * what the view shows. Every test builds its screen from services(), which all share one
 * AuthService aimed at the scripted server with a 1.5 s auth limit, one VaultStore, the fake
 * dialogs, navigator and clock. It then makes a QuickHarness and pushes the view onto a StackView
 * through load(). Each step picks how the server answers with answerSlowly() or setReply(), and
 * each data-driven test runs at both window sizes, saving a screenshot per state.
 */
#include "cloud/auth_service.h"
#include "cloud/screens/change_password_screen.h"
#include "cloud/screens/password_reset_screen.h"
#include "cloud/screens/registration_screen.h"
#include "cloud/screens/sign_in_screen.h"
#include "cloud/screens/verification_screen.h"
#include "platform/memory/memory_secure_store.h"
#include "quick_test_helpers.h"
#include "scripted_http_server.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_dialogs.h"
#include "support/fake_navigator.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Links the QML modules in at build time so the views and kit types resolve from qrc when the
// window loads.
Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_CloudScreensPlugin)

using namespace quillkey;
using namespace quillkey::test;
using Reply = ScriptedHttpServer::Reply;

namespace {

// Fixed start for the fake clock, so every countdown depends only on the advanceMs calls the tests
// make.
constexpr qint64 kStartMs = 1700000000000;
// Limit for the QTRY waits, well above the 1.5 s auth limit, so a request that never answers has
// timed out before the wait gives up.
constexpr int kWait = 20000;

// The view on a page stack (so it has its back control), with its controller.
const QByteArray kStackQml = "import QtQuick\n"
                             "import QtQuick.Controls.Basic as Basic\n"
                             "Basic.StackView {\n"
                             "    id: stack\n"
                             "    required property QtObject controller\n"
                             "    required property url view\n"
                             "    initialItem: Item {}\n"
                             "    Component.onCompleted: stack.push(view, { controller: controller }, "
                             "Basic.StackView.Immediate)\n"
                             "}\n";

// The headers list is taken by value, so the JSON Content-Type is appended after the caller's
// headers without touching the caller's list.
Reply json(int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return Reply::http(status, body, std::move(headers));
}

// Types ASCII text, key by key, into the window's focused item.
void typeText(QWindow* window, const QString& text)
{
    // toLatin1 turns a character outside Latin-1 into 0, so only plain ASCII text types as
    // intended.
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
    }
}

// Scrolls the page until the item is inside the window (the small window holds less than a form).
QQuickItem* reveal(QQuickItem* item)
{
    // A null item passes straight through, so callers can write reveal(find(...)) and let the
    // later click or check fail instead.
    if (!item) {
        return nullptr;
    }
    // Only the nearest Flickable ancestor is scrolled; any outer ones are left where they are.
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->inherits("QQuickFlickable")) {
            // How far down the flickable's content the item's top edge sits.
            const qreal top = item->mapToItem(up->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
            const qreal room = qMax(0.0, up->property("contentHeight").toReal() - up->height());
            // Scrolls so the item's bottom plus a 16 px margin lines up with the view's bottom
            // edge, clamped to 0..room. Example: top 700, item 40 high, view 500, content 900:
            // 700+40+16-500 = 256, room is 400, so contentY becomes 256.
            up->setProperty("contentY", qBound(0.0, top + item->height() + 16 - up->height(), room));
            break;
        }
    }
    return item;
}

QUrl viewUrl(const char* name)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Quillkey/CloudScreens/") + QLatin1String(name));
}

} // namespace

// Members are built once in initTestCase and never reset between tests, so fake-clock advances and
// the store's sign-in state carry over into later tests.
class TestAuthViews : public QObject
{
    Q_OBJECT

private:
    // All requests go here; whatever reply is currently set is what the next request gets.
    ScriptedHttpServer m_scripted;
    MemorySecureStore m_secureStore;
    // Its path is the only folder the document storage is ever given, and it lasts as long as the
    // fixture.
    QTemporaryDir m_folder;
    std::unique_ptr<VaultStore> m_store;
    FakeDialogs m_dialogs;
    FakeNavigator m_navigator;
    // Never rewound: after the 66 s in verification, later tests start from a later time.
    FakeClock m_clock {kStartMs};
    // Created in initTestCase, once the server's base URL is known.
    std::unique_ptr<AuthService> m_auth;

    // Dereferences m_auth and m_store, so it must only be called after initTestCase; every screen
    // receives the same shared objects.
    AuthScreenServices services()
    {
        return AuthScreenServices {*m_auth, *m_store, m_dialogs, m_navigator, m_clock.clock(), nullptr};
    }
    // A request that stays unanswered until the (short) time limit: long enough to see "busy".
    void answerSlowly(bool slow)
    {
        // NeverAnswer keeps the request open until the 1.5 s auth limit ends it, long enough to
        // check and screenshot the busy state; false restores a plain 200 with "{}".
        m_scripted.setReply(slow ? Reply {ScriptedHttpServer::Behaviour::NeverAnswer, {}} : json(200, "{}"));
    }
    static QString shot(const QString& state, QSize size)
    {
        // Example: "sign-in-empty" at 720x560 gives "sign-in-empty-720x560".
        return state + QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
    }
    static QQuickItem* load(QuickHarness& harness, QObject* controller, const char* view)
    {
        // The controller lives on the test's stack, so the QML engine must never treat it as its
        // own and delete it.
        QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
        // Fills the two required properties of kStackQml; the StackView then pushes the view at
        // once over an empty initial item, so the stack depth is 2 while the view shows.
        return harness.load(kStackQml,
            {{QStringLiteral("controller"), QVariant::fromValue(controller)}, {QStringLiteral("view"), viewUrl(view)}});
    }
    // The default window and the smallest one.
    static void sizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800") << QSize(1280, 800);
        QTest::newRow("minimum 720x560") << QSize(720, 560);
    }
    // A missing item yields an empty string, so the comparison fails instead of crashing on null.
    static QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Registered once, before any screen is created.
        qRegisterMetaType<PageResult>();
        // The server must be listening before baseUrl() is read for the endpoint.
        QVERIFY(m_scripted.listen());
        CloudEndpoint endpoint;
        endpoint.baseUrl = m_scripted.baseUrl();
        // This short limit is what ends the NeverAnswer requests and produces the timeout error
        // checked later.
        endpoint.limits.auth = std::chrono::milliseconds(1500);
        m_auth = std::make_unique<AuthService>(CloudApiClient(endpoint));
        // The folder provider always returns the temporary directory's path.
        m_store = std::make_unique<VaultStore>(
            SecureDocumentStorage(m_secureStore, [path = m_folder.path()] { return std::optional<QString>(path); }));
    }
    void init()
    {
        // Each test starts with the server answering 200 promptly.
        answerSlowly(false);
        // Any warning at all, such as a QML binding warning, fails the running test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void signIn_data() { sizes_data(); }
    void signIn()
    {
        QFETCH(QSize, size);
        SignInScreen screen(services());
        // Made after the controller, so the view goes first.
        QuickHarness harness(size);
        // root is the StackView itself; its depth shows whether the view has been popped.
        QQuickItem* root = load(harness, &screen, "SignInView.qml");
        QVERIFY(root);
        QVERIFY(harness.find(QStringLiteral("backControl")));
        QVERIFY(harness.find(QStringLiteral("registerLink")));
        QVERIFY(harness.find(QStringLiteral("resetLink")));
        // No banner is shown until there is an error.
        QVERIFY(!harness.find(QStringLiteral("errorBanner")));
        harness.screenshot(shot(QStringLiteral("sign-in-empty"), size));

        // With both fields empty the screen rejects the request locally and sets the error.
        harness.click(reveal(harness.find(QStringLiteral("signInButton"))));
        QCOMPARE(screen.error(), QStringLiteral("请输入邮箱和密码"));
        QVERIFY(harness.find(QStringLiteral("errorBanner")));
        // Banner texts may come from the service: never read as markup.
        const auto texts = harness.find(QStringLiteral("errorBanner"))->findChildren<QQuickItem*>();
        // The banner passes only if one of its Text items shows exactly the message and uses
        // PlainText format.
        const bool plain = std::any_of(texts.begin(), texts.end(), [](QQuickItem* item) {
            return item->inherits("QQuickText") && item->property("text").toString() == u"请输入邮箱和密码"
                && item->property("textFormat").toInt() == int(Qt::PlainText);
        });
        QVERIFY(plain);
        harness.screenshot(shot(QStringLiteral("sign-in-error"), size));

        // Typing reaches the controller.
        auto* emailField = harness.find(QStringLiteral("emailField"));
        // Focus has to sit on the field, since typeText sends keys to whatever item holds focus.
        emailField->forceActiveFocus();
        typeText(&harness.window(), QStringLiteral("ann@example.test"));
        QCOMPARE(screen.email(), QStringLiteral("ann@example.test"));
        harness.find(QStringLiteral("passwordField"))->forceActiveFocus();
        typeText(&harness.window(), QStringLiteral("secret-12"));
        QCOMPARE(screen.password(), QStringLiteral("secret-12"));

        answerSlowly(true);
        // Return in the password field submits the form, just as the button does.
        QTest::keyClick(&harness.window(), Qt::Key_Return);
        QVERIFY(screen.busy());
        QVERIFY(!harness.find(QStringLiteral("backControl"))->isEnabled());
        QVERIFY(!harness.find(QStringLiteral("registerLink"))->isEnabled());
        harness.screenshot(shot(QStringLiteral("sign-in-busy"), size));
        // Neither the back control nor Escape leaves the page while the request runs.
        harness.click(harness.find(QStringLiteral("backControl")));
        QTest::keyClick(&harness.window(), Qt::Key_Escape);
        // Depth 2 means the view is still on the stack.
        QCOMPARE(root->property("depth").toInt(), 2);
        // Ends once the 1.5 s auth limit cancels the unanswered request.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);
        QCOMPARE(screen.error(), QStringLiteral("请求超时，请检查网络后重试；已收到邮件可继续验证"));
        QVERIFY(harness.find(QStringLiteral("backControl"))->isEnabled());
        // Once the request has finished, Escape pops the view, leaving only the initial item.
        QTest::keyClick(&harness.window(), Qt::Key_Escape);
        QTRY_COMPARE(root->property("depth").toInt(), 1);
    }

    void registration_data() { sizes_data(); }
    void registration()
    {
        QFETCH(QSize, size);
        RegistrationScreen screen(services());
        // Made after the controller, so the view goes first.
        QuickHarness harness(size);
        QVERIFY(load(harness, &screen, "RegistrationView.qml"));
        QVERIFY(harness.find(QStringLiteral("confirmationField")));
        harness.screenshot(shot(QStringLiteral("registration-empty"), size));

        // Setting the fields directly skips typing, since this test is about validation.
        screen.setEmail(QStringLiteral("ann@example.test"));
        screen.setPassword(QStringLiteral("short"));
        // An 8-character minimum rejects "short" before any request; the banner holds the text in
        // its message property.
        harness.click(reveal(harness.find(QStringLiteral("registerButton"))));
        QCOMPARE(harness.find(QStringLiteral("errorBanner"))->property("message").toString(),
            QStringLiteral("密码至少 8 位"));
        harness.screenshot(shot(QStringLiteral("registration-error"), size));

        screen.setPassword(QStringLiteral("secret-123"));
        screen.setConfirmation(QStringLiteral("secret-123"));
        answerSlowly(true);
        harness.click(reveal(harness.find(QStringLiteral("registerButton"))));
        QVERIFY(screen.busy());
        harness.screenshot(shot(QStringLiteral("registration-busy"), size));
        // The hanging request has to finish before the next test replaces the server's reply.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);
    }

    void verification_data() { sizes_data(); }
    void verification()
    {
        QFETCH(QSize, size);
        VerificationChallenge challenge;
        challenge.email = QStringLiteral("ann@example.test");
        challenge.message = QStringLiteral("验证码已发送至你的邮箱，请查收");
        // 65 s shows as 1 minute 05 seconds in the status, and resend stays disabled for 30 s.
        challenge.expiresInSeconds = 65;
        challenge.resendAfterSeconds = 30;
        challenge.codeSent = true;
        VerificationScreen screen(services(), challenge, QStringLiteral("secret-123"));
        // Made after the controller, so the view goes first.
        QuickHarness harness(size);
        QVERIFY(load(harness, &screen, "VerificationView.qml"));
        QCOMPARE(textOf(harness.find(QStringLiteral("statusText"))),
            QStringLiteral("验证码剩余 1 分 05 秒有效，验证后自动登录。"));
        QCOMPARE(textOf(harness.find(QStringLiteral("resendButton"))), QStringLiteral("重新发送（30 秒）"));
        QVERIFY(!harness.find(QStringLiteral("resendButton"))->isEnabled());
        QVERIFY(harness.find(QStringLiteral("infoBanner")));
        harness.screenshot(shot(QStringLiteral("verification-countdown"), size));

        // Only digits reach the controller, six at most.
        harness.find(QStringLiteral("codeField"))->forceActiveFocus();
        // Letters are dropped, so "12ab3" leaves "123".
        typeText(&harness.window(), QStringLiteral("12ab3"));
        QCOMPARE(screen.code(), QStringLiteral("123"));
        QTest::keyClick(&harness.window(), Qt::Key_Return);
        // Three digits are rejected locally and no request is sent.
        QCOMPARE(screen.error(), QStringLiteral("请输入邮件中的六位验证码"));
        QVERIFY(harness.find(QStringLiteral("errorBanner")));
        harness.screenshot(shot(QStringLiteral("verification-error"), size));
        // Appending "4567" to "123" would give seven digits; the six-digit cap leaves "123456".
        typeText(&harness.window(), QStringLiteral("4567"));
        QCOMPARE(screen.code(), QStringLiteral("123456"));

        // The app comes back after the code ran out.
        m_clock.advanceMs(66000);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(textOf(harness.find(QStringLiteral("statusText"))), QStringLiteral("验证码已过期，请重新发送。"));
        QVERIFY(!harness.find(QStringLiteral("infoBanner")));
        QCOMPARE(textOf(harness.find(QStringLiteral("resendButton"))), QStringLiteral("重新发送验证码"));
        harness.screenshot(shot(QStringLiteral("verification-expired"), size));

        answerSlowly(true);
        // Verify is still offered after expiry; the six digits go out and the request hangs.
        harness.click(reveal(harness.find(QStringLiteral("verifyButton"))));
        QVERIFY(screen.busy());
        QVERIFY(!harness.find(QStringLiteral("backControl"))->isEnabled());
        QVERIFY(!harness.find(QStringLiteral("codeField"))->isEnabled());
        harness.screenshot(shot(QStringLiteral("verification-busy"), size));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);

        // The resend button sends.
        answerSlowly(false);
        // A 429 with Retry-After 40 sets a 40-second resend countdown, and its detail text becomes
        // the error.
        m_scripted.setReply(json(429, R"({"detail":"发送过于频繁，请稍后再试"})", {{"Retry-After", "40"}}));
        harness.click(reveal(harness.find(QStringLiteral("resendButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);
        QCOMPARE(textOf(harness.find(QStringLiteral("resendButton"))), QStringLiteral("重新发送（40 秒）"));
        QCOMPARE(screen.error(), QStringLiteral("发送过于频繁，请稍后再试"));
    }

    void verificationNotSent_data() { sizes_data(); }
    void verificationNotSent()
    {
        QFETCH(QSize, size);
        VerificationChallenge challenge;
        // Markup in the email must appear literally, never as bold text.
        challenge.email = QStringLiteral("<b>ann</b>@example.test");
        challenge.message = QStringLiteral("邮箱尚未验证，请先完成邮箱验证");
        // With no code sent and no expiry, the status asks the user to send a code, and resend is
        // enabled at once.
        challenge.expiresInSeconds = 0;
        challenge.codeSent = false;
        VerificationScreen screen(services(), challenge, QStringLiteral("secret-123"));
        // Made after the controller, so the view goes first.
        QuickHarness harness(size);
        QVERIFY(load(harness, &screen, "VerificationView.qml"));
        QCOMPARE(textOf(harness.find(QStringLiteral("statusText"))),
            QStringLiteral("邮箱尚未验证，请点击下方按钮发送验证码。"));
        // What the service sends is never read as markup.
        QCOMPARE(harness.find(QStringLiteral("emailText"))->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(harness.find(QStringLiteral("infoBanner")));
        QVERIFY(harness.find(QStringLiteral("resendButton"))->isEnabled());
        harness.screenshot(shot(QStringLiteral("verification-not-sent"), size));
    }

    void passwordReset_data() { sizes_data(); }
    void passwordReset()
    {
        QFETCH(QSize, size);
        PasswordResetScreen screen(services(), QStringLiteral("ann@example.test"));
        // Made after the controller, so the view goes first.
        QuickHarness harness(size);
        QVERIFY(load(harness, &screen, "PasswordResetView.qml"));
        // The email passed to the screen fills the field in advance.
        QCOMPARE(textOf(harness.find(QStringLiteral("emailField"))), QStringLiteral("ann@example.test"));
        QCOMPARE(textOf(harness.find(QStringLiteral("sendButton"))), QStringLiteral("发送验证码"));
        harness.screenshot(shot(QStringLiteral("password-reset-empty"), size));

        // Without a code and a new password, reset is refused locally.
        harness.click(reveal(harness.find(QStringLiteral("resetButton"))));
        QCOMPARE(screen.error(), QStringLiteral("请填写邮箱、验证码和新密码"));
        harness.screenshot(shot(QStringLiteral("password-reset-error"), size));

        answerSlowly(true);
        harness.click(reveal(harness.find(QStringLiteral("sendButton"))));
        // Sending a code sets sending(); the wait below then uses busy() to see when it has ended.
        QVERIFY(screen.sending());
        QCOMPARE(textOf(harness.find(QStringLiteral("sendButton"))), QStringLiteral("正在发送…"));
        harness.screenshot(shot(QStringLiteral("password-reset-sending"), size));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);

        answerSlowly(false);
        // Retry-After 42 turns the send button into a 42-second countdown and shows the rate-limit
        // message in the banner.
        m_scripted.setReply(json(429, R"({"detail":"请求过于频繁"})", {{"Retry-After", "42"}}));
        harness.click(reveal(harness.find(QStringLiteral("sendButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);
        QCOMPARE(textOf(harness.find(QStringLiteral("sendButton"))), QStringLiteral("稍后重试（42 秒）"));
        QCOMPARE(harness.find(QStringLiteral("errorBanner"))->property("message").toString(),
            QStringLiteral("发送请求过于频繁，请在倒计时结束后重试。"));
        harness.screenshot(shot(QStringLiteral("password-reset-rate-limited"), size));

        m_clock.advanceMs(42000);
        // tick() makes the screen read the clock again, so the 42 s wait is over before the next
        // click.
        screen.tick();
        m_scripted.setReply(json(200, "{}"));
        harness.click(reveal(harness.find(QStringLiteral("sendButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);
        // A successful send starts a 60-second resend countdown.
        QCOMPARE(textOf(harness.find(QStringLiteral("sendButton"))), QStringLiteral("重新发送（60 秒）"));
        QVERIFY(harness.find(QStringLiteral("infoBanner")));
        harness.screenshot(shot(QStringLiteral("password-reset-sent"), size));
    }

    void changePassword_data() { sizes_data(); }
    void changePassword()
    {
        QFETCH(QSize, size);
        ChangePasswordScreen screen(services());
        // Made after the controller, so the view goes first.
        QuickHarness harness(size);
        QVERIFY(load(harness, &screen, "ChangePasswordView.qml"));
        QVERIFY(harness.find(QStringLiteral("currentPasswordField")));
        harness.screenshot(shot(QStringLiteral("change-password-empty"), size));

        harness.click(reveal(harness.find(QStringLiteral("saveButton"))));
        QCOMPARE(screen.error(), QStringLiteral("请填写两个密码字段。"));
        harness.screenshot(shot(QStringLiteral("change-password-error"), size));

        // Signing the store in first lets the save reach the server instead of stopping before any
        // request; awaitTask waits for the sign-in to finish.
        awaitTask(m_store->signIn(QStringLiteral("t1"), QStringLiteral("ann@example.test")));
        screen.setCurrentPassword(QStringLiteral("secret-123"));
        screen.setNewPassword(QStringLiteral("secret-456"));
        answerSlowly(true);
        // The request count taken before the click shows later that the save actually reached the
        // server.
        const auto before = m_scripted.requests().size();
        harness.click(reveal(harness.find(QStringLiteral("saveButton"))));
        QVERIFY(screen.busy());
        QTRY_VERIFY_WITH_TIMEOUT(m_scripted.requests().size() > before, kWait);
        // Still busy after the server has received the request, since it never answers.
        QVERIFY(screen.busy());
        harness.screenshot(shot(QStringLiteral("change-password-busy"), size));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), kWait);
        QCOMPARE(screen.error(), QStringLiteral("请求超时，请检查网络后重试；已收到邮件可继续验证"));
    }

    // The lifecycle watch and the timer end with the screen: a state change after it is gone
    // reaches nothing.
    void watchesEndWithTheScreen()
    {
        VerificationChallenge challenge;
        challenge.email = QStringLiteral("ann@example.test");
        challenge.expiresInSeconds = 30;
        challenge.codeSent = true;
        // These screens are made without a view, so only their own watches and timers are
        // exercised.
        auto verification = std::make_unique<VerificationScreen>(services(), challenge, QString());
        auto reset = std::make_unique<PasswordResetScreen>(services(), QString());
        // 10 of the 30 seconds pass; the active-state signal makes the screen read the clock
        // again, leaving 20.
        m_clock.advanceMs(10000);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(verification->expiresRemaining(), 20);
        // QPointer turns null once the timer is deleted, which shows that the timer belonged to
        // the screen.
        const QPointer<QTimer> timer = verification->findChild<QTimer*>();
        QVERIFY(timer && timer->isActive());
        verification.reset();
        reset.reset();
        QVERIFY(!timer);
        // With every warning failing the test, this emit passes only if nothing is left listening
        // for it.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    }
};

QTEST_MAIN(TestAuthViews)
#include "tst_auth_views.moc"
