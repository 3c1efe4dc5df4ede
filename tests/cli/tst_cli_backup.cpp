/*
 * Runs the quillkey CLI as a child process against the app's keychain-backed vault and checks what
 * it prints, its exit status and the files it writes. initTestCase must run first: it skips the
 * whole case outside the throwaway keyring and points XDG_DATA_HOME at a temporary directory,
 * which every child process then inherits. Before each test init empties the vault. backedUp then
 * fills it with two accounts and writes a backup, which is read back either directly through
 * BackupCrypto or through the CLI's import and parse commands. The password always reaches the CLI
 * on standard input.
 */
#include "backup/backup_crypto.h"
#include "cli_runner.h"
#include "core/json.h"
#include "platform/linux/keychain_secure_store.h"
#include "storage/secure_document_storage.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using test::awaitTask;
using test::runProgram;

namespace {

const QString kCli = QStringLiteral(QUILLKEY_CLI_PATH);
const QByteArray kPassword = QByteArrayLiteral("墨竹 cli-backup");

// Overwrites the whole stored document under the app's storage key with one holding no vaults and
// an empty account list, so accounts left by an earlier test are gone.
void emptyVault()
{
    KeychainSecureStore store;
    awaitTask(
        store.write(SecureDocumentStorage::kStorageKey,
            QStringLiteral("{\"account_vaults_v2\":{},\"active_vault_owner_v2\":\"\",\"accounts_list_v1\":\"[]\"}")),
        20000);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// quillkey-cli backup OUT and import of what it wrote, on the app's own keychain entry: only inside
// the throwaway keyring of ./scripts/test (QUILLKEY_EXPECT_SECRET_SERVICE). The password comes from
// standard input, here a pipe.
class TestCliBackup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dataHome;
    QTemporaryDir m_out;

    [[nodiscard]] QString out(const QString& name) const { return QDir(m_out.path()).filePath(name); }

    [[nodiscard]] int accountCount() const
    {
        const auto listed = runProgram(kCli, {QStringLiteral("list"), QStringLiteral("--json")});
        // A failed list gives -1, which no expected count equals, so a broken list command fails
        // the comparison instead of reading as an empty vault.
        return listed.exitCode == 0 ? int(parseJson(listed.out).size()) : -1;
    }

    // Two accounts in the vault, written to a backup with kPassword.
    QString backedUp(const QString& name)
    {
        // Each secret is also used, lowercased, as the account name, so the two GitHub accounts
        // differ. Failures here only warn; the callers notice them later through counts or the
        // file's contents.
        for (const char* secret : {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQ"}) {
            const auto added = runProgram(kCli,
                {QStringLiteral("add"), QStringLiteral("--issuer"), QStringLiteral("GitHub"), QStringLiteral("--name"),
                    QString::fromLatin1(secret).toLower(), QStringLiteral("--secret"), QString::fromLatin1(secret)});
            if (added.exitCode != 0) {
                qWarning("add failed: %s", added.err.constData());
            }
        }
        const QString path = out(name);
        // The password is sent as one line ending in a newline, the same way a user would type it.
        const auto result = runProgram(kCli, {QStringLiteral("backup"), path}, kPassword + '\n');
        if (result.exitCode != 0) {
            qWarning("backup failed: %s", result.err.constData());
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("QUILLKEY_EXPECT_SECRET_SERVICE")) {
            QSKIP("needs the throwaway keyring of ./scripts/test; it would otherwise touch the real vault");
        }
        QVERIFY(m_dataHome.isValid() && m_out.isValid());
        // Set before any runProgram call; children started earlier would still see the real data
        // home.
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
    }

    void init() { emptyVault(); }

    // What backup writes, import reads back with the same password; a second import skips all.
    void backupThenImport()
    {
        const QString path = out(QStringLiteral("vault.qkbackup"));
        const auto written = runProgram(kCli, {QStringLiteral("backup"), path}, kPassword + '\n');
        // init has just emptied the vault, so this first backup must refuse, exit with status 1
        // and leave no file behind.
        QCOMPARE(written.exitCode, 1);
        QCOMPARE(written.errText(), QStringLiteral("保险库中还没有账户。\n"));
        QVERIFY(!QFile::exists(path));

        QCOMPARE(backedUp(QStringLiteral("vault.qkbackup")), path);
        const QByteArray file = readAll(path);
        QVERIFY(BackupCrypto::looksLikeBackup(file));
        const Json inside = parseJson(BackupCrypto::open(file, QString::fromUtf8(kPassword)));
        QCOMPARE(QString::fromStdString(inside["format"].get<std::string>()), QStringLiteral("quillkey.accounts"));
        QCOMPARE(int(inside["accounts"].size()), 2);

        emptyVault();
        QCOMPARE(accountCount(), 0);
        const auto imported = runProgram(kCli, {QStringLiteral("import"), path}, kPassword + '\n');
        QCOMPARE(imported.exitCode, 0);
        QCOMPARE(imported.outText(), QStringLiteral("已从 岚钥加密备份 导入 2 个账户，跳过 0 个重复账户。\n"));
        QCOMPARE(imported.err, QByteArray());
        QCOMPARE(accountCount(), 2);
        // A trailing carriage return on the password line must still open the file. Both accounts
        // are already in the vault, so both count as duplicates.
        const auto again = runProgram(kCli, {QStringLiteral("import"), path}, kPassword + "\r\n");
        QCOMPARE(again.outText(), QStringLiteral("已从 岚钥加密备份 导入 0 个账户，跳过 2 个重复账户。\n"));

        // parse reads it the same way, for scripts.
        const auto parsed = runProgram(kCli, {QStringLiteral("parse"), path}, kPassword + '\n');
        QCOMPARE(parsed.exitCode, 0);
        QCOMPARE(QString::fromStdString(parseJson(parsed.out)["sourceLabel"].get<std::string>()),
            QStringLiteral("岚钥加密备份"));
    }

    // Each failure ends in its message, exit status 1, and nothing imported.
    void failures_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("input");
        // cut is the number of bytes trimmed from the end of the written backup before the command
        // runs; 0 leaves the file whole.
        QTest::addColumn<int>("cut");
        QTest::addColumn<QString>("message");
        QTest::newRow("import: wrong password") << QStringLiteral("import") << QByteArray("not the password\n") << 0
                                                << QStringLiteral("备份密码不正确。\n");
        // Empty input gives the CLI no password line at all.
        QTest::newRow("import: no password")
            << QStringLiteral("import") << QByteArray() << 0 << QStringLiteral("没有读到备份密码。\n");
        QTest::newRow("import: truncated file") << QStringLiteral("import") << kPassword + '\n'
                                                << 100 << QStringLiteral("备份文件不完整，可能在复制时被截断。\n");
        QTest::newRow("backup: short password") << QStringLiteral("backup") << QByteArray("1234567\n") << 0
                                                << QStringLiteral("备份密码至少需要 8 个字符。\n");
    }

    void failures()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, input);
        QFETCH(int, cut);
        QFETCH(QString, message);

        // Every row starts from a real two-account backup. The vault is then emptied, so any
        // account an import managed to add would show up in accountCount.
        const QString path = backedUp(QStringLiteral("f.qkbackup"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() - cut));
        file.close();
        emptyVault();
        // The backup row writes to a fresh path, so its absence afterwards proves nothing was
        // written.
        const QString target = command == u"backup" ? out(QStringLiteral("new.qkbackup")) : path;
        if (command == u"backup") {
            // Adds one account so that backup gets past the empty-vault check and fails on the
            // short password instead.
            QCOMPARE(runProgram(kCli,
                         {QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("n"),
                             QStringLiteral("--secret"), QStringLiteral("JBSWY3DP")})
                         .exitCode,
                0);
        }
        const auto result = runProgram(kCli, {command, target}, input);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.errText(), message);
        QCOMPARE(result.out, QByteArray());
        // Only the account added for the backup row should remain. Import rows must leave the
        // vault empty.
        QCOMPARE(accountCount(), command == u"backup" ? 1 : 0);
        if (command == u"backup") {
            QVERIFY(!QFile::exists(target));
        }
    }
};

QTEST_GUILESS_MAIN(TestCliBackup)
#include "tst_cli_backup.moc"
