#include "app/app_context.h"
#include "app/app_qml_plugins.h"
#include "app/app_root.h"
#include "core/errors.h"
#include "platform/linux/vault_lock.h"
#include "platform/memory/memory_secure_store.h"
#include "scripted_http_server.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_navigator.h"
#include "support/fixtures.h"
#include "ui/kit/page_controller.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqml.h>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <tuple>

using namespace quillkey;
using namespace Qt::Literals::StringLiterals;

namespace {

// 13 s into the 30 s and 60 s steps; 2 s left of a 45 s step.
constexpr qint64 kShotTimeMs = 1'699'999'963'000;

QList<Account> eightAccounts()
{
    return {
        Account(u"s1"_s, u"alice@example.com"_s, u"GitHub"_s, u"JBSWY3DPEHPK3PXP"_s),
        Account(u"s2"_s, u"bob@gmail.com"_s, u"Google"_s, u"GEZDGNBVGY3TQOJQ"_s),
        Account(u"s3"_s, u"carol@outlook.com"_s, u"Microsoft"_s, u"MFRGGZDFMZTWQ2LK"_s),
        Account(u"s4"_s, u"ops@example.com"_s, u"AWS"_s, u"KRSXG5CTMVRXEZLU"_s, u"SHA256"_s, 8, 60),
        Account(u"s5"_s, u"dave"_s, u"Steam"_s, u"ONSWG4TFOQYTEMZU"_s, u"SHA1"_s, 6, 45),
        Account(u"s6"_s, u"王小明"_s, u"阿里云"_s, u"NB2HI4DTHIXS6ZDF"_s),
        Account(u"s7"_s, u"erin@example.com"_s, u"Dropbox"_s, u"MZXW6YTBOI2TQOJQ"_s),
        Account(u"s8"_s, u"frank@example.com"_s, u"Cloudflare"_s, u"GM4TQNJUGEZDGMZY"_s),
    };
}

// Whether a visible button under the item carries the text.
bool hasButton(QQuickItem* item, const QString& text)
{
    if (item->isVisible() && item->inherits("QQuickAbstractButton") && item->property("text").toString() == text) {
        return true;
    }
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.begin(), children.end(), [&text](QQuickItem* child) { return hasButton(child, text); });
}

QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item) {
        return nullptr;
    }
    if (item->objectName() == name && item->isVisible()) {
        return item;
    }
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Every line written to the log while a recorder is installed.
QStringList s_logged;
QtMessageHandler s_previousHandler = nullptr;
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    s_logged.append(text);
    if (s_previousHandler) {
        s_previousHandler(type, context, text);
    }
}

// Lets through every message but those about the missing view a test opens on purpose.
void dropMissingViewMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!text.contains(u"NoSuchView"_s) && !text.startsWith(u"No view draws"_s) && s_previousHandler) {
        s_previousHandler(type, context, text);
    }
}

// Types Latin-1 text key by key (QTest has keyClicks for widgets only).
void typeText(QWindow* window, const QString& text)
{
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
    }
}

QRectF sceneRect(QQuickItem* item)
{
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

// Starts a task that the test keeps driving the window for; its outcome shows up when it ends.
template<typename T> struct Running
{
    std::shared_ptr<test::detail::TaskOutcome<T>> outcome = std::make_shared<test::detail::TaskOutcome<T>>();
    QCoro::Task<> collector;
    explicit Running(QCoro::Task<T> task)
        : collector(test::detail::collect(std::move(task), outcome))
    { }
};

// 44 accounts: more than a window shows.
QList<Account> manyAccounts()
{
    QList<Account> accounts;
    for (int i = 1; i <= 44; ++i) {
        accounts.append(
            Account(u"m%1"_s.arg(i), u"user%1@example.com"_s.arg(i), u"Issuer %1"_s.arg(i), u"JBSWY3DPEHPK3PXP"_s));
    }
    return accounts;
}

// Remembers the addresses it was asked to open.
class RecordingUrlLauncher : public UrlLauncher
{
public:
    explicit RecordingUrlLauncher(QList<QUrl>* opened)
        : m_opened(opened)
    { }
    QCoro::Task<> open(QUrl url) override
    {
        m_opened->append(url);
        co_return;
    }

private:
    QList<QUrl>* m_opened;
};

// No service answers here (a refused port): the start goes on as it does offline.
CloudEndpoint offline()
{
    return CloudEndpoint {u"http://127.0.0.1:9"_s};
}

// The app's window over an in-memory vault at a fixed time.
class AppWindow
{
public:
    explicit AppWindow(QSize size, const QString& document = {}, std::unique_ptr<VaultLock> lock = {},
        const CloudEndpoint& endpoint = offline())
    {
        AppContext::Platform platform;
        auto memory = std::make_unique<MemorySecureStore>();
        m_secureStore = memory.get();
        if (!document.isEmpty()) {
            m_secureStore->setValue(SecureDocumentStorage::kStorageKey, document);
        }
        platform.secureStore = std::move(memory);
        platform.clipboard = std::make_unique<test::FakeClipboard>();
        platform.clock = m_clock.clock();
        platform.vaultLock = std::move(lock);
        platform.urlLauncher = std::make_unique<RecordingUrlLauncher>(&m_opened);
        m_context = std::make_unique<AppContext>(std::move(platform), u"1.0.0"_s, endpoint);
        s_current = m_context.get();
        m_engine.addImportPath(u"qrc:/qt/qml"_s);
        m_engine.load(AppRoot::mainUrl());
        m_window
            = m_engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(m_engine.rootObjects().first());
        if (m_window) {
            m_window->resize(size);
        }
    }

    QQuickWindow* window() const { return m_window; }
    MemorySecureStore& secureStore() { return *m_secureStore; }
    [[nodiscard]] const QList<QUrl>& opened() const { return m_opened; }
    AppContext& context() { return *m_context; }
    QQuickItem* find(const QString& name) const { return findItem(m_window->contentItem(), name); }

    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, button, {}, centre.toPoint());
    }

    // Types a path into the open file dialog's location field (Ctrl+L) and confirms it.
    void typePath(const QString& path)
    {
        QTest::keyClick(m_window, Qt::Key_L, Qt::ControlModifier);
        typeText(m_window, path);
        QTest::keyClick(m_window, Qt::Key_Return);
    }

    [[nodiscard]] QQuickItem* focused() const { return m_window->activeFocusItem(); }

    // The page stack and every popup have finished moving.
    [[nodiscard]] bool settled() const
    {
        QQuickItem* stack = find(u"pageStack"_s);
        if (stack && stack->property("busy").toBool()) {
            return false;
        }
        // A popup is "opened" once its enter transition has ended and stops being visible at the
        // end of its exit transition.
        const auto objects = m_window->findChildren<QObject*>();
        return std::all_of(objects.begin(), objects.end(), [](QObject* object) {
            return !object->inherits("QQuickPopup") || !object->property("visible").toBool()
                || object->property("opened").toBool();
        });
    }
    void waitUntilSettled() { QTRY_VERIFY_WITH_TIMEOUT(settled(), 5000); }

    void shoot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("QUILLKEY_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        QDir().mkpath(dir);
        waitUntilSettled();
        const QString file = QStringLiteral("%1-%2x%3.png").arg(name).arg(m_window->width()).arg(m_window->height());
        m_window->grabWindow().save(QDir(dir).filePath(file));
    }

    // The context the singleton AppContext gives the next engine (registered once per process).
    static inline AppContext* s_current = nullptr;

private:
    test::FakeClock m_clock {kShotTimeMs};
    QList<QUrl> m_opened;
    MemorySecureStore* m_secureStore = nullptr;
    std::unique_ptr<AppContext> m_context;
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_window = nullptr;
};

} // namespace

class TestAppWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qmlRegisterSingletonType<AppContext>("Quillkey.App", 1, 0, "AppContext", [](QQmlEngine*, QJSEngine*) {
            QQmlEngine::setObjectOwnership(AppWindow::s_current, QQmlEngine::CppOwnership);
            return AppWindow::s_current;
        });
        // As the app's start does: the toolkit's Chinese texts and the theme font.
        AppRoot(u"1.0.0"_s).applyTo(*qGuiApp);
    }

    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    // Qt's own texts (the file dialog's buttons) are Chinese once the app has set up its locale.
    void toolkitTextsAreChinese()
    {
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Open"), u"打开"_s);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"取消"_s);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), u"保存"_s);
        QCOMPARE(QCoreApplication::translate("FileDialog", "Filter"), u"类型"_s);
        QCOMPARE(QCoreApplication::translate("FileDialog", "File name"), u"文件名"_s);
    }

    // The toolkit's own controls (the file dialogs) take the plain style the app's look is drawn
    // over, not the platform's.
    void toolkitControlsUseTheBasicStyle() { QCOMPARE(QQuickStyle::name(), u"Basic"_s); }

    // The dialogs service hands the views their button labels.
    void dialogsCarryTheirLabels()
    {
        QmlDialogs dialogs;
        QList<DialogRequest*> requests;
        connect(&dialogs, &QmlDialogs::requested, this, [&requests](DialogRequest* request) {
            requests.append(request);
            request->answer(-1);
        });
        test::awaitTask(dialogs.showMessage(u"标题"_s, u"内容"_s));
        test::awaitTask(dialogs.alert(u"导入完成"_s, u"内容"_s));
        test::awaitTask(dialogs.showChoice(u"标题"_s, QString(), {}));
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0]->confirmLabel(), u"确定"_s);
        QCOMPARE(requests[1]->confirmLabel(), u"确定"_s);
        QCOMPARE(requests[2]->cancelLabel(), u"取消"_s);
    }

    // The home screen is built without Qt's control templates: the start neither loads nor
    // registers their module (a sixth of its time). The first page pushed loads them. Runs before
    // any other window of this process.
    void homeStartsWithoutTheControlTemplates()
    {
        const auto templatesRegistered = [] { return qmlTypeId("QtQuick.Templates", 2, 0, "StackView") >= 0; };
        AppWindow app(QSize(1280, 800));
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        app.context().gate()->start();
        for (const Account& account : eightAccounts()) {
            test::awaitTask(app.context().store()->saveAccount(account));
        }
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"codeCard"_s) != nullptr, 5000);
        QVERIFY(!templatesRegistered());

        app.click(app.find(u"settingsItem"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"footer"_s) != nullptr, 5000);
        QVERIFY(templatesRegistered());
        QCOMPARE(app.find(u"pageStack"_s)->property("depth").toInt(), 2);
        QTest::keyClick(app.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"footer"_s) == nullptr, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.find(u"pageStack"_s)->property("depth").toInt(), 1, 5000);
        QVERIFY(app.find(u"codeCard"_s) != nullptr);
    }

    void screensAtBothSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << QSize(1280, 800);
        QTest::newRow("minimum") << QSize(720, 560);
    }
    void screensAtBothSizes()
    {
        QFETCH(QSize, size);
        AppWindow app(size);
        QVERIFY(app.window());
        QCOMPARE(app.window()->title(), u"岚钥"_s);
        QCOMPARE(app.window()->minimumSize(), QSize(720, 560));
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        app.context().gate()->start();
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"emptyView"_s) != nullptr, 5000);
        app.shoot(u"home-empty"_s);

        for (const Account& account : eightAccounts()) {
            test::awaitTask(app.context().store()->saveAccount(account));
        }
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"codeCard"_s) != nullptr, 5000);
        app.shoot(u"home-accounts"_s);

        // A click on a card copies; its label turns to "已复制". The app logs nothing for it.
        s_logged.clear();
        s_previousHandler = qInstallMessageHandler(recordMessage);
        app.click(app.find(u"codeCard"_s));
        QTRY_COMPARE_WITH_TIMEOUT(app.context().gate()->home()->codes()->data(
                                      app.context().gate()->home()->codes()->index(0), CodeListModel::CopiedRole),
            QVariant(true), 2000);
        qInstallMessageHandler(s_previousHandler);
        QCOMPARE(s_logged, QStringList());

        // The add sheet, then manual entry with an error.
        app.click(app.find(u"addButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"manualEntryTile"_s) != nullptr, 5000);
        app.shoot(u"add-sheet"_s);
        app.click(app.find(u"manualEntryTile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"saveButton"_s) != nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"manualEntryTile"_s) == nullptr, 5000);
        app.waitUntilSettled();
        // The form card spans the page, 18 from each side; the back control starts the header.
        const QRectF card = sceneRect(app.find(u"entryCard"_s));
        QCOMPARE(card.left(), 18.0);
        QCOMPARE(card.right(), size.width() - 18.0);
        QCOMPARE(sceneRect(app.find(u"backControl"_s)).left(), 18.0);
        // The secret shows as it will be stored.
        app.click(app.find(u"secretField"_s));
        typeText(app.window(), u"jbsw y3dp"_s);
        QCOMPARE(app.find(u"secretField"_s)->property("text").toString(), u"JBSW Y3DP"_s);
        app.click(app.find(u"saveButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"errorBanner"_s) != nullptr, 5000);
        app.shoot(u"manual-entry-error"_s);
        QTest::keyClick(app.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"saveButton"_s) == nullptr, 5000);

        // More actions: the action sheet, then the delete confirmation.
        app.waitUntilSettled();
        app.click(app.find(u"codeCard"_s), Qt::RightButton);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"sheetAction0"_s) != nullptr, 5000);
        app.click(app.find(u"sheetAction0"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"confirmAction"_s) != nullptr, 5000);
        app.shoot(u"delete-confirmation"_s);
        app.click(app.find(u"confirmAction"_s));
        QTRY_COMPARE_WITH_TIMEOUT(app.context().gate()->home()->codes()->count(), 7, 5000);

        // The alert an import ends with.
        auto alert = app.context().dialogs()->alert(
            u"导入完成"_s, u"已从 Aegis JSON 导入 2 个账户，跳过 1 个重复账户，另有 2 个不支持的非 TOTP 条目。"_s);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"okAction"_s) != nullptr, 5000);
        app.shoot(u"import-result"_s);
        app.click(app.find(u"okAction"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"okAction"_s) == nullptr, 5000);

        // "设置" opens its page once the alert has faded out (until then it takes every click); back
        // returns home.
        app.waitUntilSettled();
        app.click(app.find(u"settingsItem"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"footer"_s) != nullptr, 5000);
        QCOMPARE(app.find(u"footer"_s)->property("text").toString(), u"岚钥 1.0.0"_s);
        QTest::keyClick(app.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"footer"_s) == nullptr, 5000);
    }

    // The window's own file dialogs, for real: + leads to them, a path typed into their location
    // field picks a file, Escape cancels. The save dialog is driven through the picker itself.
    void realFileDialogs()
    {
        const QString fixtures = test::sharedFixturesDir();
        if (fixtures.isEmpty()) {
            QSKIP("the shared fixtures are not there");
        }
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        AppWindow app(QSize(1280, 800));
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        // Typing reaches an active window only (on an X server without a window manager too).
        app.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(app.window()));
        app.context().gate()->start();
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"emptyView"_s) != nullptr, 5000);
        auto codes = [&app] { return app.context().gate()->home()->codes(); };

        // 从文件导入 → the open dialog → an otpauth text file.
        app.click(app.find(u"addButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileTile"_s) != nullptr, 5000);
        app.click(app.find(u"fileTile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileDialogListView"_s) != nullptr, 5000);
        // The folder is listed in the background; the picture shows it when it has something.
        std::ignore = QTest::qWaitFor(
            [&app] { return app.find(u"fileDialogListView"_s)->property("count").toInt() > 0; }, 2000);
        app.shoot(u"file-dialog-open"_s);
        app.waitUntilSettled();
        app.typePath(QDir(fixtures).filePath(u"otpauth/otp_qr_code_text.txt"_s));
        QTRY_COMPARE_WITH_TIMEOUT(codes()->count(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"okAction"_s) != nullptr, 5000);
        app.click(app.find(u"okAction"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"okAction"_s) == nullptr, 5000);

        // 选择二维码图片, cancelled: nothing happens and + works again.
        app.click(app.find(u"addButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"qrImageTile"_s) != nullptr, 5000);
        app.click(app.find(u"qrImageTile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileDialogListView"_s) != nullptr, 5000);
        app.waitUntilSettled();
        QTest::keyClick(app.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileDialogListView"_s) == nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"addButton"_s)->isEnabled(), 5000);
        QCOMPARE(codes()->count(), 1);

        // 选择二维码图片 → a QR picture.
        app.click(app.find(u"addButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"qrImageTile"_s) != nullptr, 5000);
        app.click(app.find(u"qrImageTile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileDialogListView"_s) != nullptr, 5000);
        app.waitUntilSettled();
        app.typePath(QDir(fixtures).filePath(u"qr/qr_1600x1200.png"_s));
        QTRY_COMPARE_WITH_TIMEOUT(codes()->count(), 2, 5000);

        // Save: the suggested name is offered, a typed path is written.
        const QString target = folder.filePath(u"export.txt"_s);
        {
            Running saving(app.context().filePicker()->saveFile(u"导出"_s, u"quillkey.txt"_s, "otpauth://totp/x"));
            QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileNameTextField"_s) != nullptr, 5000);
            QCOMPARE(app.find(u"fileNameTextField"_s)->property("text").toString(), u"quillkey.txt"_s);
            QTRY_VERIFY_WITH_TIMEOUT(hasButton(app.window()->contentItem(), u"保存"_s), 5000);
            app.shoot(u"file-dialog-save"_s);
            app.waitUntilSettled();
            app.typePath(target);
            QTRY_VERIFY_WITH_TIMEOUT(saving.outcome->done, 5000);
            QVERIFY(!saving.outcome->error);
            QCOMPARE(saving.outcome->value->value_or(QString()), target);
        }
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("otpauth://totp/x"));

        // Save, cancelled.
        {
            app.waitUntilSettled();
            Running saving(app.context().filePicker()->saveFile(u"导出"_s, u"again.txt"_s, "x"));
            QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileNameTextField"_s) != nullptr, 5000);
            app.waitUntilSettled();
            QTest::keyClick(app.window(), Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(saving.outcome->done, 5000);
            QVERIFY(!saving.outcome->error);
            QVERIFY(!saving.outcome->value->has_value());
        }

        // Open, starting in a given folder: the dialog lists that folder (the one file saved above).
        {
            app.waitUntilSettled();
            Running opening(app.context().filePicker()->openFile(u"选择备份文件"_s, {}, folder.path()));
            QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileDialogListView"_s) != nullptr, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(app.find(u"fileDialogListView"_s)->property("count").toInt(), 1, 5000);
            app.waitUntilSettled();
            QTest::keyClick(app.window(), Qt::Key_Escape);
            QTRY_VERIFY_WITH_TIMEOUT(opening.outcome->done, 5000);
            QVERIFY(!opening.outcome->error);
            QVERIFY(!opening.outcome->value->has_value());
        }
    }

    // A file dialog that cannot be loaded ends the import with a message, not a crash.
    void unloadableFileDialogIsAMessage()
    {
        AppWindow app(QSize(1280, 800));
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        app.window()->setProperty("fileDialogImplementation", QUrl(u"qrc:/no/such/FileDialog.qml"_s));
        app.context().gate()->start();
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"emptyView"_s) != nullptr, 5000);
        app.click(app.find(u"addButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileTile"_s) != nullptr, 5000);
        app.click(app.find(u"fileTile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"alertMessage"_s) != nullptr, 5000);
        QCOMPARE(app.find(u"alertMessage"_s)->property("text").toString(), u"无法打开文件对话框。"_s);
        app.click(app.find(u"okAction"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"addButton"_s)->isEnabled(), 5000);
    }

    // With more cards than fit, Tab walks them in list order, the list follows the focus, and the
    // highlight survives the action sheet and its alert.
    void keyboardFocusFollowsTheList()
    {
        AppWindow app(QSize(1280, 800));
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        app.context().gate()->start();
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"emptyView"_s) != nullptr, 5000);
        const QList<Account> accounts = manyAccounts();
        for (const Account& account : accounts) {
            test::awaitTask(app.context().store()->saveAccount(account));
        }
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"codeCard"_s) != nullptr, 5000);
        QQuickItem* list = app.find(u"codeList"_s);
        QVERIFY(list);
        // Scrolled down and back, so the list made its cards out of order.
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtBeginning"));
        const QRectF viewport = sceneRect(list);

        app.click(app.find(u"searchField"_s));
        QTest::keyClick(app.window(), Qt::Key_Tab);
        QCOMPARE(app.focused()->objectName(), u"addButton"_s);
        for (int i = 0; i < accounts.size(); ++i) {
            QTest::keyClick(app.window(), Qt::Key_Tab);
            QQuickItem* card = app.focused();
            QVERIFY(card);
            QCOMPARE(card->objectName(), u"codeCard"_s);
            QCOMPARE(card->property("issuer").toString(), accounts[i].issuer());
            QTRY_VERIFY_WITH_TIMEOUT(viewport.contains(sceneRect(card)), 2000);
        }
        QTest::keyClick(app.window(), Qt::Key_Tab);
        QCOMPARE(app.focused()->objectName(), u"codesItem"_s);
        QTest::keyClick(app.window(), Qt::Key_Backtab);
        QQuickItem* last = app.focused();
        QCOMPARE(last->property("issuer").toString(), accounts.last().issuer());
        QTRY_VERIFY_WITH_TIMEOUT(viewport.contains(sceneRect(last)), 2000);
        QVERIFY(last->property("focusHighlighted").toBool());

        // Shift+F10 asks about the focused card; the sheet shows where focus is and Enter acts.
        QTest::keyClick(app.window(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"sheetTitle"_s) != nullptr, 5000);
        QCOMPARE(app.find(u"sheetTitle"_s)->property("text").toString(), accounts.last().issuer());
        app.waitUntilSettled();
        QVERIFY(app.find(u"focusRing"_s) == nullptr);
        QTest::keyClick(app.window(), Qt::Key_Tab);
        QCOMPARE(app.focused()->objectName(), u"sheetAction0"_s);
        QVERIFY(app.find(u"focusRing"_s) != nullptr);
        app.shoot(u"action-sheet-focus"_s);
        QTest::keyClick(app.window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"confirmAction"_s) != nullptr, 5000);
        app.waitUntilSettled();
        QTest::keyClick(app.window(), Qt::Key_Tab);
        QVERIFY(app.find(u"focusRing"_s) != nullptr);
        app.shoot(u"alert-focus"_s);
        QTest::keyClick(app.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"confirmAction"_s) == nullptr, 5000);
        QCOMPARE(app.context().gate()->home()->codes()->count(), 44);

        // Back on the card, still highlighted.
        QTRY_COMPARE_WITH_TIMEOUT(app.focused(), last, 2000);
        QVERIFY(last->property("focusHighlighted").toBool());
    }

    // A page or sheet whose view cannot be made, or whose class has no view, fails the flow that
    // opened it instead of leaving it waiting for ever.
    void aViewThatCannotLoadFailsItsFlow_data()
    {
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<bool>("registered");
        QTest::newRow("page, view missing") << false << true;
        QTest::newRow("sheet, view missing") << true << true;
        QTest::newRow("page, class without view") << false << false;
        QTest::newRow("sheet, class without view") << true << false;
    }
    void aViewThatCannotLoadFailsItsFlow()
    {
        QFETCH(bool, sheet);
        QFETCH(bool, registered);
        AppWindow app(QSize(1280, 800));
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        app.context().gate()->start();
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"emptyView"_s) != nullptr, 5000);
        s_previousHandler = qInstallMessageHandler(dropMissingViewMessages);
        QmlNavigator* navigator = app.context().navigator();
        // PageController itself draws nothing in the app; here it gets a view that does not exist.
        if (registered) {
            navigator->setView(PageController::staticMetaObject, u"Quillkey/App/NoSuchView.qml"_s);
        }
        auto page = [registered]() -> std::unique_ptr<QObject> {
            return registered ? std::make_unique<PageController>() : std::make_unique<QObject>();
        };
        Running shown(sheet ? navigator->present(page()) : navigator->push(page()));
        QTRY_VERIFY_WITH_TIMEOUT(shown.outcome->done, 5000);
        qInstallMessageHandler(s_previousHandler);
        QVERIFY(shown.outcome->error);
        QCOMPARE(errorText(shown.outcome->error), QmlNavigator::kViewFailed);
        // The home screen is still there and answers.
        app.waitUntilSettled();
        QCOMPARE(app.find(u"pageStack"_s)->property("depth").toInt(), 1);
        app.click(app.find(u"addButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"fileTile"_s) != nullptr, 5000);
    }

    // The service refuses this version: the whole window says so until a recheck lifts it.
    void mandatoryUpdateFillsTheWindow_data() { screensAtBothSizes_data(); }
    void mandatoryUpdateFillsTheWindow()
    {
        QFETCH(QSize, size);
        test::ScriptedHttpServer service;
        QVERIFY(service.listen());
        service.setReply(test::ScriptedHttpServer::Reply::http(200,
            "{\"has_update\":true,\"force_update\":true,\"latest_version\":\"2.1.0\",\"min_supported_version\":"
            "\"2.0.0\",\"download_url\":\"https://downloads.example.test/quillkey-2.1.0.exe\","
            "\"release_notes\":\"<b>不是粗体</b>\"}",
            {{"Content-Type", "application/json; charset=utf-8"}}));
        CloudEndpoint endpoint;
        endpoint.baseUrl = service.baseUrl();
        AppWindow app(size, {}, {}, endpoint);
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        app.context().gate()->start();
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"recheckButton"_s) != nullptr, 10000);
        QVERIFY(app.find(u"emptyView"_s) == nullptr);
        QCOMPARE(app.find(u"mandatoryTitle"_s)->property("text").toString(), u"需要更新后继续使用"_s);
        // The notes come from the service: shown as they are, never as markup.
        QVERIFY2(app.find(u"mandatoryText"_s)->property("text").toString().endsWith(u"<b>不是粗体</b>"_s),
            qPrintable(app.find(u"mandatoryText"_s)->property("text").toString()));
        QCOMPARE(app.find(u"mandatoryText"_s)->property("textFormat").toInt(), int(Qt::PlainText));
        app.shoot(u"mandatory-update"_s);

        app.click(app.find(u"openDownloadButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(
            app.opened(), QList<QUrl>({QUrl(u"https://downloads.example.test/quillkey-2.1.0.exe"_s)}), 5000);

        service.setReply(test::ScriptedHttpServer::Reply::http(
            200, "{\"has_update\":true,\"force_update\":false,\"latest_version\":\"2.1.0\"}"));
        app.click(app.find(u"recheckButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"emptyView"_s) != nullptr, 10000);
        QVERIFY(app.find(u"recheckButton"_s) == nullptr);
    }

    void unreadableDataShowsRetry()
    {
        AppWindow app(QSize(1280, 800), u"{ not JSON"_s);
        QVERIFY(app.window());
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        app.context().gate()->start();
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"retryButton"_s) != nullptr, 5000);
        app.secureStore().setValue(SecureDocumentStorage::kStorageKey, u"{}"_s);
        app.click(app.find(u"retryButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"emptyView"_s) != nullptr, 5000);
    }

    // Another process holding the vault reads as that, beneath the fixed text.
    void heldVaultShowsTheCause()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(u"vault.lock"_s);
        VaultLock other(path);
        QVERIFY(other.tryLock());
        AppWindow app(QSize(1280, 800), {}, std::make_unique<VaultLock>(path));
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));
        app.context().gate()->start();
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"retryButton"_s) != nullptr, 5000);
        QCOMPARE(app.find(u"loadErrorCause"_s)->property("text").toString(), StartupGate::kVaultInUse);
        app.shoot(u"startup-vault-in-use"_s);
        other.unlock();
        app.click(app.find(u"retryButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"emptyView"_s) != nullptr, 5000);
        QVERIFY(app.find(u"loadErrorCause"_s) == nullptr);
    }
};

QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"
