/*
 * Screen tests for the settings page, run through QuickHarness. Each test builds a ViewFixture
 * with an in-memory vault, a sync engine aimed at a local port that never replies, and fakes for
 * dialogs, navigation, files and the browser. It then makes a SettingsScreen from the fixture,
 * loads a QML page bound to it, and clicks, presses keys or reads properties of items found by
 * objectName. Store state and the engine status are set up before makeScreen, because makeScreen
 * waits for the sync switch to be read. Most tests repeat at both kSizes and save a screenshot
 * named for each size.
 */
#include "../ui/quick_test_helpers.h"
#include "platform/memory/memory_secure_store.h"
#include "platform/url_launcher.h"
#include "settings/settings_screen.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_dialogs.h"
#include "support/fake_file_picker.h"
#include "support/fake_navigator.h"
#include "sync/sync_engine.h"
#include "sync/sync_error.h"
#include "ui/kit/dialog_request.h"

#include <QCoro/QCoroSignal>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

// Registers the statically linked kit and settings QML modules, so that the imports in the inline
// QML below resolve.
Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_SettingsPlugin)

using namespace quillkey;
using namespace quillkey::test;

namespace {

// The page as the app shows it: pushed on a stack above the home screen, so it has its back control.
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

// Scrolls the page until the item is in view, as keyboard focus would, without focusing it.
void reveal(QuickHarness& harness, QQuickItem* item)
{
    // The page is found by the objectName that kPage gives it, and its own invokable "reveal" does
    // the scrolling.
    QObject* page = harness.find(QStringLiteral("settingsPage"));
    QVERIFY(page && item);
    QVERIFY(QMetaObject::invokeMethod(page, "reveal", Q_ARG(QVariant, QVariant::fromValue<QObject*>(item))));
}

// The two window sizes every picture is taken at: the usual one and the smallest the window allows.
const QList<QSize> kSizes {QSize(1280, 800), QSize(720, 560)};

QString sized(const QString& name, const QSize& size)
{
    // For example, ("status-queued", 720x560) gives "status-queued-720x560", so the pictures for
    // each size do not overwrite one another.
    return QStringLiteral("%1-%2x%3").arg(name).arg(size.width()).arg(size.height());
}

// Its open finishes at once without launching anything, so update or link actions cannot leave the
// test.
class NoBrowser : public UrlLauncher
{
public:
    QCoro::Task<> open(QUrl /*url*/) override { co_return; }
};

// An empty page type that both the signInPage and the changePasswordPage factories build, so a
// test can tell what was pushed by comparing staticMetaObject.
class SignInPage : public PageController
{
    Q_OBJECT
public:
    using PageController::PageController;
};

// A file dialog that stays open until the test ends.
class OpenFilePicker : public QObject, public FilePicker
{
    Q_OBJECT
public:
    QCoro::Task<std::optional<PickedFile>> openFile(QString, QStringList, QString) override
    {
        // Nothing emits never, so this await never resumes and the import that called openFile
        // stays busy for the whole test.
        co_await qCoro(this, &OpenFilePicker::never);
        co_return std::nullopt;
    }
    // The save paths answer at once with nothing, as if the user had cancelled.
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, QByteArray) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseSavePath(QString, QString) override { co_return std::nullopt; }
Q_SIGNALS:
    // Exists only to be awaited; no shown code emits it.
    void never();
};

// A settings page over an in-memory vault. The engine talks to a local socket that accepts and never
// answers, so a run stays in progress for as long as a test needs to look at it.
struct ViewFixture
{
    // The body runs after the members are built, so store is ready here and the engine can take
    // it.
    ViewFixture()
    {
        // Port 0 lets the system choose a free port. A failure only warns here, but the
        // failOnWarning set in init turns that warning into a test failure.
        if (!silent.listen(QHostAddress::LocalHost)) {
            qWarning("no local port");
        }
        endpoint.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        endpoint.limits.accounts = std::chrono::seconds(120);
        // The engine is built here, not as a member initializer, because the endpoint needs the
        // port that listen chose.
        engine = std::make_unique<SyncEngine>(store, AccountsApi(endpoint));
    }

    // A null picker falls back to the fixture's FakeFilePicker. The screen is returned only after
    // syncLoaded turns true or 5 s pass; a timeout warns and so fails the test.
    std::unique_ptr<SettingsScreen> makeScreen(std::optional<QString> email, FilePicker* picker = nullptr)
    {
        SettingsScreen::Services services {store, *engine, dialogs, navigator, picker ? *picker : files, urls,
            UpdateChecker(endpoint), QStringLiteral("1.0.0"), clock.clock()};
        // Both page factories give SignInPage, and signedOut does nothing, so navigation is
        // visible only through FakeNavigator.
        services.signInPage = [] { return std::make_unique<SignInPage>(); };
        services.changePasswordPage = [] { return std::make_unique<SignInPage>(); };
        services.signedOut = []() -> QCoro::Task<> { co_return; };
        auto screen = std::make_unique<SettingsScreen>(services, std::move(email));
        if (!QTest::qWaitFor([&screen] { return screen->syncLoaded(); }, 5000)) {
            qWarning("the switch was not read");
        }
        return screen;
    }

    // Signs in through the store itself and blocks until that is done, so the screen made
    // afterwards already sees the account.
    void signIn() { awaitTask(store.signIn(QStringLiteral("token"), QStringLiteral("owner@example.com"))); }

    // Member order matters: clock, secure and folder are declared before store, which is built
    // from them.
    FakeClock clock {1714552200250};
    MemorySecureStore secure;
    QTemporaryDir folder;
    VaultStore store {
        SecureDocumentStorage(secure, [path = folder.path()] { return std::optional<QString>(path); }), clock.clock()};
    // Declared before endpoint and engine because the constructor reads its port to fill the
    // endpoint.
    QTcpServer silent;
    CloudEndpoint endpoint;
    std::unique_ptr<SyncEngine> engine;
    FakeDialogs dialogs;
    FakeNavigator navigator;
    FakeFilePicker files;
    NoBrowser urls;
};

// The map fills the page's required controller property when the harness loads it.
QVariantMap controllerOf(SettingsScreen* screen)
{
    return {{QStringLiteral("controller"), QVariant::fromValue(screen)}};
}

// Only the id varies, so saving two different ids gives two separate changes.
Account sample(const QString& id)
{
    return Account(
        id, QStringLiteral("alice@example.com"), QStringLiteral("GitHub"), QStringLiteral("JBSWY3DPEHPK3PXP"));
}

} // namespace

class TestSettingsViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and data row, and makes any warning at all fail the test,
    // including the qWarning calls in ViewFixture.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // Signed out: the account row opens sign-in, there is no sign-out button, the footer shows the version.
    void signedOutPage()
    {
        // A fresh fixture for each size, so state left by the first pass cannot change the second.
        for (const QSize& size : kSizes) {
            ViewFixture f;
            auto screen = f.makeScreen(std::nullopt);
            QuickHarness harness(size);
            QVERIFY(harness.load(kPage, controllerOf(screen.get())));
            QVERIFY(harness.find(QStringLiteral("cloud-sync-status")));
            QVERIFY(!harness.find(QStringLiteral("signOutButton")));
            QVERIFY(!harness.find(QStringLiteral("signedInMark")));
            QVERIFY(!harness.find(QStringLiteral("migrationBanner")));
            auto* footer = harness.find(QStringLiteral("footer"));
            QVERIFY(footer);
            // The footer ends with the version string handed to Services in makeScreen.
            QCOMPARE(footer->property("text").toString(), QStringLiteral("岚钥 1.0.0"));
            harness.screenshot(sized(QStringLiteral("settings-signed-out"), size));

            // Tapping the account row while signed out pushes exactly one page. Popping it leaves
            // the navigator empty for the next size.
            harness.click(harness.find(QStringLiteral("accountRow")));
            QTRY_COMPARE(f.navigator.depth(), 1);
            QCOMPARE(f.navigator.shown().first(), &SignInPage::staticMetaObject);
            f.navigator.back();
        }
    }

    // Signed in: the check mark, the sign-out button that asks first, and the switch that turns the
    // status card off.
    void signedInPage()
    {
        for (const QSize& size : kSizes) {
            ViewFixture f;
            f.signIn();
            // The account is saved and the status refreshed before the screen exists, so the page
            // shows the signed-in state from its first frame.
            awaitTask(f.store.saveAccount(sample(QStringLiteral("a"))));
            auto screen = f.makeScreen(QStringLiteral("owner@example.com"));
            awaitTask(f.engine->refreshStatus());
            QuickHarness harness(size);
            QVERIFY(harness.load(kPage, controllerOf(screen.get())));
            QVERIFY(harness.find(QStringLiteral("signedInMark")));
            harness.screenshot(sized(QStringLiteral("settings-signed-in"), size));

            // The list scrolls to the sign-out button when the keyboard reaches it.
            auto* signOut = harness.find(QStringLiteral("signOutButton"));
            QVERIFY(signOut);
            signOut->forceActiveFocus(Qt::TabFocusReason);
            // Mapping the button's bottom edge into the scene and comparing it with the window
            // height checks that the whole button was scrolled into view.
            QTRY_VERIFY(signOut->mapToScene(QPointF(0, signOut->height())).y() <= size.height());
            harness.screenshot(sized(QStringLiteral("settings-signed-in-end"), size));
            // Space activates the focused button. The sign-out must ask through a confirm dialog
            // before doing anything, and the check waits until the flow is no longer busy.
            QTest::keyClick(&harness.window(), Qt::Key_Space);
            QTRY_COMPARE(f.dialogs.calls().size(), 1);
            QCOMPARE(f.dialogs.calls().first().kind, FakeDialogs::Kind::Confirm);
            QTRY_VERIFY(!screen->signOutBusy());

            auto* toggle = harness.find(QStringLiteral("syncSwitch"));
            QVERIFY(toggle);
            // Turning the switch off must hide the status card and leave the switch usable again
            // once the change has been stored.
            harness.click(toggle);
            QTRY_VERIFY(!screen->syncEnabled());
            QTRY_VERIFY(!harness.find(QStringLiteral("cloud-sync-status")));
            QTRY_VERIFY(screen->canToggleSync());
        }
    }

    // Tab walks the rows that react, Enter activates the focused one and the focus ring shows it.
    void keyboard()
    {
        // One default-sized window; this test checks focus order, not layout.
        ViewFixture f;
        auto screen = f.makeScreen(std::nullopt);
        QuickHarness harness;
        QVERIFY(harness.load(kPage, controllerOf(screen.get())));
        auto* account = harness.find(QStringLiteral("accountRow"));
        account->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(harness.find(QStringLiteral("rowFocusRing")));
        // Tab order under test: account, password, import, export, then the sync switch.
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        auto* password = harness.find(QStringLiteral("passwordRow"));
        QVERIFY(password->hasActiveFocus());
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        QVERIFY(harness.find(QStringLiteral("importRow"))->hasActiveFocus());
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        QVERIFY(harness.find(QStringLiteral("exportRow"))->hasActiveFocus());
        // The switch row itself is no stop: the switch is.
        QTest::keyClick(&harness.window(), Qt::Key_Tab);
        QVERIFY(harness.find(QStringLiteral("syncSwitch"))->hasActiveFocus());
        // Space moves the switch: the card goes with it.
        QTest::keyClick(&harness.window(), Qt::Key_Space);
        QTRY_VERIFY(!screen->syncEnabled());
        QTRY_VERIFY(!harness.find(QStringLiteral("cloud-sync-status")));
        QTRY_VERIFY(screen->canToggleSync());
        // Enter asks to switch on again; signed out, that is the sign-in first.
        QTest::keyClick(&harness.window(), Qt::Key_Return);
        QTRY_COMPARE(f.navigator.depth(), 1);
        f.navigator.back();
        QTRY_VERIFY(screen->canToggleSync());
        QVERIFY(!screen->syncEnabled());
        // Three backtabs from the switch go back through export and import to the password row.
        QTest::keyClick(&harness.window(), Qt::Key_Backtab);
        QTest::keyClick(&harness.window(), Qt::Key_Backtab);
        QTest::keyClick(&harness.window(), Qt::Key_Backtab);
        QVERIFY(password->hasActiveFocus());
        // Return on the password row pushes the page from changePasswordPage.
        QTest::keyClick(&harness.window(), Qt::Key_Return);
        QTRY_COMPARE(f.navigator.depth(), 1);
        f.navigator.back();
    }

    // Each state of the status card, drawn from the engine.
    void statusCardStates_data()
    {
        // state selects the setup below; title is the text the card must show for it.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::newRow("signed out") << QStringLiteral("signed-out") << QStringLiteral("登录后开始同步");
        QTest::newRow("never synced") << QStringLiteral("never") << QStringLiteral("尚未完成首次同步");
        QTest::newRow("queued") << QStringLiteral("queued") << QStringLiteral("有 2 项更改待同步");
        QTest::newRow("in step") << QStringLiteral("in-step") << QStringLiteral("已与云端同步");
        QTest::newRow("network failure") << QStringLiteral("network") << QStringLiteral("同步未完成");
        QTest::newRow("conflict") << QStringLiteral("conflict") << QStringLiteral("同步未完成");
        QTest::newRow("expired login") << QStringLiteral("auth") << QStringLiteral("需要重新登录");
        QTest::newRow("syncing") << QStringLiteral("syncing") << QStringLiteral("正在进行首次同步…");
    }
    void statusCardStates()
    {
        QFETCH(QString, state);
        QFETCH(QString, title);
        for (const QSize& size : kSizes) {
            ViewFixture f;
            // Sync is switched on in every row, so the card is shown and only its content varies.
            awaitTask(f.store.setSyncEnabled(true));
            if (state != u"signed-out") {
                f.signIn();
            }
            // Two saved accounts make two pending changes, which is the count that the queued
            // title expects.
            if (state == u"queued" || state == u"network" || state == u"syncing") {
                awaitTask(f.store.saveAccount(sample(QStringLiteral("a"))));
                awaitTask(f.store.saveAccount(sample(QStringLiteral("b"))));
            }
            if (state == u"in-step") {
                // Merging an empty server list into a fresh snapshot leaves nothing pending, which
                // gives the in-step state.
                const SyncSnapshot start = awaitTask(f.store.loadSyncSnapshot());
                awaitTask(f.store.mergeServerAccounts(start, {}));
            }
            if (state == u"network" || state == u"conflict" || state == u"auth") {
                const SyncSnapshot start = awaitTask(f.store.loadSyncSnapshot());
                // The state name itself is passed as the recorded error, once for each of the
                // three failure rows.
                awaitTask(f.store.recordSyncError(start, state));
            }
            if (state == u"syncing") {
                // The run sends its request to the silent port, so it is still in progress when
                // the page is drawn.
                f.engine->requestSync(false);
            }
            awaitTask(f.engine->refreshStatus());
            auto screen = f.makeScreen(
                state == u"signed-out" ? std::nullopt : std::optional<QString>(QStringLiteral("owner@example.com")));
            QuickHarness harness(size);
            QVERIFY(harness.load(kPage, controllerOf(screen.get())));
            // QTRY because the title may only settle after the page has read the engine status.
            QTRY_COMPARE(harness.find(QStringLiteral("syncTitle"))->property("text").toString(), title);
            const bool warning = state == u"network" || state == u"conflict" || state == u"auth";
            // The warning mark shows only in the three error states, the spinner only while
            // syncing, and the sync button is disabled only then.
            QCOMPARE(harness.find(QStringLiteral("syncWarning")) != nullptr, warning);
            QCOMPARE(harness.find(QStringLiteral("syncSpinner")) != nullptr, state == u"syncing");
            QCOMPARE(harness.find(QStringLiteral("syncButton"))->isEnabled(), state != u"syncing");
            // The whole card in view, also at the small size.
            reveal(harness, harness.find(QStringLiteral("cloud-sync-status")));
            reveal(harness, harness.find(QStringLiteral("syncRow")));
            harness.screenshot(sized(QStringLiteral("status-") + state, size));
        }
    }

    // While an import runs: the banner at the end, spinners on the migration rows, which do not react.
    void busyBanner()
    {
        for (const QSize& size : kSizes) {
            ViewFixture f;
            // Declared before the screen, so it outlives the controller that holds a reference to
            // it.
            OpenFilePicker picker;
            auto screen = f.makeScreen(std::nullopt, &picker);
            QuickHarness harness(size);
            QVERIFY(harness.load(kPage, controllerOf(screen.get())));
            // The answer is queued before the click so that the dialog the import shows first gets
            // choice 0 without waiting.
            f.dialogs.queueChoice(0);
            harness.click(harness.find(QStringLiteral("importRow")));
            QTRY_VERIFY(screen->migrationBusy());
            QVERIFY(harness.find(QStringLiteral("rowBusy")));
            // No sign-in in the middle of an import: neither from the card nor through the switch.
            QVERIFY(!harness.find(QStringLiteral("syncButton"))->isEnabled());
            QVERIFY(!harness.find(QStringLiteral("syncSwitch"))->isEnabled());
            // The account row stops reacting to taps during the import, like the sync button and
            // switch above it.
            QVERIFY(!harness.find(QStringLiteral("accountRow"))->property("tappable").toBool());
            auto* banner = harness.find(QStringLiteral("migrationBanner"));
            QVERIFY(banner);
            reveal(harness, banner);
            // While busy, neither the export row nor a second import may open anything, so the
            // dialog count stays at the single one from the start.
            harness.click(harness.find(QStringLiteral("exportRow")));
            harness.click(harness.find(QStringLiteral("importRow")));
            QCOMPARE(f.dialogs.calls().size(), 1);
            harness.screenshot(sized(QStringLiteral("settings-import-busy"), size));
        }
    }

    // The dialogs of the manual update check, in the kit's views; notes from the service stay text.
    void updateDialogs()
    {
        // The same info is used twice: with an update against 1.0.0, then without one against
        // 2.0.0. Its notes contain markup and an ampersand to prove they are shown as plain text.
        UpdateInfo info;
        info.hasUpdate = true;
        info.latestVersion = QStringLiteral("2.0.0");
        info.downloadUrl = QStringLiteral("https://downloads.example.com/quillkey-2.0.0.exe");
        info.releaseNotes = QStringLiteral("<b>更快</b>的同步 & <i>更稳</i>的导入");
        const UpdateNotice found = manualCheckNotice(info, QStringLiteral("1.0.0"));
        info.hasUpdate = false;
        const UpdateNotice latest = manualCheckNotice(info, QStringLiteral("2.0.0"));

        const struct
        {
            const char* name;
            DialogRequest::Kind kind;
            UpdateNotice notice;
        } dialogs[] = {
            {"update-found", DialogRequest::Confirm, found},
            {"update-latest", DialogRequest::Message, latest},
        };
        for (const auto& dialog : dialogs) {
            for (const QSize& size : kSizes) {
                ViewFixture f;
                auto screen = f.makeScreen(std::nullopt);
                QuickHarness harness(size);
                // This page puts SettingsView next to a DialogHost instead of on a stack, so a
                // dialog can be drawn over the page.
                QVERIFY(harness.load("import QtQuick\nimport Quillkey.Kit\nimport Quillkey.Settings\n"
                                     "Item { id: root; required property SettingsScreen controller\n"
                                     "  SettingsView { anchors.fill: parent; controller: root.controller }\n"
                                     "  DialogHost { objectName: \"host\"; anchors.fill: parent } }\n",
                    controllerOf(screen.get())));
                // Only the confirm kind gets the open-download label for its accept button; the
                // message kind gets a plain OK.
                DialogRequest request(dialog.kind, dialog.notice.title, dialog.notice.text, {}, QStringLiteral("稍后"),
                    dialog.kind == DialogRequest::Confirm ? QStringLiteral("打开下载地址") : QStringLiteral("确定"));
                QObject* host = harness.find<QQuickItem>(QStringLiteral("host"));
                QVERIFY(host);
                QVariant shown;
                // The host returns the view it created, which is closed below once the picture has
                // been taken.
                QVERIFY(QMetaObject::invokeMethod(host, "show", Q_RETURN_ARG(QVariant, shown),
                    Q_ARG(QVariant, QVariant::fromValue(static_cast<QObject*>(&request)))));
                auto* message = harness.find(QStringLiteral("alertMessage"));
                // The text-format check only runs when the dialog has an alertMessage item.
                if (message) {
                    QCOMPARE(message->property("textFormat").toInt(), int(Qt::PlainText));
                }
                harness.screenshot(sized(QString::fromLatin1(dialog.name), size));
                // The request is answered with -1 and its view is closed, and the test waits until
                // the request reports that it is closed, so no dialog carries over into the next
                // pass.
                request.answer(-1);
                QObject* view = shown.value<QObject*>();
                if (view) {
                    QMetaObject::invokeMethod(view, "close");
                }
                QTRY_VERIFY(request.isClosed());
            }
        }
    }
};

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because this .cpp declares Q_OBJECT classes.
QTEST_MAIN(TestSettingsViews)
#include "tst_settings_views.moc"
