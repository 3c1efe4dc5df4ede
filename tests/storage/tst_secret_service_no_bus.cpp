#include "platform/linux/secret_service_store.h"
#include "platform/secure_store.h"
#include "support/await_task.h"

#include <QTest>

using namespace quillkey;
using quillkey::test::awaitTask;

// A session without a reachable D-Bus: the keyring cannot be asked, which is an error for reads and
// writes alike, never "no document" (the caller would start over and write over the vault).
class TestSecretServiceNoBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything in this process joins the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillkey-test-bus");
    }

    void readAndWriteFailWithoutABus()
    {
        SecretServiceStore store(QStringLiteral("quillkey-test-no-bus"));
        const QString expected = QStringLiteral("无法连接系统密钥环：没有可用的 D-Bus 会话。");
        QString readMessage;
        try {
            const auto value = awaitTask(store.read(QStringLiteral("document")), 20000);
            readMessage = value ? QStringLiteral("read: ") + *value : QStringLiteral("read as none");
        } catch (const SecureStoreError& e) {
            readMessage = QString::fromUtf8(e.what());
        }
        QCOMPARE(readMessage, expected);

        QString writeMessage;
        try {
            awaitTask(store.write(QStringLiteral("document"), QStringLiteral("{}")), 20000);
            writeMessage = QStringLiteral("written");
        } catch (const SecureStoreError& e) {
            writeMessage = QString::fromUtf8(e.what());
        }
        QCOMPARE(writeMessage, expected);
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceNoBus)
#include "tst_secret_service_no_bus.moc"
