/*
 * Runs the separate quillkey-cli program's "sync" command against a local cloud service, using the
 * real keychain entry. initTestCase points XDG_DATA_HOME at a temporary folder, starts the service
 * and signs up one user. Each outcome row puts one "remote" account on the service and writes a
 * vault with two accounts into the keychain, queued only when the row is signed in. It then runs
 * the CLI and checks its stdout, stderr and exit code, and the number of accounts on the service.
 * On success it also checks the stored vault.
 */
#include "cli/cli_runner.h"
#include "cloud_user.h"
#include "local_cloud.h"
#include "platform/linux/keychain_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_document.h"
#include "support/await_task.h"
#include "sync_device.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;

namespace {

CliResult runCli(const QStringList& arguments)
{
    // The program path comes from the QUILLKEY_CLI_BINARY build definition.
    return runProgram(QStringLiteral(QUILLKEY_CLI_BINARY), arguments);
}

} // namespace

// quillkey-cli sync on the app's own keychain entry, so only inside the throwaway keyring of
// ./scripts/test (QUILLKEY_EXPECT_SECRET_SERVICE), never against a developer's real vault.
class TestCliSync : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dataHome;
    LocalCloud m_cloud;
    std::unique_ptr<CloudUser> m_user;

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("QUILLKEY_EXPECT_SECRET_SERVICE")) {
            QSKIP("needs the throwaway keyring of ./scripts/test; it would otherwise touch the real vault");
        }
        QVERIFY(m_dataHome.isValid());
        // This is set before any CLI run, so the spawned program inherits it.
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        m_user = std::make_unique<CloudUser>(m_cloud, QStringLiteral("cli-sync@example.com"));
        awaitTask(m_user->signUp(), 60000);
    }

    void outcome_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("onService");

        // Both queued accounts are sent (sent=2), and the list brings back those two plus "remote"
        // (received=3).
        QTest::newRow("in step") << true << true << 0 << "outcome=ok sent=2 deleted=0 skipped=0 received=3 queued=0\n"
                                 << QString() << 3;
        // Nothing is sent, so both changes stay queued (queued=2) and the service keeps only
        // "remote".
        QTest::newRow("service unreachable")
            << true << false << 1 << "outcome=network sent=0 deleted=0 skipped=0 received=0 queued=2\n"
            << QString() << 1;
        // Without a sign-in, enqueueUnsynced is skipped, so nothing is queued. The command fails
        // with the message on stderr.
        QTest::newRow("signed out") << false << true << 1
                                    << "outcome=signed-out sent=0 deleted=0 skipped=0 received=0 queued=0\n"
                                    << QStringLiteral("未登录云端账号。\n") << 1;
    }

    void outcome()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, reachable);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, onService);

        // The service holds one account of another device; the vault two of its own.
        awaitTask(m_user->removeAll(), 60000);
        awaitTask(m_user->put(testAccount(QStringLiteral("remote"))));
        Json document {{VaultDocument::kVaults, Json::object()}, {VaultDocument::kActiveOwner, ""}};
        VaultDocument::writeAccounts(
            document, {testAccount(QStringLiteral("one")), testAccount(QStringLiteral("two"))});
        if (signedIn) {
            VaultDocument::signIn(document, m_user->token(), m_user->email());
            VaultDocument::enqueueUnsynced(document, m_user->email());
        }
        KeychainSecureStore keychain;
        awaitTask(keychain.write(SecureDocumentStorage::kStorageKey, SecureDocumentStorage::encode(document)), 20000);

        QString url = m_cloud.baseUrl();
        if (!reachable) {
            // The server is destroyed when this block ends, so the CLI is given a port on which
            // nothing listens any more.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:") + QString::number(closed.serverPort());
        }
        const CliResult result = runCli({QStringLiteral("sync"), QStringLiteral("--service"), url});
        QCOMPARE(result.errText(), err);
        QCOMPARE(result.outText(), out);
        QCOMPARE(result.exitCode, exitCode);
        // This runs for every row, including the failing ones.
        QCOMPARE(awaitTask(m_user->list()).size(), onService);
        if (exitCode == 0) {
            // The vault now holds the service's list and nothing is left queued.
            const auto text = awaitTask(keychain.read(SecureDocumentStorage::kStorageKey), 20000);
            QVERIFY(text.has_value());
            const Json stored = parseJson(*text);
            // On success, the vault must hold exactly the service's accounts.
            QCOMPARE(canonical(VaultDocument::accounts(stored)), canonical(awaitTask(m_user->list())));
            QVERIFY(VaultDocument::syncSnapshot(stored).pending.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestCliSync)
#include "tst_cli_sync.moc"
