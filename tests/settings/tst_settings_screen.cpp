/*
 * Tests SettingsScreen against a local cloud service, reached through a FaultProxy that can hold
 * requests, plus a ScriptedHttpServer for hand-written update-check replies. initTestCase starts
 * the cloud once, signs up one user and opens both listeners. init clears injected faults and the
 * user's server accounts before each test. Each test builds a SettingsFixture: sync traffic goes
 * through the proxy, and update checks go straight to the cloud unless a test points them at the
 * scripted server. The test opens the screen, runs one of its flow coroutines, then checks the
 * dialog log, navigator pages, stored values and engine status.
 */
#include "cloud/device_identity.h"
#include "fault_proxy.h"
#include "scripted_http_server.h"
#include "settings_fixture.h"
#include "storage/vault_document.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;
using Fault = FaultProxy::Fault;
using Reply = ScriptedHttpServer::Reply;

// Needed so Reply can be a QTest data column in updateCheckOddAnswers_data.
Q_DECLARE_METATYPE(ScriptedHttpServer::Reply)

namespace {

// The exact log line of the import choice dialog, which every import test expects first.
const QString kImportChoice
    = QStringLiteral("choice: 导入账户 | 导入 Aegis 或备份文件，或者扫描 Google 迁移和标准 TOTP 二维码。 [从文件导入]");
const QString kSignOutQuestion = QStringLiteral("confirm: 退出登录 | 确认从当前设备退出这个账号吗？");
// The address publish() registers, expected both in the update dialogs and in the URLs opened.
const QString kDownload = QStringLiteral("https://downloads.example.com/quillkey-2.0.0.exe");

// A scripted reply with a JSON content type for the given status and body.
Reply json(int status, const QByteArray& body)
{
    return Reply::http(status, body, {{"Content-Type", "application/json"}});
}

// Empty when the shared fixture cannot be read; the tests that use it skip in that case.
QByteArray fixtureBytes(const QString& relative)
{
    QFile file(QDir(sharedFixturesDir()).filePath(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Accounts that differ only by id, so ids alone tell them apart in comparisons.
Account testAccountNamed(const QString& id)
{
    return Account(id, QStringLiteral("user-") + id, QStringLiteral("Issuer"), QStringLiteral("JBSWY3DPEHPK3PXP"));
}

} // namespace

class TestSettingsScreen : public QObject
{
    Q_OBJECT

private:
    LocalCloud m_cloud;
    std::unique_ptr<CloudUser> m_user;
    std::unique_ptr<FaultProxy> m_proxy;
    ScriptedHttpServer m_server;

    // Keeps the cloud endpoint's other fields, sends requests through the proxy so injected faults
    // apply, and sets the accounts limit to 5000 ms.
    CloudEndpoint proxied() const
    {
        CloudEndpoint endpoint = m_cloud.endpoint();
        endpoint.baseUrl = m_proxy->baseUrl();
        endpoint.limits.accounts = std::chrono::milliseconds(5000);
        return endpoint;
    }

    std::unique_ptr<SettingsFixture> fixture()
    {
        // The fixture's sync side uses the proxied endpoint, while update checks use the cloud's
        // own address, so proxy faults never touch them.
        auto f = std::make_unique<SettingsFixture>(proxied(), m_user.get());
        f->updateEndpoint = m_cloud.endpoint();
        return f;
    }

    // The accounts the server holds for the test user, read directly, not through the screen.
    QList<Account> serverAccounts() { return awaitTask(m_user->list(), 30000); }

    // Publishes an update record through the cloud's admin command. A non-zero status fails the
    // test with the command output. The notes hold markup and an ampersand that
    // updateCheckAgainstTheService expects verbatim in the dialog.
    void publish(const QString& latest, const QString& minSupported)
    {
        QString output;
        const int status
            = m_cloud.runAdmin({QStringLiteral("publish-update"), QStringLiteral("--platform"), clientPlatform(),
                                   QStringLiteral("--latest"), latest, QStringLiteral("--min-supported"), minSupported,
                                   QStringLiteral("--download-url"), kDownload, QStringLiteral("--notes"),
                                   QStringLiteral("<b>更快</b> & 更稳")},
                &output);
        QVERIFY2(status == 0, qPrintable(output));
    }

private Q_SLOTS:
    // One cloud, one signed-up user and both listeners for the whole run. The proxy forwards to
    // the cloud's port.
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        m_user = std::make_unique<CloudUser>(m_cloud, QStringLiteral("settings-owner@example.com"));
        awaitTask(m_user->signUp(), 60000);
        m_proxy = std::make_unique<FaultProxy>(static_cast<quint16>(m_cloud.port()));
        QVERIFY(m_proxy->listen());
        QVERIFY(m_server.listen());
    }

    // Per-test reset: no leftover injected faults and no server accounts from an earlier test.
    void init()
    {
        m_proxy->clear();
        awaitTask(m_user->removeAll(), 60000);
    }

    // What the page shows for a signed-out and a signed-in user, and the e-mail it follows.
    void accountRowsAndFooter()
    {
        auto f = fixture();
        SettingsScreen* screen = f->open();
        QVERIFY(screen);
        // Signed-out texts: the account row, the password row and the version footer.
        QCOMPARE(screen->accountTitle(), QStringLiteral("未登录"));
        QCOMPARE(screen->accountSubtitle(), QStringLiteral("需要时再登录以启用账号同步"));
        QCOMPARE(screen->passwordSubtitle(), QStringLiteral("需要先登录账号"));
        QCOMPARE(screen->footer(), QStringLiteral("岚钥 1.2.3"));
        QCOMPARE(screen->updateSubtitle(), QStringLiteral("查看是否有可用的新版本"));
        QVERIFY(!screen->signedIn());

        QSignalSpy emailChanged(screen, &SettingsScreen::emailChanged);
        // A non-empty e-mail counts as signed in and changes the account and password rows.
        screen->setEmailInput(QStringLiteral("a@example.com"));
        QCOMPARE(screen->accountTitle(), QStringLiteral("a@example.com"));
        QCOMPARE(screen->accountSubtitle(), QStringLiteral("可使用云同步"));
        QCOMPARE(screen->passwordSubtitle(), QStringLiteral("更新你的账号密码"));
        // The same input again changes nothing; an empty one is a sign-out.
        screen->setEmailInput(QStringLiteral("a@example.com"));
        // Repeating the same e-mail emits nothing, so the count stays 1.
        QCOMPARE(emailChanged.count(), 1);
        // An empty e-mail signs out and emits once more.
        screen->setEmailInput(QString());
        QVERIFY(!screen->signedIn());
        QCOMPARE(emailChanged.count(), 2);
    }

    // The account row opens sign-in; a completed one shows the e-mail, tells the gate (which forces
    // a sync) and leaves the switch where it was. A cancelled one changes nothing.
    void accountRowSignIn_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::newRow("cancelled") << false;
        QTest::newRow("signed in") << true;
    }
    void accountRowSignIn()
    {
        QFETCH(bool, complete);
        auto f = fixture();
        awaitTask(f->device.store.saveAccount(testAccountNamed(QStringLiteral("a"))));
        // Sync is off before the screen opens, so the test can check that signing in leaves it
        // off.
        awaitTask(f->device.store.setSyncEnabled(false));
        SettingsScreen* screen = f->open();
        QVERIFY(!screen->syncEnabled());
        f->signInAnswer = complete ? SettingsFixture::SignInAnswer::SignIn : SettingsFixture::SignInAnswer::Cancel;

        // openSignIn returns whether the sign-in completed.
        QCOMPARE(awaitTask(screen->openSignIn(), 30000), complete);
        QCOMPARE(f->navigator.shown().last(), &SignInStub::staticMetaObject);
        QCOMPARE(screen->signedIn(), complete);
        // gateSignIns records the e-mail of each completed sign-in.
        QCOMPARE(f->gateSignIns, complete ? QStringList {m_user->email()} : QStringList {});
        QVERIFY(!screen->syncEnabled());
        QVERIFY(!awaitTask(f->device.store.isSyncEnabled()));
        if (complete) {
            QCOMPARE(screen->accountTitle(), m_user->email());
            // The gate's forced run starts, and ends quietly with the switch off.
            QTRY_VERIFY_WITH_TIMEOUT(f->device.runsStarted >= 1 && !f->device.engine.syncing(), 10000);
        }
        QCOMPARE(f->dialogs.calls().size(), 0);
        // Only the settings page remains; the sign-in page was popped.
        QCOMPARE(f->navigator.depth(), 1);
    }

    // Signed out, the switch moved on opens sign-in: cancelled, the switch stays off; signed in, it
    // turns on, the accounts are queued and a forced run sends them.
    void switchOnWhileSignedOut_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::newRow("sign-in cancelled") << false;
        QTest::newRow("signed in") << true;
    }
    void switchOnWhileSignedOut()
    {
        QFETCH(bool, complete);
        auto f = fixture();
        const QList<Account> accounts {testAccountNamed(QStringLiteral("x")), testAccountNamed(QStringLiteral("y"))};
        for (const Account& account : accounts) {
            awaitTask(f->device.store.saveAccount(account));
        }
        awaitTask(f->device.store.setSyncEnabled(false));
        SettingsScreen* screen = f->open();
        f->signInAnswer = complete ? SettingsFixture::SignInAnswer::SignIn : SettingsFixture::SignInAnswer::Cancel;

        // Signed out, turning the switch on goes through sign-in first.
        awaitTask(screen->syncSwitchFlow(true), 30000);
        QCOMPARE(f->navigator.shown().last(), &SignInStub::staticMetaObject);
        QCOMPARE(screen->syncEnabled(), complete);
        QCOMPARE(awaitTask(f->device.store.isSyncEnabled()), complete);
        QVERIFY(!screen->syncBusy());
        QCOMPARE(f->dialogs.calls().size(), 0);
        // Cancelled: nothing was signed in, so the rest of the test does not apply.
        if (!complete) {
            QVERIFY(f->gateSignIns.isEmpty());
            QVERIFY(!screen->signedIn());
            return;
        }
        QCOMPARE(f->gateSignIns, QStringList {m_user->email()});
        // Waits for a run that ends with a recorded success, then expects exactly the two local
        // accounts on the server and an empty queue.
        QTRY_VERIFY_WITH_TIMEOUT(!f->device.engine.syncing() && f->device.engine.status().lastSuccess, 20000);
        QCOMPARE(canonical(serverAccounts()), canonical(accounts));
        QVERIFY(f->device.engine.status().pending.isEmpty());
        QCOMPARE(screen->statusCard()->title(), QStringLiteral("已与云端同步"));
    }

    // Switched off during a run: the run ends without writing, the queue stays; switched on again, a
    // forced run sends what waited.
    void switchOffDuringRun()
    {
        auto f = fixture();
        f->signIn();
        // A first run completes, so the later run has only p and q to send.
        QCOMPARE(awaitTask(f->device.engine.synchronise(), 30000).ending, SyncOutcome::Ending::Completed);
        const QList<Account> accounts {testAccountNamed(QStringLiteral("p")), testAccountNamed(QStringLiteral("q"))};
        for (const Account& account : accounts) {
            awaitTask(f->device.store.saveAccount(account));
        }
        SettingsScreen* screen = f->open(m_user->email());
        QVERIFY(screen->syncEnabled());

        // Holds a POST at the proxy so the next run stops mid-request.
        m_proxy->inject({Fault::Hold, 0, "POST", 0});
        QSignalSpy held(m_proxy.get(), &FaultProxy::requestHeld);
        auto run = f->device.engine.synchronise();
        // Once the proxy holds the request, the run is in flight and the status card shows its
        // in-progress title.
        QVERIFY(held.wait(10000));
        QVERIFY(screen->statusCard()->title().startsWith(QStringLiteral("正在")));

        // Turning off while the request is held; the screen updates at once.
        awaitTask(screen->syncSwitchFlow(false), 10000);
        QVERIFY(!screen->syncEnabled());
        QCOMPARE(screen->syncSubtitle(), QStringLiteral("保险库仅保存在当前设备"));
        // Released after the switch-off, the run ends as Superseded. The queue still holds p and
        // q, and no error is recorded.
        m_proxy->release();
        QCOMPARE(awaitTask(std::move(run), 20000).ending, SyncOutcome::Ending::Superseded);
        const SyncSnapshot after = awaitTask(f->device.store.loadSyncSnapshot());
        QCOMPARE(pendingIdsOf(after), ids({"p", "q"}));
        QCOMPARE(after.error, std::nullopt);

        // Switching on again must start a new run that empties the queue.
        const int runsBefore = f->device.runsStarted;
        awaitTask(screen->syncSwitchFlow(true), 10000);
        QVERIFY(screen->syncEnabled());
        QCOMPARE(screen->syncSubtitle(), QStringLiteral("改动会同步到你已登录的账号"));
        QTRY_VERIFY_WITH_TIMEOUT(f->device.runsStarted > runsBefore && !f->device.engine.syncing(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(f->device.engine.status().pending.isEmpty(), 20000);
        QCOMPARE(canonical(serverAccounts()), canonical(accounts));
    }

    // A second move of the switch while the first change runs does nothing.
    void switchMovedTwice()
    {
        auto f = fixture();
        f->signIn();
        SettingsScreen* screen = f->open(m_user->email());
        QVERIFY(screen->canToggleSync());
        QSignalSpy syncChanged(screen, &SettingsScreen::syncChanged);

        // Not awaited: the screen stays busy and the switch locked while the first change runs.
        auto first = screen->syncSwitchFlow(false);
        QVERIFY(screen->syncBusy());
        QVERIFY(!screen->canToggleSync());
        // Both the switch move and the second flow are ignored while busy; the second flow ends
        // within 5 s.
        screen->setSyncSwitch(true);
        awaitTask(screen->syncSwitchFlow(true), 5000);
        awaitTask(std::move(first), 10000);
        QVERIFY(!screen->syncBusy());
        // The outcome is the first change's: off on screen and in the store, with no dialog.
        QVERIFY(!screen->syncEnabled());
        QVERIFY(!awaitTask(f->device.store.isSyncEnabled()));
        QVERIFY(syncChanged.count() >= 2);
        QCOMPARE(f->dialogs.calls().size(), 0);
    }

    // A failing store reports with the switch's dialog and leaves the switch as stored.
    void switchFailureIsReported()
    {
        auto f = fixture();
        f->signIn();
        SettingsScreen* screen = f->open(m_user->email());
        // Makes the next secure-store write fail, so turning off cannot be saved.
        f->device.secure.failWrite();
        awaitTask(screen->syncSwitchFlow(false), 10000);
        QCOMPARE(f->dialogs.log(),
            QStringList {QStringLiteral("message: 无法更新云同步设置 | 请稍后重试，本机数据仍保留。")});
        // The switch stays on, as stored, and the busy flag clears.
        QVERIFY(screen->syncEnabled());
        QVERIFY(awaitTask(f->device.store.isSyncEnabled()));
        QVERIFY(!screen->syncBusy());
    }

    void signOut_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QStringList>("dialogs");
        QTest::newRow("cancelled") << false << false << QStringList {kSignOutQuestion};
        QTest::newRow("confirmed") << true << false << QStringList {kSignOutQuestion};
        // Confirmed but the stored sign-in cannot be cleared: the question, then a failure
        // message.
        QTest::newRow("failed") << true << true
                                << QStringList {kSignOutQuestion,
                                       QStringLiteral("message: 退出登录失败 | 无法清除登录信息，请重试。")};
    }
    void signOut()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, fail);
        QFETCH(QStringList, dialogs);
        auto f = fixture();
        f->signIn();
        SettingsScreen* screen = f->open(m_user->email());
        QCOMPARE(f->navigator.depth(), 1);
        // failSignOut makes the sign-out fail; the queued answer decides the confirmation.
        f->failSignOut = fail;
        f->dialogs.queueConfirm(confirm);

        awaitTask(screen->signOutFlow(), 10000);
        QCOMPARE(f->dialogs.log(), dialogs);
        // The question is destructive and its button says sign out.
        QCOMPARE(f->dialogs.calls().first().confirmLabel, QStringLiteral("退出登录"));
        QVERIFY(f->dialogs.calls().first().destructive);
        // The gate hears of a sign-out whenever it was confirmed, even when it then failed.
        QCOMPARE(f->gateSignOuts, confirm ? 1 : 0);
        const bool signedOut = confirm && !fail;
        // The stored e-mail is removed only when sign-out succeeded.
        QCOMPARE(awaitTask(f->device.store.getString(QStringLiteral("auth_user_email_v1"))).has_value(), !signedOut);
        if (signedOut) {
            // Back on the home screen: the page is gone.
            QCOMPARE(f->navigator.depth(), 0);
            QTRY_VERIFY(f->screen.isNull());
            QVERIFY(!awaitTask(std::move(*f->pageClosed)).completed);
        } else {
            QCOMPARE(f->navigator.depth(), 1);
            QVERIFY(screen->signedIn());
            QVERIFY(!screen->signOutBusy());
        }
    }

    // "修改密码": signed in, straight to the page; signed out, through sign-in (and not at all when
    // the sign-in is cancelled).
    void changePassword_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("signInCompletes");
        QTest::addColumn<QStringList>("pages");
        // Expected pages are compared by class name, in the order the navigator showed them.
        const QString settings = QString::fromLatin1(SettingsScreen::staticMetaObject.className());
        const QString signIn = QString::fromLatin1(SignInStub::staticMetaObject.className());
        const QString change = QString::fromLatin1(ChangePasswordStub::staticMetaObject.className());
        // Already signed in: no sign-in page is shown, so signInCompletes does not matter.
        QTest::newRow("signed in") << true << false << QStringList {settings, change};
        QTest::newRow("signed out, then signed in") << false << true << QStringList {settings, signIn, change};
        QTest::newRow("signed out, sign-in cancelled") << false << false << QStringList {settings, signIn};
    }
    void changePassword()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, signInCompletes);
        QFETCH(QStringList, pages);
        auto f = fixture();
        if (signedIn) {
            f->signIn();
        }
        SettingsScreen* screen = f->open(signedIn ? std::optional<QString>(m_user->email()) : std::nullopt);
        f->signInAnswer
            = signInCompletes ? SettingsFixture::SignInAnswer::SignIn : SettingsFixture::SignInAnswer::Cancel;
        // The flow's pages are read afterwards from the navigator's shown list, which starts with
        // the settings page.
        awaitTask(screen->changePasswordFlow(), 30000);
        QStringList shown;
        for (const QMetaObject* page : f->navigator.shown()) {
            shown.append(QString::fromLatin1(page->className()));
        }
        QCOMPARE(shown, pages);
        QCOMPARE(screen->signedIn(), signedIn || signInCompletes);
        QCOMPARE(f->gateSignIns.size(), signInCompletes ? 1 : 0);
        QCOMPARE(f->dialogs.calls().size(), 0);
    }

    // The settings import of an Aegis file: the exact message, then again with every account skipped;
    // the accounts are queued for the signed-in user.
    void importAegisFile()
    {
        const QByteArray aegis = fixtureBytes(QStringLiteral("aegis/aegis_plain.json"));
        // Without the shared fixture file the test skips instead of failing.
        if (aegis.isEmpty()) {
            QSKIP("the shared fixtures are not here");
        }
        auto f = fixture();
        f->signIn();
        SettingsScreen* screen = f->open(m_user->email());
        // Two rounds of the same file: the first imports 3, the second skips those 3. Both report
        // the same 4 unsupported entries.
        for (int round = 0; round < 2; ++round) {
            f->dialogs.clear();
            f->dialogs.queueChoice(0);
            f->files.queueOpen(QStringLiteral("aegis_plain.json"), aegis);
            awaitTask(screen->importFlow(), 10000);
            const QString message = round == 0
                ? QStringLiteral("已从 Aegis JSON 导入 3 个账户，跳过 0 个重复账户，另有 4 个不支持的非 TOTP 条目。")
                : QStringLiteral("已从 Aegis JSON 导入 0 个账户，跳过 3 个重复账户，另有 4 个不支持的非 TOTP 条目。");
            QCOMPARE(f->dialogs.log(), (QStringList {kImportChoice, QStringLiteral("message: 导入完成 | ") + message}));
            // The first option of the choice dialog carries the documents icon.
            QCOMPARE(f->dialogs.calls().first().options.first().icon, QStringLiteral("documents-outline"));
            QVERIFY(!screen->migrationBusy());
        }
        QCOMPARE(awaitTask(f->device.store.getAccounts()).size(), 3);
        // The 3 imported accounts are queued for the signed-in user, once.
        QCOMPARE(f->device.engine.status().pending.size(), 3);
        QCOMPARE(f->files.opens().size(), 2);
        // The import's picker has no title and no extension filter.
        QCOMPARE(f->files.opens().first().title, QString());
        QVERIFY(f->files.opens().first().extensions.isEmpty());
    }

    // What an import shows when the choice or the file dialog is cancelled, or the file is bad.
    void importEndings_data()
    {
        QTest::addColumn<int>("choice");
        // An empty array stands for a cancelled file dialog.
        QTest::addColumn<QByteArray>("file"); // empty: the file dialog is cancelled
        QTest::addColumn<QStringList>("dialogs");
        // Choice -1 cancels before the picker, so the picker is never opened.
        QTest::newRow("choice cancelled") << -1 << QByteArray("x") << QStringList {kImportChoice};
        QTest::newRow("file dialog cancelled") << 0 << QByteArray() << QStringList {kImportChoice};
        QTest::newRow("empty file") << 0 << QByteArray(" \n\t ")
                                    << QStringList {
                                           kImportChoice, QStringLiteral("message: 导入失败 | 所选文件为空。")};
        QTest::newRow("JSON of another shape")
            << 0 << QByteArray("{\"hello\": 1}")
            << QStringList {kImportChoice, QStringLiteral("message: 导入失败 | 不支持该 JSON 结构。")};
    }
    void importEndings()
    {
        QFETCH(int, choice);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, dialogs);
        auto f = fixture();
        SettingsScreen* screen = f->open();
        f->dialogs.queueChoice(choice);
        // An empty file value queues a cancelled picker answer instead of a file.
        if (file.isEmpty()) {
            f->files.queueOpen(std::nullopt);
        } else {
            f->files.queueOpen(QStringLiteral("f.txt"), file);
        }
        awaitTask(screen->importFlow(), 10000);
        QCOMPARE(f->dialogs.log(), dialogs);
        QCOMPARE(f->files.opens().size(), choice == 0 ? 1 : 0);
        QVERIFY(!screen->migrationBusy());
        // No ending adds any account.
        QVERIFY(awaitTask(f->device.store.getAccounts()).isEmpty());
    }

    // While the import runs: the banner flag, the rows that do not react, and no sign-in, sign-out or
    // change of password. Closing the page then lets the import finish without touching the page.
    void importBusyThenPageClosed()
    {
        const QByteArray aegis = fixtureBytes(QStringLiteral("aegis/aegis_plain.json"));
        if (aegis.isEmpty()) {
            QSKIP("the shared fixtures are not here");
        }
        auto f = fixture();
        f->signIn();
        // A picker that stays open until the test answers it, so the import can be held mid-flow.
        HeldFilePicker picker;
        SettingsScreen* screen = f->open(m_user->email(), &picker);
        f->dialogs.queueChoice(0);
        QSignalSpy opened(&picker, &HeldFilePicker::opened);
        auto import = screen->importFlow();
        // The picker opened: the import is running and every row that could start other work is
        // locked.
        QVERIFY(opened.wait(5000));
        QVERIFY(screen->migrationBusy());
        QVERIFY(!screen->canMigrate());
        QVERIFY(!screen->canChangeAccount());
        QVERIFY(!screen->canToggleSync());

        // Each of these taps is ignored while the import runs: the picker opened once, nothing was
        // exported, no further dialog appeared, and no page was pushed.
        screen->importAccounts();
        screen->exportAccounts();
        screen->changePassword();
        screen->signOut();
        QVERIFY(!awaitTask(screen->openSignIn(), 5000));
        // Gives anything the taps might have queued a moment to run before the counts are read.
        QTest::qWait(50);
        QCOMPARE(picker.opens, 1);
        QCOMPARE(f->exports, 0);
        QCOMPARE(f->dialogs.log(), QStringList {kImportChoice});
        QCOMPARE(f->navigator.depth(), 1);

        // The user leaves the page with the file dialog still open.
        f->navigator.back();
        QTRY_VERIFY(f->screen.isNull());
        // Answered after the page is gone, the import still writes and queues the 3 accounts but
        // shows no message.
        picker.answer(PickedFile {QStringLiteral("aegis_plain.json"), aegis});
        awaitTask(std::move(import), 10000);
        QCOMPARE(awaitTask(f->device.store.getAccounts()).size(), 3);
        QCOMPARE(f->dialogs.log(), QStringList {kImportChoice});
        QCOMPARE(f->device.engine.status().pending.size(), 3);
    }

    // The accounts are in: a switch read that fails afterwards does not turn that into "导入失败".
    void importDoneDespiteFailingRefresh()
    {
        const QByteArray aegis = fixtureBytes(QStringLiteral("aegis/aegis_plain.json"));
        if (aegis.isEmpty()) {
            QSKIP("the shared fixtures are not here");
        }
        auto f = fixture();
        f->signIn();
        SettingsScreen* screen = f->open(m_user->email());
        // An account whose queue entry is gone behind the store's back: the refresh after the import
        // has to queue it again, and that write fails.
        awaitTask(f->device.store.saveAccount(testAccountNamed(QStringLiteral("old"))));
        const std::string email = m_user->email().toStdString();
        // Removes "old" from this user's pending queue directly in the document, so the refresh
        // after the import has to queue it again.
        awaitTask(f->device.store.update(
            [&email](Json& document) { document[VaultDocument::kSyncStates][email]["pending"].erase("old"); }));
        f->dialogs.queueChoice(0);
        f->files.queueOpen(QStringLiteral("aegis_plain.json"), aegis);
        // The import's own write succeeds, the queueing after it fails.
        f->device.secure.failWrite(2);
        awaitTask(screen->importFlow(), 10000);
        // The import is still reported as done, with the same counts as a clean import.
        QCOMPARE(f->dialogs.log().last(),
            QStringLiteral("message: 导入完成 | 已从 Aegis JSON 导入 3 个账户，跳过 0 个重复账户，另有 4 个不支持的非 "
                           "TOTP 条目。"));
        // The existing account plus the 3 imported ones.
        QCOMPARE(awaitTask(f->device.store.getAccounts()).size(), 4);
        // The refresh did fail: the old account is still not queued.
        QVERIFY(!pendingIdsOf(awaitTask(f->device.store.loadSyncSnapshot())).contains(QStringLiteral("old")));
        QVERIFY(!screen->migrationBusy());
    }

    // The export is the app's flow, handed this page as the one its messages need.
    void exportRow()
    {
        auto f = fixture();
        SettingsScreen* screen = f->open();
        awaitTask(screen->exportFlow());
        QCOMPARE(f->exports, 1);
        // The export received this screen, checked through the pointer it holds.
        QCOMPARE(f->exportScreens.first().data(), screen);
    }

    // The manual check against the service: current, an optional update opened in the browser, a
    // forced one put off with "稍后".
    void updateCheckAgainstTheService()
    {
        auto f = fixture();
        SettingsScreen* screen = f->open();

        // Nothing published yet, so the check reports the running version as current.
        awaitTask(screen->updateCheckFlow(), 30000);
        QCOMPARE(f->dialogs.log(),
            QStringList {QStringLiteral("message: 已是最新版本 | 你当前使用的是最新版本（1.2.3）。")});

        // Latest 2.0.0 with a minimum of 1.0.0: an optional update for 1.2.3.
        publish(QStringLiteral("2.0.0"), QStringLiteral("1.0.0"));
        f->dialogs.clear();
        f->dialogs.queueConfirm(true);
        auto check = screen->updateCheckFlow();
        // Busy, with a checking subtitle, until the check ends.
        QVERIFY(screen->updateBusy());
        QCOMPARE(screen->updateSubtitle(), QStringLiteral("正在检查更新…"));
        // A tap while checking is ignored.
        screen->checkForUpdates();
        awaitTask(std::move(check), 30000);
        QVERIFY(!screen->updateBusy());
        QCOMPARE(f->dialogs.log(),
            QStringList {
                QStringLiteral("confirm: 发现新版本 | 当前版本：1.2.3\n最新版本：2.0.0\n\n更新说明：\n<b>更快</b> & "
                               "更稳\n\n\n下载地址：\n")
                + kDownload});
        const FakeDialogs::Call& question = f->dialogs.calls().first();
        QCOMPARE(question.cancelLabel, QStringLiteral("稍后"));
        QCOMPARE(question.confirmLabel, QStringLiteral("打开下载地址"));
        QVERIFY(!question.destructive);
        // Accepting opened the download address once.
        QCOMPARE(f->urls.opened, QList<QUrl> {QUrl(kDownload)});

        // A minimum of 2.0.0 is above 1.2.3, so the update is forced. "Later" declines it and no
        // second address is opened.
        publish(QStringLiteral("2.1.0"), QStringLiteral("2.0.0"));
        f->dialogs.clear();
        f->dialogs.queueConfirm(false);
        awaitTask(screen->updateCheckFlow(), 30000);
        QCOMPARE(f->dialogs.log(),
            QStringList {QStringLiteral("confirm: 需要强制更新 | 当前版本：1.2.3\n最低支持版本：2.0.0\n\n下载地址：\n")
                + kDownload});
        QCOMPARE(f->urls.opened.size(), 1);
    }

    // Answers the service never gives, and a browser that cannot open the address.
    void updateCheckOddAnswers_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("accept"); // the answer to a download question
        QTest::addColumn<bool>("browserRefuses");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<int>("opened");

        QTest::newRow("plain http download address")
            << json(200,
                   "{\"has_update\":true,\"latest_version\":\"2.0.0\",\"download_url\":\"http://example.com/q.exe\"}")
            << true << false
            << QStringList {QStringLiteral("confirm: 发现新版本 | "
                                           "当前版本：1.2.3\n最新版本：2.0.0\n\n下载地址：\nhttp://example.com/q.exe"),
                   QStringLiteral("message: 无法打开下载地址 | 下载地址必须使用 HTTPS。")}
            << 0;
        // The launcher refuses, so the message reports that the address could not be opened.
        QTest::newRow("browser cannot open it")
            << json(
                   200, "{\"has_update\":true,\"latest_version\":\"2.0.0\",\"download_url\":\"https://example.com/q\"}")
            << true << true
            << QStringList {QStringLiteral("confirm: 发现新版本 | "
                                           "当前版本：1.2.3\n最新版本：2.0.0\n\n下载地址：\nhttps://example.com/q"),
                   QStringLiteral("message: 无法打开下载地址 | 无法打开下载地址。")}
            << 0;
        // A forced update with no download address gives a plain message, not a question.
        QTest::newRow("update without download address")
            << json(200, "{\"has_update\":true,\"force_update\":true,\"latest_version\":\"2.0.0\"}") << false << false
            << QStringList {QStringLiteral("message: 需要强制更新 | 当前版本：1.2.3\n最低支持版本：2.0.0")} << 0;
        // has_update given as a string is not taken as an update; the message shows
        // latest_version, 2.0.0, as the current version.
        QTest::newRow("flag given as text")
            << json(200,
                   "{\"has_update\":\"true\",\"latest_version\":\"2.0.0\",\"download_url\":\"https://example.com/q\"}")
            << false << false
            << QStringList {QStringLiteral("message: 已是最新版本 | 你当前使用的是最新版本（2.0.0）。")} << 0;
        // force_update without has_update is treated as up to date.
        QTest::newRow("forced without has_update")
            << json(200, "{\"has_update\":false,\"force_update\":true,\"latest_version\":\"1.2.3\"}") << false << false
            << QStringList {QStringLiteral("message: 已是最新版本 | 你当前使用的是最新版本（1.2.3）。")} << 0;
        // A reply with no latest_version is reported as invalid update information.
        QTest::newRow("no latest version")
            << json(200, "{\"has_update\":false}") << false << false
            << QStringList {QStringLiteral("message: 检查更新失败 | 请稍后再试。\n服务器返回的更新信息无效")} << 0;
        // A non-2xx status shows the body's detail after the retry text.
        QTest::newRow("error status with detail")
            << json(503, "{\"detail\":\"维护中\"}") << false << false
            << QStringList {QStringLiteral("message: 检查更新失败 | 请稍后再试。\n维护中")} << 0;
        // With no body, a generic request-failed line follows the retry text.
        QTest::newRow("error status without body")
            << Reply::http(500, {}) << false << false
            << QStringList {QStringLiteral("message: 检查更新失败 | 请稍后再试。\n请求失败")} << 0;
    }
    void updateCheckOddAnswers()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, accept);
        QFETCH(bool, browserRefuses);
        QFETCH(QStringList, dialogs);
        QFETCH(int, opened);
        auto f = fixture();
        // Update checks go to the scripted server instead of the cloud.
        f->updateEndpoint.baseUrl = m_server.baseUrl();
        f->urls.refuse = browserRefuses;
        m_server.setReply(reply);
        SettingsScreen* screen = f->open();
        f->dialogs.queueConfirm(accept);
        awaitTask(screen->updateCheckFlow(), 30000);
        QCOMPARE(f->dialogs.log(), dialogs);
        QCOMPARE(f->urls.opened.size(), opened);
        QVERIFY(!screen->updateBusy());
    }

    // Leaving the page abandons the check: it ends at once and shows nothing.
    void updateCheckAbandonedWithThePage()
    {
        auto f = fixture();
        f->updateEndpoint.baseUrl = m_server.baseUrl();
        // A 60 s limit, so the check can only end quickly because the page closed, not because the
        // limit ran out.
        f->updateEndpoint.limits.updateCheck = std::chrono::seconds(60);
        m_server.setReply({ScriptedHttpServer::Behaviour::NeverAnswer, {}});
        SettingsScreen* screen = f->open();
        const auto before = m_server.requests().size();
        auto check = screen->updateCheckFlow();
        // Waits until the request reaches the server, so the check is really in flight when the
        // page closes.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().size() > before, 10000);
        f->navigator.back();
        QTRY_VERIFY(f->screen.isNull());
        // The abandoned check ends within 5 s and shows no dialog.
        awaitTask(std::move(check), 5000);
        QVERIFY(f->dialogs.calls().isEmpty());
    }
};

// No test in this file opens a window, so a non-GUI application is enough.
QTEST_GUILESS_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
