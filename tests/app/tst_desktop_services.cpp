#include "app/desktop_services.h"
#include "core/errors.h"
#include "support/await_task.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTest>

using namespace quillkey;
using namespace Qt::Literals::StringLiterals;

// Receives what the desktop would hand to the browser.
class BrowserStandIn : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// The app's own clipboard and URL launcher on the platform's real services (offscreen here, Xvfb in
// the x11 run), not on the fakes the flow tests use.
class TestDesktopServices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clipboardHoldsTheCopiedCode()
    {
        GuiClipboard clipboard;
        clipboard.setText(u"492039"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), u"492039"_s);
    }

    // QDesktopServices is the real path; the handler stands where the system's browser would be.
    void launcherOpensOnlyHttpsAddresses()
    {
        BrowserStandIn browser;
        QDesktopServices::setUrlHandler(u"https"_s, &browser, "open");
        QDesktopServices::setUrlHandler(u"http"_s, &browser, "open");
        DesktopUrlLauncher launcher;
        test::awaitTask(launcher.open(QUrl(u"https://downloads.example.test/quillkey.exe"_s)), 5000);
        QCOMPARE(browser.opened, QList<QUrl>({QUrl(u"https://downloads.example.test/quillkey.exe"_s)}));

        QString refused;
        try {
            test::awaitTask(launcher.open(QUrl(u"http://downloads.example.test/quillkey.exe"_s)), 5000);
        } catch (const std::exception& error) {
            refused = errorText(error);
        }
        QCOMPARE(refused, u"无法打开该地址。"_s);
        QCOMPARE(browser.opened.size(), 1);
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QDesktopServices::unsetUrlHandler(u"http"_s);
    }
};

QTEST_MAIN(TestDesktopServices)
#include "tst_desktop_services.moc"
