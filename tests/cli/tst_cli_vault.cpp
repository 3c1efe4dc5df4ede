/*
 * Drives the add, list and delete commands of the command-line program against the app's keychain
 * entry and checks what they print and store. initTestCase points XDG_DATA_HOME at a temporary
 * folder. init rewrites the stored document to an empty vault before each slot, so no test depends
 * on another's leftovers. listJson reads the vault back through the program itself. One test holds
 * a VaultLock in this process to show that writing commands are refused while listing still works.
 */
#include "cli_runner.h"
#include "core/json.h"
#include "core/totp_generator.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/linux/vault_lock.h"
#include "storage/secure_document_storage.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using test::awaitTask;
using test::runProgram;

namespace {

// Path of the program under test, fixed at build time.
const QString kCli = QStringLiteral(QUILLKEY_CLI_PATH);
// Exact standard error of a writing command that cannot take the vault lock, compared byte for
// byte.
const QByteArray kBusy = QByteArrayLiteral("岚钥正在运行，或另一个命令正在修改账户。请先关闭岚钥，再重试。\n");

} // namespace

// The vault commands work on the app's own keychain entry, so they run only inside the throwaway
// keyring of ./scripts/test (QUILLKEY_EXPECT_SECRET_SERVICE), never against a developer's real one.
class TestCliVault : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void addChecksLikeManualEntry_data();
    void addChecksLikeManualEntry();
    void addListDelete();
    void writingCommandsRespectTheLock();
    void listSearchFindsWhatTheHomeScreenFinds_data();
    void listSearchFindsWhatTheHomeScreenFinds();

private:
    [[nodiscard]] Json listJson() const;

    QTemporaryDir m_dataHome;
};

void TestCliVault::initTestCase()
{
    if (!qEnvironmentVariableIsSet("QUILLKEY_EXPECT_SECRET_SERVICE")) {
        QSKIP("needs the throwaway keyring of ./scripts/test; it would otherwise touch the real vault");
    }
    QVERIFY(m_dataHome.isValid());
    // The lock and the legacy folder of the commands (and of this test) live here.
    qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
}

// The account list is stored as a JSON string holding [] beside an empty vault map and an empty
// owner. The entry is overwritten, not removed, so the commands find an existing document with no
// accounts.
void TestCliVault::init()
{
    // Every test starts from an empty device vault.
    KeychainSecureStore store;
    awaitTask(
        store.write(SecureDocumentStorage::kStorageKey,
            QStringLiteral("{\"account_vaults_v2\":{},\"active_vault_owner_v2\":\"\",\"accounts_list_v1\":\"[]\"}")),
        20000);
}

// Returns a null Json when the command fails, so a failed list shows up as a mismatch in the
// caller's comparison instead of a parse of whatever was printed.
Json TestCliVault::listJson() const
{
    const auto result = runProgram(kCli, {QStringLiteral("list"), QStringLiteral("--json")});
    if (result.exitCode != 0) {
        return nullptr;
    }
    return parseJson(result.out);
}

// Each row must be refused with exit code 1 and its message, print nothing on standard output and
// leave the vault empty.
void TestCliVault::addChecksLikeManualEntry_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no name") << QStringList {QStringLiteral("--secret"), QStringLiteral("JBSWY3DP")}
                             << QByteArray("请输入账户名。\n");
    // With both fields blank the name message is expected, so the name is checked before the
    // secret.
    QTest::newRow("name and secret of spaces")
        << QStringList {QStringLiteral("--name"), QStringLiteral("  "), QStringLiteral("--secret"), QStringLiteral(" ")}
        << QByteArray("请输入账户名。\n");
    QTest::newRow("secret of spaces") << QStringList {QStringLiteral("--name"), QStringLiteral("n"),
        QStringLiteral("--secret"), QStringLiteral("   ")}
                                      << QByteArray("请输入密钥。\n");
    // A hyphen is refused, while spaces and lower case are accepted, as addListDelete shows.
    QTest::newRow("not Base32") << QStringList {QStringLiteral("--name"), QStringLiteral("n"),
        QStringLiteral("--secret"), QStringLiteral("JBSW-Y3DP")}
                                << QByteArray("Base32 密钥只能包含 A-Z 和 2-7。\n");
}

void TestCliVault::addChecksLikeManualEntry()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const auto result = runProgram(kCli, QStringList {QStringLiteral("add")} + arguments);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, message);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(dumpJson(listJson()), QByteArray("[]"));
}

// The two adds run one after the other, and the list keeps that order, so entry 0 is the first
// add.
void TestCliVault::addListDelete()
{
    const auto added = runProgram(kCli,
        {QStringLiteral("add"), QStringLiteral("--issuer"), QStringLiteral(" "), QStringLiteral("--name"),
            QStringLiteral(" 张三@例子.cn "), QStringLiteral("--secret"), QStringLiteral("jbsw y3dp ehpk 3pxp")});
    QCOMPARE(added.exitCode, 0);
    const QString id = QString::fromUtf8(added.out).trimmed();
    const auto other = runProgram(kCli,
        {QStringLiteral("add"), QStringLiteral("--issuer"), QStringLiteral("GitHub"), QStringLiteral("--name"),
            QStringLiteral("bob"), QStringLiteral("--secret"), QStringLiteral("GEZDGNBVGY3TQOJQ")});
    QCOMPARE(other.exitCode, 0);

    const Json list = listJson();
    QCOMPARE(int(list.size()), 2);
    // The blank issuer becomes the fixed fallback label and the name loses its outer spaces. The
    // secret has its spaces removed and is upper-cased to JBSWY3DPEHPK3PXP. Algorithm, digits and
    // period take SHA1, 6 and 30.
    QCOMPARE(dumpJson(list[0]),
        QByteArray("{\"id\":\"") + id.toUtf8()
            + "\",\"name\":\"张三@例子.cn\",\"issuer\":\"自定义\",\"secret\":\"JBFHX9CSUMMI2IFV\",\"algorithm\":"
              "\"SHA1\","
              "\"digits\":6,\"period\":30}");
    QCOMPARE(QString::fromStdString(list[1]["issuer"].get<std::string>()), QStringLiteral("GitHub"));

    // One line per account: issuer, name, current code, seconds left.
    const TotpGenerator generator;
    // Codes are generated just before and after the run, so a 30 second step that ends during the
    // command still matches one of them.
    const QString before = generator.generate(QStringLiteral("JBFHX9CSUMMI2IFV"));
    const auto lines = runProgram(kCli, {QStringLiteral("list")});
    const QString after = generator.generate(QStringLiteral("JBFHX9CSUMMI2IFV"));
    QCOMPARE(lines.exitCode, 0);
    const QStringList rows = QString::fromUtf8(lines.out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    const QStringList fields = rows[0].split(u'\t');
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields[0], QStringLiteral("自定义"));
    QCOMPARE(fields[1], QStringLiteral("张三@例子.cn"));
    QVERIFY2(fields[2] == before || fields[2] == after, qPrintable(fields[2]));
    const int seconds = fields[3].toInt();
    // For a 30 second step the seconds-left field must fall between 1 and 30; 0 is not accepted.
    QVERIFY(seconds >= 1 && seconds <= 30);

    // An unknown id is refused with exit code 1 and a message naming it, before the real delete
    // runs.
    const auto missing = runProgram(kCli, {QStringLiteral("delete"), QStringLiteral("no-such-id")});
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(missing.err, QByteArray("找不到 ID 为 no-such-id 的账户。\n"));

    const auto deleted = runProgram(kCli, {QStringLiteral("delete"), id});
    QCOMPARE(deleted.exitCode, 0);
    const Json remaining = listJson();
    QCOMPARE(int(remaining.size()), 1);
    QCOMPARE(QString::fromStdString(remaining[0]["name"].get<std::string>()), QStringLiteral("bob"));
}

void TestCliVault::writingCommandsRespectTheLock()
{
    const auto added = runProgram(kCli,
        {QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("kept"), QStringLiteral("--secret"),
            QStringLiteral("JBSWY3DP")});
    QCOMPARE(added.exitCode, 0);
    const QString id = QString::fromUtf8(added.out).trimmed();
    const Json before = listJson();

    // The app holds the lock while it runs.
    VaultLock app;
    // The VaultLock taken here in the test process stands in for the running app. The commands run
    // as separate processes, so they meet it through the lock file under XDG_DATA_HOME.
    QVERIFY(app.tryLock());
    const auto add = runProgram(kCli,
        {QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("n"), QStringLiteral("--secret"),
            QStringLiteral("JBSWY3DP")});
    // Both the add and the delete fail with the busy message while the lock is held.
    QCOMPARE(add.exitCode, 1);
    QCOMPARE(add.err, kBusy);
    const auto remove = runProgram(kCli, {QStringLiteral("delete"), id});
    QCOMPARE(remove.exitCode, 1);
    QCOMPARE(remove.err, kBusy);
    // Reading needs no lock, and nothing was changed.
    QCOMPARE(dumpJson(listJson()), dumpJson(before));

    // Once the lock is released the same delete succeeds and the vault is empty again.
    app.unlock();
    QCOMPARE(runProgram(kCli, {QStringLiteral("delete"), id}).exitCode, 0);
    QCOMPARE(dumpJson(listJson()), QByteArray("[]"));
}

void TestCliVault::listSearchFindsWhatTheHomeScreenFinds_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("issuers");
    // Each row gives the expected issuers in the order the accounts were added.
    QTest::newRow("pinyin initials") << QStringLiteral("aly") << QStringList {QStringLiteral("阿里云")};
    QTest::newRow("full pinyin, upper case")
        << QStringLiteral("YinHang") << QStringList {QStringLiteral("中国银行"), QStringLiteral("招商银行")};
    QTest::newRow("characters") << QStringLiteral("中国") << QStringList {QStringLiteral("中国银行")};
    // Upper-case Latin text with spaces around it must match the lower-case e-mail names, so the
    // search is trimmed and ignores case.
    QTest::newRow("latin name, trimmed") << QStringLiteral(" EXAMPLE ")
                                         << QStringList {QStringLiteral("阿里云"), QStringLiteral("GitHub")};
    // The Latin letters of an issuer and the initials of its characters must match as one string.
    QTest::newRow("mixed text") << QStringLiteral("qqyx") << QStringList {QStringLiteral("QQ邮箱")};
    // A search that matches nothing gives an empty list, and the command still exits with 0.
    QTest::newRow("nothing") << QStringLiteral("xyz") << QStringList {};
}

void TestCliVault::listSearchFindsWhatTheHomeScreenFinds()
{
    QFETCH(QString, search);
    QFETCH(QStringList, issuers);
    // All five accounts share one secret, so only issuer and name tell them apart for the search.
    const QList<QStringList> accounts {{QStringLiteral("阿里云"), QStringLiteral("ops@example.com")},
        {QStringLiteral("中国银行"), QStringLiteral("张三")},
        {QStringLiteral("GitHub"), QStringLiteral("bob@example.com")},
        {QStringLiteral("QQ邮箱"), QStringLiteral("12345")}, {QStringLiteral("招商银行"), QStringLiteral("李四")}};
    for (const QStringList& account : accounts) {
        QCOMPARE(runProgram(kCli,
                     {QStringLiteral("add"), QStringLiteral("--issuer"), account.at(0), QStringLiteral("--name"),
                         account.at(1), QStringLiteral("--secret"), QStringLiteral("JBFHX9CSUMMI2IFV")})
                     .exitCode,
            0);
    }

    // Both forms of the list, in stored order.
    const auto json
        = runProgram(kCli, {QStringLiteral("list"), QStringLiteral("--json"), QStringLiteral("--search"), search});
    QCOMPARE(json.exitCode, 0);
    QStringList listed;
    for (const auto& entry : parseJson(json.out)) {
        listed.append(QString::fromStdString(entry["issuer"].get<std::string>()));
    }
    QCOMPARE(listed, issuers);
    // The plain form must show the same issuers in the same order, read from the first
    // tab-separated field of each line.
    const auto lines = runProgram(kCli, {QStringLiteral("list"), QStringLiteral("--search"), search});
    QCOMPARE(lines.exitCode, 0);
    QStringList shown;
    for (const QString& line : QString::fromUtf8(lines.out).split(u'\n', Qt::SkipEmptyParts)) {
        shown.append(line.section(u'\t', 0, 0));
    }
    QCOMPARE(shown, issuers);
}

QTEST_GUILESS_MAIN(TestCliVault)
#include "tst_cli_vault.moc"
