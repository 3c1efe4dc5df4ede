#include "app/app_context.h"
#include "app/app_root.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/fake_navigator.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Quillkey_KitPlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_HomePlugin)
Q_IMPORT_QML_PLUGIN(Quillkey_AppPlugin)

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

// The app's window over an in-memory vault at a fixed time.
class AppWindow
{
public:
    explicit AppWindow(QSize size, const QString& document = {})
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
        m_context = std::make_unique<AppContext>(std::move(platform), u"1.0.0"_s);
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
    AppContext& context() { return *m_context; }
    QQuickItem* find(const QString& name) const { return findItem(m_window->contentItem(), name); }

    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton)
    {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window, button, {}, centre.toPoint());
    }

    void shoot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("QUILLKEY_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        QDir().mkpath(dir);
        QTest::qWait(400); // transitions end
        const QString file = QStringLiteral("%1-%2x%3.png").arg(name).arg(m_window->width()).arg(m_window->height());
        m_window->grabWindow().save(QDir(dir).filePath(file));
    }

    // The context the singleton AppContext gives the next engine (registered once per process).
    static inline AppContext* s_current = nullptr;

private:
    test::FakeClock m_clock {kShotTimeMs};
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
    }

    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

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

        // A click on a card copies; its label turns to "已复制".
        app.click(app.find(u"codeCard"_s));
        QTRY_COMPARE_WITH_TIMEOUT(app.context().gate()->home()->codes()->data(
                                      app.context().gate()->home()->codes()->index(0), CodeListModel::CopiedRole),
            QVariant(true), 2000);

        // The add sheet, then manual entry with an error.
        app.click(app.find(u"addButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"manualEntryTile"_s) != nullptr, 5000);
        app.shoot(u"add-sheet"_s);
        app.click(app.find(u"manualEntryTile"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"saveButton"_s) != nullptr, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"manualEntryTile"_s) == nullptr, 5000);
        QTest::qWait(400); // the page slides in
        app.click(app.find(u"saveButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"errorBanner"_s) != nullptr, 5000);
        app.shoot(u"manual-entry-error"_s);
        QTest::keyClick(app.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"saveButton"_s) == nullptr, 5000);

        // More actions: the action sheet, then the delete confirmation.
        QTest::qWait(400);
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

        // "设置" opens its page; back returns home.
        app.click(app.find(u"settingsItem"_s));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"footer"_s) != nullptr, 5000);
        QCOMPARE(app.find(u"footer"_s)->property("text").toString(), u"岚钥 1.0.0"_s);
        QTest::keyClick(app.window(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(u"footer"_s) == nullptr, 5000);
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
};

QTEST_MAIN(TestAppWindow)
#include "tst_app_window.moc"
