/*
 * Runs the command-line program at kCli as a child process and checks its exit codes, standard
 * output and standard error. The parse and read-qr cases come from a shared fixtures folder, and
 * each input file is paired with the result it should give. Images made by qr are read back by the
 * program's own read-qr and, when it is installed, by zbarimg. The vault tests seed the keychain
 * store with a starting document and point XDG_DATA_HOME at a temporary folder. They then run
 * import, export, list and parse in sequence, so each command sees what the earlier ones left.
 * m_dir holds every image and export the tests write.
 */
#include "cli/cli_runner.h"
#include "core/json.h"
#include "expected_json.h"
#include "platform/linux/keychain_secure_store.h"
#include "platform/linux/vault_lock.h"
#include "qr_fixture_texts.h"
#include "storage/secure_document_storage.h"
#include "support/await_task.h"
#include "support/fixtures.h"
#include "transfer/qr_code.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using test::runProgram;

namespace {

// Path of the program under test, fixed at build time through QUILLKEY_CLI_PATH. Every runProgram
// call in this file starts this binary.
const QString kCli = QStringLiteral(QUILLKEY_CLI_PATH);

// Returns the whole file, or an empty array when it cannot be opened. A missing expected file
// therefore compares as empty instead of failing here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; a short write counts as failure.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Decodes the image with the external zbarimg as a second, independent reader. Returns an empty
// string when zbarimg is not on PATH, and callers treat that as absent. A nonzero exit yields a
// marker text that no encoded payload here equals, so the comparison then fails.
QString zbar(const QString& path)
{
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        return {};
    }
    // --raw prints only the payload, -q drops status lines and -Sbinary keeps the bytes as they
    // are, so stdout can be compared with the encoded text directly.
    const auto result
        = runProgram(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), path});
    return result.exitCode == 0 ? QString::fromUtf8(result.out) : QStringLiteral("<zbarimg failed>");
}

} // namespace

// Each _data slot feeds rows to the slot of the same name. m_dir is shared by every row and slot,
// so file names are made distinct by row tag or by slot.
class TestCliTransfer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseFixtures_data();
    void parseFixtures();
    void readQrFixtures_data();
    void readQrFixtures();
    void qrReadsBack_data();
    void qrReadsBack();
    void qrInAScreenshot();
    void usage();
    void importAndExport();
    void exportThatDoesNotReadBack();

private:
    QTemporaryDir m_dir;
};

void TestCliTransfer::parseFixtures_data()
{
    QTest::addColumn<QString>("path");
    // sharedParseCases is empty when the fixtures folder is absent. The whole test is then skipped
    // instead of passing with no rows.
    const QStringList cases = test::sharedParseCases();
    if (cases.isEmpty()) {
        QSKIP("the shared fixtures folder is not there");
    }
    const QDir root(test::sharedFixturesDir());
    for (const QString& path : cases) {
        // Rows are named by their path relative to the fixtures root, so a failure names the
        // fixture file.
        QTest::newRow(qPrintable(root.relativeFilePath(path))) << path;
    }
}

void TestCliTransfer::parseFixtures()
{
    QFETCH(QString, path);
    // The expected JSON lies beside the fixture. An expected object with an error key means the
    // parse must fail.
    const Json expected = parseJson(readAll(test::expectedFileFor(path)));
    const auto result = runProgram(kCli, {QStringLiteral("parse"), path});

    // A failed parse must exit with 1, print nothing on stdout, and put exactly one message line
    // on stderr, ending in a newline.
    if (expected.contains("error")) {
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QByteArray());
        QVERIFY(result.err.endsWith('\n'));
        const QString message = QString::fromUtf8(result.err).chopped(1);
        // The <parser-error> placeholder accepts any non-empty message except the fixed ones, so
        // the parser's wording is not pinned. Any other error value must match exactly.
        if (expected.at("error") == "<parser-error>") {
            QVERIFY2(!message.isEmpty() && !test::fixedMessages().contains(message), qPrintable(message));
        } else {
            QCOMPARE(message, fromStd(expected.at("error").get<std::string>()));
        }
        return;
    }
    QCOMPARE(result.exitCode, 0);
    QString why;
    // matches fills why with the first difference, which becomes the failure text.
    QVERIFY2(test::matches(parseJson(result.out), expected, why), qPrintable(why));
}

void TestCliTransfer::readQrFixtures_data()
{
    QTest::addColumn<QString>("path");
    const QString root = test::sharedFixturesDir();
    if (root.isEmpty()) {
        QSKIP("the shared fixtures folder is not there");
    }
    // Only files in the qr subfolder are inputs. stretch.txt lists image names to leave out, one
    // per line.
    const QDir dir(QDir(root).filePath(QStringLiteral("qr")));
    const QStringList stretch = QString::fromUtf8(readAll(dir.filePath(QStringLiteral("stretch.txt")))).split(u'\n');
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        // Stretch images are covered by the library's fixture test; here the command's output counts.
        if (!name.endsWith(QStringLiteral(".expected.txt")) && name != u"stretch.txt" && !stretch.contains(name)) {
            QTest::newRow(qPrintable(name)) << dir.filePath(name);
        }
    }
}

void TestCliTransfer::readQrFixtures()
{
    QFETCH(QString, path);
    // The expected file replaces the last extension, so a.png pairs with a.expected.txt. If that
    // file is absent, readAll gives empty bytes and the command must print nothing.
    const QByteArray expected = readAll(path.left(path.lastIndexOf(u'.')) + QStringLiteral(".expected.txt"));
    const auto result = runProgram(kCli, {QStringLiteral("read-qr"), path});
    // A code shown light on dark is read by the reader's second pass.
    if (const QString inverted = test::invertedFixtureText(QFileInfo(path).fileName()); !inverted.isEmpty()) {
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(QString::fromUtf8(result.out), inverted);
        return;
    }
    // For these two fixed failure texts the command must exit with 1 and print the text plus a
    // newline on stderr instead of stdout.
    if (expected == "没有在所选图片中识别到二维码。" || expected == "所选文件不是受支持的图片格式。") {
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.err, expected + '\n');
        return;
    }
    // Any other expected text is the decoded payload, compared byte for byte with stdout.
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, expected);
}

void TestCliTransfer::qrReadsBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ratio");
    // The two otpauth rows use the same payload at the default size and at ratio 2. An empty ratio
    // leaves the --ratio option off.
    const QString otpauth = QStringLiteral(
        "otpauth://totp/"
        "My%20Bank:alice%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=My+Bank&algorithm=SHA1&digits=6&period=30");
    QTest::newRow("otpauth") << otpauth << QString();
    QTest::newRow("otpauth at 2x") << otpauth << QStringLiteral("2");
    // The shortest link and a long migration link (1100 filler characters plus the two URL-safe
    // Base64 symbols) cover a very small and a large code.
    QTest::newRow("smallest code") << QStringLiteral("otpauth://totp/a") << QString();
    QTest::newRow("full migration code") << QStringLiteral("otpauth-migration://offline?data=") + QString(1100, u'A')
            + QStringLiteral("-_") << QString();
}

void TestCliTransfer::qrReadsBack()
{
    QFETCH(QString, text);
    QFETCH(QString, ratio);
    // The image is named after the row tag, so rows do not overwrite each other in the shared
    // m_dir.
    const QString path = m_dir.filePath(QStringLiteral("%1.png").arg(QString::fromUtf8(QTest::currentDataTag())));
    QStringList arguments {QStringLiteral("qr"), text, path};
    if (!ratio.isEmpty()) {
        arguments << QStringLiteral("--ratio") << ratio;
    }
    const auto written = runProgram(kCli, arguments);
    QCOMPARE(written.exitCode, 0);
    // The default image is 280 by 280 pixels and --ratio scales both sides. With ratio 2 the
    // expected size is 560 by 560.
    QCOMPARE(QImage(path).size(), QSize(280, 280) * (ratio.isEmpty() ? 1 : ratio.toInt()));

    const auto read = runProgram(kCli, {QStringLiteral("read-qr"), path});
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(QString::fromUtf8(read.out), text);
    // zbarimg shows the code is readable outside this program. A missing zbarimg skips the row
    // only after the program's own read-back has passed.
    const QString byZbar = zbar(path);
    if (byZbar.isEmpty()) {
        QSKIP("zbarimg is not installed");
    }
    QCOMPARE(byZbar, text);
}

void TestCliTransfer::qrInAScreenshot()
{
    // A small code inside a large, busy picture: a dark 1920x1080 screen with a light panel, dark
    // text bars and the code in a white box.
    const QString text = QStringLiteral("otpauth://totp/GitHub:alice?secret=JBFHX9CSUMMI2IFV&issuer=GitHub");
    const QString code = m_dir.filePath(QStringLiteral("code.png"));
    QCOMPARE(runProgram(kCli, {QStringLiteral("qr"), text, code}).exitCode, 0);

    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(QColor(0x2B, 0x2D, 0x30));
    QPainter painter(&screen);
    painter.fillRect(QRect(1200, 90, 560, 700), QColor(0xF3, 0xF4, 0xF4));
    // Eight bars at y = 120, 144, … 288 stand in for lines of text above the code.
    for (int y = 120; y < 300; y += 24) {
        painter.fillRect(QRect(1240, y, 420, 8), QColor(0x17, 0x19, 0x18));
    }
    painter.fillRect(QRect(1324, 364, 312, 312), Qt::white); // the white box around the code
    // The 280-pixel code at (1340, 380) leaves a 16-pixel white margin inside the 312-pixel box on
    // every side: 1324 + 16 = 1340 and 16 + 280 + 16 = 312.
    painter.drawImage(QPoint(1340, 380), QImage(code));
    painter.end();
    const QString path = m_dir.filePath(QStringLiteral("screenshot.png"));
    QVERIFY(screen.save(path));

    const auto read = runProgram(kCli, {QStringLiteral("read-qr"), path});
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(QString::fromUtf8(read.out), text);
    // Unlike qrReadsBack, a missing zbarimg does not skip here; the comparison runs only when
    // zbarimg produced output.
    const QString byZbar = zbar(path);
    if (!byZbar.isEmpty()) {
        QCOMPARE(byZbar, text);
    }
}

void TestCliTransfer::usage()
{
    // Reading a file that does not exist is a runtime failure: exit 1, with a message that starts
    // with the fixed prefix. An export format the command does not take, and qr without an output
    // path, are usage errors with exit 2.
    const auto missing = runProgram(kCli, {QStringLiteral("read-qr"), m_dir.filePath(QStringLiteral("nothing.png"))});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.startsWith("无法读取文件 "));
    QCOMPARE(runProgram(kCli, {QStringLiteral("export"), QStringLiteral("csv"), QStringLiteral("x")}).exitCode, 2);
    QCOMPARE(runProgram(kCli, {QStringLiteral("qr"), QStringLiteral("x")}).exitCode, 2);
}

// The vault commands work on the app's own keychain entry, so they run only inside the throwaway
// keyring of ./scripts/test, never against a developer's real one.
void TestCliTransfer::importAndExport()
{
    if (!qEnvironmentVariableIsSet("QUILLKEY_EXPECT_SECRET_SERVICE")) {
        QSKIP("needs the throwaway keyring of ./scripts/test; it would otherwise touch the real vault");
    }
    QTemporaryDir dataHome;
    // The data home points at a fresh folder before any command runs, so the commands start from
    // no leftover app data.
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    KeychainSecureStore store;
    // Seeds the keychain entry with an empty vault document before the first command. awaitTask
    // blocks until the asynchronous write completes, with 20000 as its wait limit.
    test::awaitTask(
        store.write(SecureDocumentStorage::kStorageKey,
            QStringLiteral("{\"account_vaults_v2\":{},\"active_vault_owner_v2\":\"\",\"accounts_list_v1\":\"[]\"}")),
        20000);

    const QString out = m_dir.filePath(QStringLiteral("export.json"));
    // Exporting an empty vault must fail with exit 1 and must not create the output file.
    const auto empty = runProgram(kCli, {QStringLiteral("export"), QStringLiteral("aegis"), out});
    QCOMPARE(empty.exitCode, 1);
    QCOMPARE(empty.err, QByteArray("保险库中还没有账户。\n"));
    QVERIFY(!QFile::exists(out));

    const QString codes = m_dir.filePath(QStringLiteral("codes.txt"));
    // Two links with CRLF endings, the second with 8 digits. The import must handle both the line
    // endings and the non-default parameter.
    QVERIFY(writeAll(
        codes, "otpauth://totp/A:one?secret=JBFHX9CSUMMI2IFV\r\notpauth://totp/B:two?secret=MZXW6YTB&digits=8\r\n"));
    auto imported = runProgram(kCli, {QStringLiteral("import"), codes});
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(imported.out, QByteArray("已从 otpauth 文本 导入 2 个账户，跳过 0 个重复账户。\n"));
    // The same import run again adds nothing: both accounts count as duplicates, so the vault
    // still holds two.
    imported = runProgram(kCli, {QStringLiteral("import"), codes});
    QCOMPARE(imported.out, QByteArray("已从 otpauth 文本 导入 0 个账户，跳过 2 个重复账户。\n"));

    // Every export reads back as the same accounts.
    const Json listed = parseJson(runProgram(kCli, {QStringLiteral("list"), QStringLiteral("--json")}).out);
    for (const char* format : {"aegis", "quillkey", "otpauth"}) {
        const QString file = m_dir.filePath(QStringLiteral("export-%1").arg(QLatin1String(format)));
        const auto exported = runProgram(kCli, {QStringLiteral("export"), QLatin1String(format), file});
        QCOMPARE(exported.exitCode, 0);
        // The success message names only the file name, not the full path.
        QCOMPARE(exported.out, QByteArray("已成功保存 export-") + format + "。\n");
        // Each export is read back through parse, and its accounts list is compared with list
        // --json in the same order.
        Json accounts = parseJson(runProgram(kCli, {QStringLiteral("parse"), file}).out).at("accounts");
        if (QByteArray(format) == "otpauth") {
            for (size_t i = 0; i < accounts.size(); ++i) {
                accounts[i]["id"] = listed[i]["id"]; // otpauth URIs carry no id
            }
        }
        // Comparing the dumpJson strings compares every field of every account at once.
        QCOMPARE(dumpJson(accounts), dumpJson(listed));
    }

    // Importing takes the vault lock; exporting only reads.
    VaultLock app;
    // The test itself holds the vault lock while the next commands run, as the app would.
    QVERIFY(app.tryLock());
    const auto busy = runProgram(kCli, {QStringLiteral("import"), codes});
    QCOMPARE(busy.exitCode, 1);
    QCOMPARE(busy.err, QByteArray("岚钥正在运行，或另一个命令正在修改账户。请先关闭岚钥，再重试。\n"));
    // Export needs no lock, so it still exits 0 and writes out while the lock is held.
    QCOMPARE(runProgram(kCli, {QStringLiteral("export"), QStringLiteral("otpauth"), out}).exitCode, 0);
}

// An account that an otpauth file cannot carry (a colon in a name without issuer comes back as
// issuer and name) ends the export with the reason, and nothing is written.
void TestCliTransfer::exportThatDoesNotReadBack()
{
    if (!qEnvironmentVariableIsSet("QUILLKEY_EXPECT_SECRET_SERVICE")) {
        QSKIP("needs the throwaway keyring of ./scripts/test; it would otherwise touch the real vault");
    }
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    KeychainSecureStore store;
    // The stored document holds one account named a:b with an empty issuer. It is JSON text nested
    // inside a JSON string, which is why the escaping is doubled.
    test::awaitTask(store.write(SecureDocumentStorage::kStorageKey,
                        QStringLiteral("{\"account_vaults_v2\":{},\"active_vault_owner_v2\":\"\",\"accounts_list_v1\":"
                                       "\"[{\\\"id\\\":\\\"1\\\",\\\"name\\\":\\\"a:b\\\",\\\"issuer\\\":\\\"\\\","
                                       "\\\"secret\\\":\\\"JBSWY3DP\\\"}]\"}")),
        20000);
    const QString out = m_dir.filePath(QStringLiteral("lossy.txt"));
    const auto exported = runProgram(kCli, {QStringLiteral("export"), QStringLiteral("otpauth"), out});
    // The export is rejected at read-back, so stderr carries the mismatch and out is never
    // created.
    QCOMPARE(exported.err, QByteArray("导出的内容读回后与保险库不一致：第 1 个账户（a:b）的名称不同。\n"));
    QCOMPARE(exported.exitCode, 1);
    QVERIFY(!QFile::exists(out));
    // The JSON backup keeps it whole.
    const QString json = m_dir.filePath(QStringLiteral("whole.json"));
    QCOMPARE(runProgram(kCli, {QStringLiteral("export"), QStringLiteral("quillkey"), json}).exitCode, 0);
    QVERIFY(QFile::exists(json));
}

// Creates only a core application. The tests paint only into QImage and need no window.
QTEST_GUILESS_MAIN(TestCliTransfer)
#include "tst_cli_transfer.moc"
