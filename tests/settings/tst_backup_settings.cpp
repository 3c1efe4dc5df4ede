/*
 * Tests the automatic-backup part of the settings screen: turning it on through a password page,
 * turning it off after a confirmation, changing the backup password, opening the backup folder,
 * restoring from a backup file, and the QML views drawn offscreen. Each test builds a Fixture. It
 * wires an in-memory vault store, a fake clock and manual timers into an AutoBackup, and a
 * SyncEngine aimed at a local port that never answers. It also holds the fake dialogs, navigator,
 * file picker and URL launcher the screen reports to. A flow is a coroutine task: the test starts
 * it, waits for the navigator to show a BackupPasswordPage, types into that page through enter(),
 * and only then awaits the flow. Assertions read the section's state, the dialog log, the secure
 * store and the backup files decrypted with EncryptedBackup.
 */
#include "../ui/quick_test_helpers.h"
#include "backup/auto_backup.h"
#include "backup/backup_crypto.h"
#include "backup/backup_folder.h"
#include "core/errors.h"
#include "manual_timers.h"
#include "platform/memory/memory_secure_store.h"
#include "platform/url_launcher.h"
#include "settings/backup_password_page.h"
#include "settings/backup_settings.h"
#include "settings/settings_screen.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_picker.h"
#include "support/fake_navigator.h"
#include "sync/sync_engine.h"
#include "transfer/encrypted_backup.h"
#include "transfer/quillkey_json.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

// Makes the statically linked QML modules known to the QML engine, so the import lines in kPage
// and kPasswordPage resolve in views().
Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_SettingsPlugin)

using namespace quillkey;
using namespace quillkey::test;

namespace {

// Both passwords mix non-ASCII characters and a space, so the backup round trips also cover text
// encoding. Each is 11 characters, long enough to pass the page's minimum that the 7-character
// "1234567" fails.
const QString kPassword = QStringLiteral("春风 backup-1");
const QString kOtherPassword = QStringLiteral("秋雨 backup-2");

// Every account built here has the same user prefix, issuer and secret and differs only by id, so
// idsOf on a list is enough to tell which accounts it holds.
Account account(const QString& id)
{
    return Account(id, QStringLiteral("user-") + id, QStringLiteral("Issuer"), QStringLiteral("JBSWY3DPEHPK3PXP"));
}

// Keeps the list order, so a comparison with a literal QStringList also checks the order the store
// returns.
QStringList idsOf(const QList<Account>& accounts)
{
    QStringList ids;
    for (const Account& a : accounts) {
        ids.append(a.id());
    }
    return ids;
}

// Returns an empty array when the file cannot be opened, so a missing file shows up in a later
// comparison or decrypt instead of aborting here.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file manager: remembers what it was asked to open; can refuse.
class RecordingUrls : public UrlLauncher
{
public:
    // Throws before recording, so a refused address never lands in opened. openFolder expects this
    // exception's message to reappear as the body of the screen's error dialog.
    QCoro::Task<> open(QUrl url) override
    {
        if (refuse) {
            throw StateError(QStringLiteral("无法打开该地址。"));
        }
        opened.append(url);
        co_return;
    }
    QList<QUrl> opened;
    bool refuse = false;
};

// A bare PageController subclass that the screen's sign-in and change-password factories return.
// Q_OBJECT gives it its own meta-object; no test here drives it.
class SignInPage : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
};

// The settings page over an in-memory vault with automatic backups into a temporary folder. The
// engine never runs (nothing here syncs); its address accepts and never answers.
struct Fixture
{
    // Members are built in declaration order before this body runs, so clock, secure store,
    // temporary dir, vault store, timers and default folder already exist. The body starts
    // listening first so serverPort() is known when the endpoint URL is formed, then builds the
    // engine and the backup over the same store. load() is awaited so the backup state is read
    // before any screen asks for it.
    explicit Fixture(const QString& backupFolder = {})
    {
        // An empty argument keeps the default folder inside the temporary dir. views() passes a
        // path under a home folder of its own.
        if (!backupFolder.isEmpty()) {
            folder = backupFolder;
        }
        if (!silent.listen(QHostAddress::LocalHost)) {
            qWarning("no local port");
        }
        // The engine gets an address that accepts connections and never replies. If listen failed,
        // serverPort() is 0 and only the warning above tells.
        endpoint.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        engine = std::make_unique<SyncEngine>(store, AccountsApi(endpoint));
        // AutoBackup gets the fake clock and the manual timers, so backup times and any scheduled
        // work move only when the test moves them.
        backup = std::make_unique<AutoBackup>(store, secure, folder, clock.clock(), timers.factory());
        awaitTask(backup->load());
    }

    // With withBackup false, services.backup stays null; views() uses that to check the backup
    // section is left out of the page. The factories and the signed-out callback finish at once.
    std::unique_ptr<SettingsScreen> makeScreen(bool withBackup = true)
    {
        SettingsScreen::Services services {store, *engine, dialogs, navigator, files, urls, UpdateChecker(endpoint),
            QStringLiteral("1.0.0"), clock.clock()};
        services.signInPage = [] { return std::make_unique<SignInPage>(); };
        services.changePasswordPage = [] { return std::make_unique<SignInPage>(); };
        services.signedOut = []() -> QCoro::Task<> { co_return; };
        services.backup = withBackup ? backup.get() : nullptr;
        auto screen = std::make_unique<SettingsScreen>(services, std::nullopt);
        // Waits up to 5 s for the sync switch to be read so no test acts on a half-loaded screen.
        // A timeout only warns, and views() turns any warning into a failure.
        if (!QTest::qWaitFor([&screen] { return screen->syncLoaded(); }, 5000)) {
            qWarning("the switch was not read");
        }
        return screen;
    }

    // The password page the flow opened, once it is on top.
    BackupPasswordPage* passwordPage()
    {
        // The flow pushes the page asynchronously, so this polls the navigator's top page. After 5
        // s it returns null so the caller's QVERIFY(page) fails cleanly.
        if (!QTest::qWaitFor([this] { return navigator.topAs<BackupPasswordPage>() != nullptr; }, 5000)) {
            return nullptr;
        }
        return navigator.topAs<BackupPasswordPage>();
    }

    // Types the password (twice for a new one) and confirms; the page's message, empty once it closed.
    QString enter(BackupPasswordPage* page, const QString& password, const QString& repeated = {})
    {
        page->setPassword(password);
        // A null repeated value, the default, means the password is typed the same twice. A caller
        // passing a different string tests the mismatch.
        page->setRepeated(repeated.isNull() ? password : repeated);
        // If confirming closes and destroys the page, the QPointer turns null and enter returns an
        // empty string. Otherwise the page is still open and its error text is returned.
        const QPointer<BackupPasswordPage> alive(page);
        // The long timeout covers the encryption and file work that confirming can start.
        awaitTask(page->confirmFlow(), 30000);
        return alive ? alive->error() : QString();
    }

    // Lists the files in the backup folder. changePassword relies on the first entry being the
    // newest.
    [[nodiscard]] QStringList backups() const { return BackupFolder::list(folder); }

    // The clock starts at a fixed instant. turnOnWithAPassword formats nowMs() to predict the
    // subtitle.
    FakeClock clock {1765870200000};
    MemorySecureStore secure;
    QTemporaryDir dir;
    VaultStore store {
        SecureDocumentStorage(secure, [path = dir.path()] { return std::optional<QString>(path); }), clock.clock()};
    ManualTimers timers {clock};
    // Built from dir, so it is declared after it. The folder is not created here;
    // restoreFromABackup relies on it being absent at first.
    QString folder = QDir(dir.path()).filePath(QStringLiteral("backups"));
    QTcpServer silent;
    CloudEndpoint endpoint;
    // Declared after store and secure, so both are destroyed before the objects they were built
    // over.
    std::unique_ptr<SyncEngine> engine;
    std::unique_ptr<AutoBackup> backup;
    FakeDialogs dialogs;
    FakeNavigator navigator;
    FakeFilePicker files;
    RecordingUrls urls;
};

const QByteArray kPage
    = "import QtQuick\n"
      "import QtQuick.Controls.Basic\n"
      "import Quillkey.Settings\n"
      "StackView {\n"
      "    id: stack\n"
      "    required property SettingsScreen controller\n"
      "    initialItem: Item {}\n"
      "    Component { id: page; SettingsView { objectName: \"settingsPage\" } }\n"
      "    Component.onCompleted: stack.push(page, { controller: stack.controller }, StackView.Immediate)\n"
      "}\n";

const QByteArray kPasswordPage
    = "import QtQuick\n"
      "import QtQuick.Controls.Basic\n"
      "import Quillkey.Settings\n"
      "StackView {\n"
      "    id: stack\n"
      "    required property BackupPasswordPage controller\n"
      "    initialItem: Item {}\n"
      "    Component { id: page; BackupPasswordView {} }\n"
      "    Component.onCompleted: stack.push(page, { controller: stack.controller }, StackView.Immediate)\n"
      "}\n";

} // namespace

class TestBackupSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Off until a password is set: the page refuses short and mismatched ones and stays open; a good
    // one turns backups on, writes the first backup and closes the page.
    void turnOnWithAPassword()
    {
        // One account saved before the screen opens, so the first backup must hold exactly "a".
        Fixture f;
        awaitTask(f.store.saveAccount(account(QStringLiteral("a"))));
        const auto screen = f.makeScreen();
        BackupSettings* section = screen->backup();
        QVERIFY(section);
        QVERIFY(!section->isOn());
        QVERIFY(section->canToggle());
        // While off, the subtitle asks for a backup password before automatic backups can start.
        QCOMPARE(section->subtitle(), QStringLiteral("设置备份密码后开启，每次改动都会加密保存到本机"));
        QCOMPARE(section->folderText(), QDir::toNativeSeparators(f.folder));

        // Not awaited yet: the flow waits on the password page, so the test drives the page first
        // and awaits the flow afterwards.
        QCoro::Task<> flow = section->switchFlow(true);
        BackupPasswordPage* page = f.passwordPage();
        QVERIFY(page);
        // While the flow holds the page open the switch is locked, so a second move cannot start
        // another flow.
        QVERIFY(!section->canToggle());
        QCOMPARE(page->purpose(), BackupPasswordPage::Purpose::TurnOn);
        QCOMPARE(page->title(), QStringLiteral("自动备份"));
        QCOMPARE(page->actionText(), QStringLiteral("开启自动备份"));
        // Seven characters are refused; the page stays open and returns its error, so the same
        // page is reused for the next tries.
        QCOMPARE(f.enter(page, QStringLiteral("1234567")), QStringLiteral("备份密码至少需要 8 个字符。"));
        // The repeat differs by one trailing character, which gives the mismatch error.
        QCOMPARE(f.enter(page, kPassword, kPassword + u'x'), QStringLiteral("两次输入的备份密码不一致。"));
        // After both refusals nothing is stored or turned on.
        QVERIFY(!f.backup->isOn());
        // An empty result means the page closed after the good password.
        QCOMPARE(f.enter(page, kPassword), QString());
        awaitTask(std::move(flow), 30000);

        // The password page was popped; nothing is left on the navigator.
        QCOMPARE(f.navigator.depth(), 0);
        QVERIFY(section->isOn());
        QVERIFY(section->canToggle());
        // Turning on writes exactly one backup, and it opens with kPassword and holds only "a".
        QCOMPARE(f.backups().size(), 1);
        QCOMPARE(idsOf(EncryptedBackup::readWithPassword(bytesOf(f.backups().constFirst()), kPassword).accounts),
            QStringList {QStringLiteral("a")});
        // The clock never moved, so the time shown is the fixture's starting instant, formatted in
        // local time.
        const QString shown
            = QDateTime::fromMSecsSinceEpoch(f.clock.nowMs()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(section->subtitle(), QStringLiteral("已开启 · 最近一次备份 ") + shown);
        // A successful turn-on shows no dialog.
        QVERIFY(f.dialogs.calls().isEmpty());
    }

    // Leaving the page turns nothing on; turning off asks first and keeps the files.
    void leaveAndTurnOff()
    {
        Fixture f;
        const auto screen = f.makeScreen();
        BackupSettings* section = screen->backup();
        QCoro::Task<> left = section->switchFlow(true);
        QVERIFY(f.passwordPage());
        // Going back pops the page without confirming; the flow then finishes by itself.
        f.navigator.back();
        awaitTask(std::move(left));
        QVERIFY(!section->isOn());
        // value_or treats an absent entry like an empty one: leaving the page stored no key.
        QVERIFY(f.secure.value(AutoBackup::kKeyEntry).value_or(QString()).isEmpty());

        // Turns backups on directly, without the page, to set up the turn-off part.
        awaitTask(f.backup->setPassword(kPassword), 30000);
        QVERIFY(section->isOn());
        // The queued "no" answers the confirmation, so the section stays on.
        f.dialogs.queueConfirm(false);
        awaitTask(section->switchFlow(false));
        QVERIFY(section->isOn());
        f.dialogs.queueConfirm(true);
        awaitTask(section->switchFlow(false));
        QVERIFY(!section->isOn());
        // Both attempts asked the same question; QStringList(2, s) is two copies of it.
        QCOMPARE(f.dialogs.log(),
            QStringList(2, QStringLiteral("confirm: 关闭自动备份 | 关闭后不再自动备份，已有的备份文件会保留。")));
        // The one backup that setPassword wrote is still in the folder.
        QCOMPARE(f.backups().size(), 1);
        const auto entry = f.secure.value(AutoBackup::kKeyEntry);
        // Stricter than the check before it: after turning off, the key entry must exist and be
        // empty, not just be absent.
        QVERIFY(entry && entry->isEmpty());
    }

    // A new password applies to the backups from then on; the older ones keep theirs.
    void changePassword()
    {
        Fixture f;
        awaitTask(f.store.saveAccount(account(QStringLiteral("a"))));
        // The first backup is sealed with kPassword before the screen exists.
        awaitTask(f.backup->setPassword(kPassword), 30000);
        const QString old = f.backups().constFirst();
        const auto screen = f.makeScreen();

        // The clock moves 5 s so the second backup is made at a different instant from the first.
        f.clock.advanceMs(5000);
        QCoro::Task<> flow = screen->backup()->changePasswordFlow();
        BackupPasswordPage* page = f.passwordPage();
        QVERIFY(page);
        QCOMPARE(page->purpose(), BackupPasswordPage::Purpose::Change);
        QCOMPARE(f.enter(page, kOtherPassword), QString());
        awaitTask(std::move(flow), 30000);

        // Changing the password writes one more backup, giving two files.
        QCOMPARE(f.backups().size(), 2);
        const QByteArray newest = bytesOf(f.backups().constFirst());
        QCOMPARE(EncryptedBackup::readWithPassword(newest, kOtherPassword).accounts.size(), 1);
        // The newest file does not open with the old password; the reader throws FormatError.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)EncryptedBackup::readWithPassword(newest, kPassword));
        // The older file still opens with the password it was made with.
        QCOMPARE(EncryptedBackup::readWithPassword(bytesOf(old), kPassword).accounts.size(), 1);
    }

    // The folder opens through the URL launcher as a local address; a refusal is told.
    void openFolder()
    {
        Fixture f;
        const auto screen = f.makeScreen();
        // Asked before any backup was written; the folder exists after the flow, and the launcher
        // got it as a local file URL.
        awaitTask(screen->backup()->openFolderFlow());
        QCOMPARE(f.urls.opened, QList<QUrl> {QUrl::fromLocalFile(f.folder)});
        QVERIFY(QFileInfo(f.folder).isDir());
        QVERIFY(f.dialogs.calls().isEmpty());

        // With the launcher refusing, the StateError message becomes the body of the screen's
        // message dialog.
        f.urls.refuse = true;
        awaitTask(screen->backup()->openFolderFlow());
        QCOMPARE(f.dialogs.log(), QStringList {QStringLiteral("message: 无法打开备份文件夹 | 无法打开该地址。")});
    }

    // "从备份恢复": a backup file picked, its password asked (a wrong one can be typed again), the
    // accounts imported with the usual message; a second restore skips them all.
    void restoreFromABackup()
    {
        Fixture f;
        const QList<Account> accounts {account(QStringLiteral("r1")), account(QStringLiteral("r2"))};
        // Made directly with BackupCrypto and explicit KDF parameters, not by AutoBackup, so
        // restore is shown to read a file sealed outside the app's own backup path.
        const QByteArray file = BackupCrypto::seal(
            QuillkeyJson::write(accounts).toUtf8(), BackupKey::derive(kPassword, KdfParams {1, 8 * 1024}));
        // An account already on the device, so the restore merges rather than fills an empty
        // vault.
        awaitTask(f.store.saveAccount(account(QStringLiteral("here"))));
        const auto screen = f.makeScreen();
        // Before the first backup there is no folder of them to start in.
        QCoro::Task<> cancelled = screen->restoreFlow();
        awaitTask(std::move(cancelled));
        QCOMPARE(f.files.opens().size(), 1);
        QCOMPARE(f.files.opens().constFirst().folder, QString());
        // Creating the folder makes later restores start in it.
        QVERIFY(QDir().mkpath(f.folder));

        // Gives the next picker request this file name and content.
        f.files.queueOpen(QStringLiteral("a.qkbackup"), file);
        QCoro::Task<> flow = screen->restoreFlow();
        BackupPasswordPage* page = f.passwordPage();
        QVERIFY(page);
        // The import counts as busy while the password page is open.
        QVERIFY(screen->migrationBusy());
        QCOMPARE(page->purpose(), BackupPasswordPage::Purpose::Unlock);
        // The unlock page asks for the password once, not twice.
        QVERIFY(!page->isNewPassword());
        // Each bad entry leaves the page open with its own error: empty gives the prompt, a wrong
        // password gives the "incorrect" message, and the right one closes the page.
        QCOMPARE(f.enter(page, QString()), QStringLiteral("请输入备份密码。"));
        QCOMPARE(f.enter(page, kOtherPassword), QStringLiteral("备份密码不正确。"));
        QCOMPARE(f.enter(page, kPassword), QString());
        awaitTask(std::move(flow), 30000);

        QCOMPARE(f.files.opens().size(), 2);
        QCOMPARE(f.files.opens().constLast().title, QStringLiteral("选择备份文件"));
        QCOMPARE(f.files.opens().constLast().extensions, QStringList {QStringLiteral("qkbackup")});
        // The dialog starts among the automatic backups.
        QCOMPARE(f.files.opens().constLast().folder, f.folder);
        // The existing account is kept and both restored ones are added, in this order.
        QCOMPARE(idsOf(awaitTask(f.store.getAccounts())),
            (QStringList {QStringLiteral("here"), QStringLiteral("r1"), QStringLiteral("r2")}));
        // The usual import message reports 2 imported and 0 skipped.
        QCOMPARE(f.dialogs.log(),
            QStringList {QStringLiteral("message: 导入完成 | 已从 岚钥加密备份 导入 2 个账户，跳过 0 个重复账户。")});
        QVERIFY(!screen->migrationBusy());

        // Through "导入账户" the same file asks for the same password; now every account is there.
        f.dialogs.clear();
        // The import flow first asks a choice; option 0 leads to the file picker here.
        f.dialogs.queueChoice(0);
        f.files.queueOpen(QStringLiteral("a.qkbackup"), file);
        QCoro::Task<> again = screen->importFlow();
        page = f.passwordPage();
        QVERIFY(page);
        QCOMPARE(f.enter(page, kPassword), QString());
        awaitTask(std::move(again), 30000);
        // Second pass over the same file: r1 and r2 are already present, so 0 are imported and 2
        // skipped.
        QCOMPARE(f.dialogs.log().constLast(),
            QStringLiteral("message: 导入完成 | 已从 岚钥加密备份 导入 0 个账户，跳过 2 个重复账户。"));
        // "导入账户" opens where file dialogs usually start.
        QCOMPARE(f.files.opens().constLast().folder, QString());

        // Leaving the password page imports nothing and says nothing.
        f.dialogs.clear();
        f.files.queueOpen(QStringLiteral("a.qkbackup"), file);
        QCoro::Task<> left = screen->restoreFlow();
        QVERIFY(f.passwordPage());
        // Backing out of the password page ends the flow with no dialog and clears the busy flag.
        f.navigator.back();
        awaitTask(std::move(left));
        QVERIFY(f.dialogs.calls().isEmpty());
        QVERIFY(!screen->migrationBusy());

        // A damaged backup ends in its own message.
        QByteArray cut = file;
        // Dropping the last 60 bytes leaves a file the page reports as truncated. The page stays
        // open, so the test backs out to end the flow.
        cut.chop(60);
        f.files.queueOpen(QStringLiteral("cut.qkbackup"), cut);
        QCoro::Task<> damaged = screen->restoreFlow();
        page = f.passwordPage();
        QVERIFY(page);
        QCOMPARE(f.enter(page, kPassword), QStringLiteral("备份文件不完整，可能在复制时被截断。"));
        f.navigator.back();
        awaitTask(std::move(damaged));
    }

    // The section on the page and the password page, offscreen: found, drawn and driven by keyboard.
    void views()
    {
        // Any warning fails the test, including QML warnings and the fixture's own qWarning calls.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // The backups where the app keeps them, in a home folder of the test's own.
        QTemporaryDir home;
        // HOME points at a temporary dir so folderText can be checked in its "~/" form. The scope
        // guard restores the real value on every exit, including a failed QVERIFY returning early.
        const QByteArray realHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        const auto restoreHome = qScopeGuard([&realHome] { qputenv("HOME", realHome); });
        Fixture f(QDir(home.path()).filePath(QStringLiteral(".local/share/quillkey/backups")));
        awaitTask(f.store.saveAccount(account(QStringLiteral("a"))));
        // A screen with no backup service, to check the section is not drawn at all.
        const auto withoutBackups = f.makeScreen(false);
        {
            // Scoped so this first harness and its window are destroyed before the second page is
            // loaded.
            QuickHarness harness(QSize(1280, 800));
            QVERIFY(harness.load(kPage, {{QStringLiteral("controller"), QVariant::fromValue(withoutBackups.get())}}));
            QVERIFY(!harness.find(QStringLiteral("backupSection")));
        }

        // Turns backups on so the drawn switch is on and the password and restore rows show.
        awaitTask(f.backup->setPassword(kPassword), 30000);
        const auto screen = f.makeScreen();
        QuickHarness harness(QSize(1280, 800));
        QVERIFY(harness.load(kPage, {{QStringLiteral("controller"), QVariant::fromValue(screen.get())}}));
        QVERIFY(harness.find(QStringLiteral("backupSection")));
        // The path under HOME is shown with a leading "~".
        QCOMPARE(screen->backup()->folderText(), QStringLiteral("~/.local/share/quillkey/backups"));
        QVERIFY(harness.find(QStringLiteral("backupPasswordRow")));
        QVERIFY(harness.find(QStringLiteral("restoreRow")));
        auto* backupSwitch = harness.find(QStringLiteral("backupSwitch"));
        QVERIFY(backupSwitch);
        QVERIFY(backupSwitch->property("on").toBool());
        // The whole card in view: the list scrolls to its last row.
        QMetaObject::invokeMethod(harness.find(QStringLiteral("settingsPage")), "reveal",
            Q_ARG(QVariant, QVariant::fromValue<QObject*>(harness.find(QStringLiteral("restoreRow")))));
        harness.screenshot(QStringLiteral("settings-backup-1280x800"));

        // Space on the switch asks before turning off.
        backupSwitch->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&harness.window(), Qt::Key_Space);
        QTRY_COMPARE(f.dialogs.calls().size(), 1);
        QCOMPARE(f.dialogs.calls().constFirst().kind, FakeDialogs::Kind::Confirm);
        QTRY_VERIFY(screen->backup()->canToggle());

        // The password page: two fields for a new password, Enter moves on and then confirms.
        BackupPasswordPage page(BackupPasswordPage::Purpose::TurnOn, [](QString) -> QCoro::Task<> { co_return; });
        QuickHarness pageHarness(QSize(1280, 800));
        QVERIFY(pageHarness.load(kPasswordPage, {{QStringLiteral("controller"), QVariant::fromValue(&page)}}));
        auto* field = pageHarness.find(QStringLiteral("backupPasswordField"));
        QVERIFY(field);
        QVERIFY(pageHarness.find(QStringLiteral("backupRepeatField")));
        // Typing goes to the password at once, without a click or Tab first.
        QTRY_COMPARE_WITH_TIMEOUT(pageHarness.window().activeFocusItem(), field, 5000);
        // Clicks each character as a key and then Return. The first Return moves focus to the
        // repeat field, the second confirms.
        const auto type = [&pageHarness](const char* text) {
            for (const char* c = text; *c; ++c) {
                QTest::keyClick(&pageHarness.window(), *c);
            }
            QTest::keyClick(&pageHarness.window(), Qt::Key_Return);
        };
        type("short");
        QCOMPARE(page.password(), QStringLiteral("short"));
        type("short");
        QCOMPARE(page.repeated(), QStringLiteral("short"));
        // "short" has 5 characters, so confirming gives the minimum-length error, and the error
        // element appears in the view.
        QTRY_COMPARE(page.error(), QStringLiteral("备份密码至少需要 8 个字符。"));
        QVERIFY(pageHarness.find(QStringLiteral("backupPasswordError")));
        pageHarness.screenshot(QStringLiteral("backup-password-1280x800"));
    }
};

// A full GUI application is needed because views() opens windows.
QTEST_MAIN(TestBackupSettings)
#include "tst_backup_settings.moc"
