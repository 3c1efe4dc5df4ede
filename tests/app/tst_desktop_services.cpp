#include "app/desktop_services.h"
#include "core/errors.h"
#include "support/await_task.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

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

    // Clipboard managers read the hint from the clipboard itself, beside the text.
    void clipboardAsksManagersToKeepNoCopy()
    {
        GuiClipboard clipboard;
        clipboard.setText(u"815264"_s);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        QVERIFY(data);
        QVERIFY(data->formats().contains(u"x-kde-passwordManagerHint"_s));
        QCOMPARE(data->data(u"x-kde-passwordManagerHint"_s), QByteArray("secret"));
        QCOMPARE(data->text(), u"815264"_s);

        // A later copy carries the hint again, not the earlier code.
        clipboard.setText(u"027341"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Clipboard), u"027341"_s);
        QCOMPARE(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)->data(u"x-kde-passwordManagerHint"_s),
            QByteArray("secret"));

        // On X11 another program reads the selection, as a clipboard manager would; we keep serving
        // it from the event loop meanwhile. (Offscreen, the clipboard lives in this process only.)
        if (QGuiApplication::platformName() != u"xcb") {
            return;
        }
        QProcess reader;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUILLKEY_READ_CLIPBOARD"_s, u"1"_s);
        reader.setProcessEnvironment(environment);
        reader.setProgram(QCoreApplication::applicationFilePath());
        reader.setArguments({u"-platform"_s, u"xcb"_s});
        QSignalSpy finished(&reader, &QProcess::finished);
        reader.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), u"hint=secret text=027341\n"_s);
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

    // The backup folder opens in the file manager; a local file or a missing folder does not.
    void launcherOpensLocalFoldersOnly()
    {
        BrowserStandIn fileManager;
        QDesktopServices::setUrlHandler(u"file"_s, &fileManager, "open");
        QTemporaryDir dir;
        QFile file(QDir(dir.path()).filePath(u"notes.txt"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        DesktopUrlLauncher launcher;
        test::awaitTask(launcher.open(QUrl::fromLocalFile(dir.path())), 5000);
        QCOMPARE(fileManager.opened, QList<QUrl>({QUrl::fromLocalFile(dir.path())}));

        for (const QString& path : {file.fileName(), QDir(dir.path()).filePath(u"missing"_s)}) {
            QString refused;
            try {
                test::awaitTask(launcher.open(QUrl::fromLocalFile(path)), 5000);
            } catch (const std::exception& error) {
                refused = errorText(error);
            }
            QCOMPARE(refused, u"无法打开该地址。"_s);
        }
        QCOMPARE(fileManager.opened.size(), 1);
        QDesktopServices::unsetUrlHandler(u"file"_s);
    }
};

// With QUILLKEY_READ_CLIPBOARD set, the program only prints what the clipboard holds (the reader
// of clipboardAsksManagersToKeepNoCopy); otherwise it runs the tests.
int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("QUILLKEY_READ_CLIPBOARD")) {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        const QByteArray line = data
            ? "hint=" + data->data(u"x-kde-passwordManagerHint"_s) + " text=" + data->text().toUtf8() + '\n'
            : QByteArray("no clipboard\n");
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        return 0;
    }
    TestDesktopServices test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktop_services.moc"
