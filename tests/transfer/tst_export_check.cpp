// Exports read themselves back before they count as done: files through the import's reader,
// QR pages through the QR reader, both compared with the accounts exported.
#include "core/errors.h"
#include "transfer/file_export.h"
#include "transfer/google_migration.h"
#include "transfer/qr_code.h"
#include "transfer/qr_export.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;

// Registering these types lets QTest::addColumn and QFETCH use them as data-table columns.
Q_DECLARE_METATYPE(quillkey::Account)
Q_DECLARE_METATYPE(quillkey::AccountFileExportFormat)
Q_DECLARE_METATYPE(quillkey::QrExport::Kind)

namespace {

// A fixed clock makes the generated content and codes reproducible. Migration codes depend on it:
// the group row builds a page with another clock and so gets codes of another batch.
const Clock kClock = [] { return qint64(1772352309042); };

// Takes issuer before name, while the Account constructor takes name before issuer. The defaults
// give a SHA1, 6-digit, 30-second account.
Account make(const QString& id, const QString& issuer, const QString& name,
    const QString& secret = QStringLiteral("JBFHX9CSUMMI2IFV"), const QString& algorithm = QStringLiteral("SHA1"),
    int digits = 6, int period = 30)
{
    return Account(id, name, issuer, secret, algorithm, digits, period);
}

// Three accounts that cover a non-ASCII issuer and name, and characters a link must escape (& + ?
// # and space). They also use all three algorithms, with 8 digits on one and a 60-second period on
// another.
QList<Account> plainVault()
{
    return {
        make(QStringLiteral("0b6f2c7e-4a51-4c1e-9d0a-2f5a8e3c1b10"), QStringLiteral("GitHub"),
            QStringLiteral("alice@example.com")),
        make(QStringLiteral("9c1d4e2a-7b3f-4a8e-b5c6-1d2e3f4a5b6c"), QStringLiteral("岚钥 云"), QStringLiteral("张三"),
            QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), QStringLiteral("SHA256"), 8),
        make(QStringLiteral("a3e5b7c9-d1f2-4e6a-8b0c-2d4f6a8b0c1e"), QStringLiteral("ACME & Co."),
            QStringLiteral("bob+tag@example.com?x=1#y"), QStringLiteral("MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43UOV3HO6DZPI"),
            QStringLiteral("SHA512"), 6, 60),
    };
}

// Stored as people type them: what the readers tidy up (case, spaces, a missing issuer, padding) is
// no loss.
QList<Account> untidyVault()
{
    return {
        make(QStringLiteral(" 1 "), QString(), QStringLiteral(" padded name "), QStringLiteral("jbsw y3dp ehpk 3pxp"),
            QStringLiteral("sha256")),
        make(QStringLiteral("2"), QStringLiteral(" Bank "), QStringLiteral("bob"), QStringLiteral("MZXW6YTBOI======")),
    };
}

// Distinct accounts id0, id1, … with matching issuers and names, used for volume rows: 1000 for
// files, and 25 to spread over several QR codes.
QList<Account> numbered(int count)
{
    QList<Account> accounts;
    for (int i = 0; i < count; ++i) {
        accounts.append(make(QStringLiteral("id%1").arg(i), QStringLiteral("Issuer%1").arg(i),
            QStringLiteral("user%1@example.com").arg(i)));
    }
    return accounts;
}

// Runs the action and returns the message of the AppError it throws, or a marker that no expected
// message equals. Exceptions of other types propagate and fail the test.
QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const AppError& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// Lists every file, hidden ones included, so a temporary file left beside the target is caught.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // Unlike the helper in the CLI test, a missing file yields a marker instead of empty bytes, so
    // it never equals expected content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// How a written file is damaged on its way to the disk.
enum Damage { Truncate, ChangeSecret, DropLine, AddNewline, Fail };

// Used as the painter callback, so checkPage reads a correctly drawn image unless a row damages
// it.
QImage picture(const QString& code)
{
    return QrCode::render(code);
}

} // namespace

// Each test builds its input in memory and writes only into a QTemporaryDir, which is removed when
// the slot returns.
class TestExportCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filesRoundTrip_data();
    void filesRoundTrip();
    void lossyAccountsAreRefused_data();
    void lossyAccountsAreRefused();
    void damagedWriteLeavesTargetAlone_data();
    void damagedWriteLeavesTargetAlone();
    void replacesInOneStep();
    void qrPagesReadBack_data();
    void qrPagesReadBack();
    void qrPagesThatDoNotReadBack_data();
    void qrPagesThatDoNotReadBack();
};

void TestExportCheck::filesRoundTrip_data()
{
    QTest::addColumn<AccountFileExportFormat>("format");
    QTest::addColumn<QList<Account>>("accounts");
    // Each of the three file formats runs with the plain, untidy and 1000-account vaults, nine
    // rows in all.
    const QList<std::pair<const char*, AccountFileExportFormat>> formats {
        {"quillkey JSON", AccountFileExportFormat::quillkeyJson},
        {"Aegis JSON", AccountFileExportFormat::aegisJson},
        {"otpauth text", AccountFileExportFormat::otpauthText},
    };
    for (const auto& [name, format] : formats) {
        QTest::addRow("%s, plain", name) << format << plainVault();
        QTest::addRow("%s, untidy", name) << format << untidyVault();
        QTest::addRow("%s, 1000 accounts", name) << format << numbered(1000);
    }
}

void TestExportCheck::filesRoundTrip()
{
    QFETCH(AccountFileExportFormat, format);
    QFETCH(QList<Account>, accounts);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.out"));
    // content produces the bytes. save writes them, reads them back, compares them with accounts
    // and throws on any mismatch, so returning normally means the check passed.
    const QByteArray bytes = FileExport::content(format, accounts, kClock);
    FileExport::save(path, format, accounts, bytes, kClock);
    // The target holds exactly the bytes produced, with nothing added on the way.
    QCOMPARE(readAll(path), bytes);
    // Nothing left beside it.
    QCOMPARE(entriesOf(dir.path()), QStringList {QStringLiteral("export.out")});
}

void TestExportCheck::lossyAccountsAreRefused_data()
{
    QTest::addColumn<AccountFileExportFormat>("format");
    QTest::addColumn<QList<Account>>("accounts");
    QTest::addColumn<QString>("message");

    // Without an issuer the label "a:b" comes back as issuer "a", name "b".
    QTest::newRow("otpauth, colon in a name without issuer")
        << AccountFileExportFormat::otpauthText
        << QList<Account> {make(QStringLiteral("1"), QString(), QStringLiteral("a:b"))}
        << QStringLiteral("导出的内容读回后与保险库不一致：第 1 个账户（a:b）的名称不同。");
    // JBSW0Y contains 0, which is outside the Base32 alphabet, so the reader refuses the export.
    QTest::newRow("otpauth, secret that is not Base32")
        << AccountFileExportFormat::otpauthText
        << QList<Account> {make(
               QStringLiteral("1"), QStringLiteral("I"), QStringLiteral("n"), QStringLiteral("JBSW0Y"))}
        << QStringLiteral("导出的内容无法被导入读取：密钥必须是有效的 Base32 文本。");
    // An account without a name is skipped by the JSON readers.
    QTest::newRow("quillkey JSON, an account without a name")
        << AccountFileExportFormat::quillkeyJson
        << QList<Account> {make(QStringLiteral("1"), QStringLiteral("I"), QStringLiteral("n")),
               make(QStringLiteral("2"), QStringLiteral("I"), QStringLiteral(" "))}
        << QStringLiteral("导出的内容读回了 1 个账户，应为 2 个。");
    // With its only entry skipped, the Aegis reader finds no entry at all and fails outright
    // instead of reporting a count.
    QTest::newRow("Aegis JSON, only an account without a name")
        << AccountFileExportFormat::aegisJson
        << QList<Account> {make(QStringLiteral("1"), QStringLiteral("I"), QString())}
        << QStringLiteral("导出的内容无法被导入读取：Aegis 文件中没有受支持的 TOTP 条目。");
}

void TestExportCheck::lossyAccountsAreRefused()
{
    QFETCH(AccountFileExportFormat, format);
    QFETCH(QList<Account>, accounts);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.out"));
    const QByteArray bytes = FileExport::content(format, accounts, kClock);
    // save must throw before the target exists. The folder must then be empty: no target and no
    // temporary file.
    const QString failure = failureOf([&] { FileExport::save(path, format, accounts, bytes, kClock); });
    QCOMPARE(failure, message);
    QVERIFY(entriesOf(dir.path()).isEmpty());
}

void TestExportCheck::damagedWriteLeavesTargetAlone_data()
{
    QTest::addColumn<AccountFileExportFormat>("format");
    QTest::addColumn<int>("damage");
    QTest::addColumn<QString>("message");
    const QString parserFailure = QStringLiteral("导出的内容无法被导入读取：");
    QTest::newRow("quillkey JSON cut in half")
        << AccountFileExportFormat::quillkeyJson << int(Truncate) << parserFailure;
    QTest::newRow("Aegis JSON with one secret changed")
        << AccountFileExportFormat::aegisJson << int(ChangeSecret)
        << QStringLiteral("导出的内容读回后与保险库不一致：第 1 个账户（GitHub / alice@example.com）的密钥不同。");
    // Dropping the last line leaves a file whose read-back finds 2 of the 3 accounts.
    QTest::newRow("otpauth text without its last line") << AccountFileExportFormat::otpauthText << int(DropLine)
                                                        << QStringLiteral("导出的内容读回了 2 个账户，应为 3 个。");
    // The reader passes over a line break at the end; the bytes still tell.
    QTest::newRow("quillkey JSON with a line break added") << AccountFileExportFormat::quillkeyJson << int(AddNewline)
                                                           << QStringLiteral("写入磁盘的内容与导出的内容不一致。");
    // The writer throws before writing anything, and save passes its message on unchanged.
    QTest::newRow("otpauth text, disk full")
        << AccountFileExportFormat::otpauthText << int(Fail) << QStringLiteral("无法写入文件：磁盘已满");
}

void TestExportCheck::damagedWriteLeavesTargetAlone()
{
    QFETCH(AccountFileExportFormat, format);
    QFETCH(int, damage);
    QFETCH(QString, message);
    const QList<Account> accounts = plainVault();
    const QByteArray bytes = FileExport::content(format, accounts, kClock);
    // Replaces the plain write. It receives the open file and the intended bytes and writes a
    // damaged copy, so the check after it sees the damage.
    const FileExport::Writer writer = [damage](QFileDevice& file, const QByteArray& intended) {
        QByteArray written = intended;
        switch (damage) {
        case Truncate:
            // Keeps the first half of the bytes; cut JSON fails to parse.
            written.truncate(written.size() / 2);
            break;
        case ChangeSecret:
            // Changes the last character of the first account's secret to another valid Base32
            // letter, so only the value comparison catches it.
            written.replace("JBFHX9CSUMMI2IFV", "JBJSF1KNJFDB6CCI");
            break;
        case DropLine:
            written.truncate(written.lastIndexOf('\n'));
            break;
        case AddNewline:
            written.append('\n');
            break;
        default:
            // Fail, and any other value, throws the way a full disk would.
            throw FormatError(QStringLiteral("无法写入文件：磁盘已满"));
        }
        file.write(written);
    };

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.out"));
    {
        // A previous file at the target lets the test show that a failed export leaves it as it
        // was.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the previous backup");
    }
    const QString failure = failureOf([&] { FileExport::save(path, format, accounts, bytes, kClock, writer); });
    // A message ending in the full-width colon fixes only the prefix, since the parser's own
    // reason follows it; the failure must be longer than the prefix.
    if (message.endsWith(u'：')) {
        QVERIFY2(failure.startsWith(message) && failure.size() > message.size(), qPrintable(failure));
    } else {
        QCOMPARE(failure, message);
    }
    // The file that was there is untouched, and no temporary file is left beside it.
    QCOMPARE(readAll(path), QByteArray("the previous backup"));
    QCOMPARE(entriesOf(dir.path()), QStringList {QStringLiteral("backup.out")});
}

void TestExportCheck::replacesInOneStep()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.txt"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // The check sees what lies on the disk, not what was meant to be written.
    QByteArray seen;
    // The third argument receives the bytes read back from the disk, and the fourth replaces the
    // write. Here the write appends '!', so intended and written bytes differ.
    FileExport::writeChecked(
        path, "new", [&seen](const QByteArray& back) { seen = back; },
        [](QFileDevice& file, const QByteArray& bytes) { file.write(bytes + "!"); });
    QCOMPARE(seen, QByteArray("new!"));
    QCOMPARE(readAll(path), QByteArray("new!"));
    // The replace leaves only file.txt in the folder, with no temporary file beside it.
    QCOMPARE(entriesOf(dir.path()), QStringList {QStringLiteral("file.txt")});

    // A link stays a link; the file it points to is replaced.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString real = dir.filePath(QStringLiteral("real/target.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    QVERIFY(QFile::copy(path, real));
    // link.txt is a symbolic link to real/target.txt, a copy of file.txt that holds new!.
    QVERIFY(QFile::link(real, link));
    // Without a custom writer the bytes go out unchanged. Writing through the link must land in
    // real/target.txt while link.txt stays a link.
    FileExport::writeChecked(link, "through the link", [](const QByteArray&) {});
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(real), QByteArray("through the link"));

    // A folder that does not exist.
    const QString failure = failureOf([&] {
        // The missing folder makes the write fail with an AppError whose message starts with the
        // write-failure prefix.
        FileExport::writeChecked(dir.filePath(QStringLiteral("missing/file.txt")), "x", [](const QByteArray&) {});
    });
    QVERIFY2(failure.startsWith(QStringLiteral("无法写入文件：")), qPrintable(failure));
}

void TestExportCheck::qrPagesReadBack_data()
{
    QTest::addColumn<QrExport::Kind>("kind");
    QTest::addColumn<QList<Account>>("accounts");
    QTest::newRow("standard, plain") << QrExport::Kind::Standard << plainVault();
    QTest::newRow("standard, untidy") << QrExport::Kind::Standard << untidyVault();
    QTest::newRow("standard, 25 accounts") << QrExport::Kind::Standard << numbered(25);
    // Migration codes have no period: the 60-second account still reads back.
    QTest::newRow("Google, plain") << QrExport::Kind::Google << plainVault();
    QTest::newRow("Google, untidy") << QrExport::Kind::Google << untidyVault();
    // 25 accounts fill three migration codes, which is why the damage rows below name 2 / 3.
    QTest::newRow("Google, 25 accounts in three codes") << QrExport::Kind::Google << numbered(25);
    // Accounts the migration format cannot hold are left out, not counted as lost.
    QTest::newRow("Google, with 7 digits and MD5")
        << QrExport::Kind::Google
        << (numbered(3)
               + QList<Account> {make(QStringLiteral("7"), QStringLiteral("I"), QStringLiteral("seven"),
                                     QStringLiteral("JBSWY3DP"), QStringLiteral("SHA1"), 7),
                   make(QStringLiteral("m"), QStringLiteral("I"), QStringLiteral("md5"), QStringLiteral("JBSWY3DP"),
                       QStringLiteral("MD5"))});
}

void TestExportCheck::qrPagesReadBack()
{
    QFETCH(QrExport::Kind, kind);
    QFETCH(QList<Account>, accounts);
    const QrExportPage page
        = kind == QrExport::Kind::Google ? QrExport::googlePage(accounts, kClock) : QrExport::standardPage(accounts);
    int painted = 0;
    // checkPage asks the painter for each item's picture by index, reads it back and compares the
    // result with accounts. It throws an AppError when a code fails.
    QrExport::checkPage(
        kind, page,
        [&](qsizetype index) {
            ++painted;
            return picture(page.items.at(index).code);
        },
        accounts, kClock);
    // painted equals the item count, so checkPage asked for as many pictures as there are codes.
    QCOMPARE(painted, page.items.size());
}

void TestExportCheck::qrPagesThatDoNotReadBack_data()
{
    QTest::addColumn<QrExport::Kind>("kind");
    QTest::addColumn<QList<Account>>("accounts");
    // How the page is changed after it was built: the picture of its second code, or the code.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");

    // Rows with a damage name change the second code, at index 1, so the messages name 2 / 3 on
    // three-code pages.
    QTest::newRow("blank picture") << QrExport::Kind::Standard << numbered(3) << QStringLiteral("blank")
                                   << QStringLiteral("第 2 / 3 个二维码无法从生成的图像中识别。");
    // Only the reader's second pass reads light modules on dark: no picture to show a camera.
    QTest::newRow("inverted picture") << QrExport::Kind::Standard << numbered(3) << QStringLiteral("inverted")
                                      << QStringLiteral("第 2 / 3 个二维码无法从生成的图像中识别。");
    QTest::newRow("picture of another code") << QrExport::Kind::Google << numbered(25) << QStringLiteral("other")
                                             << QStringLiteral("第 2 / 3 个二维码识别出的内容与生成的内容不一致。");
    QTest::newRow("code of another group") << QrExport::Kind::Google << numbered(25) << QStringLiteral("group")
                                           << QStringLiteral("第 2 / 3 个二维码的批次信息不正确。");
    QTest::newRow("code that is no link") << QrExport::Kind::Standard << numbered(3) << QStringLiteral("text")
                                          << QStringLiteral("第 2 / 3 个二维码无法被导入读取：二维码协议无效。");
    // The migration format knows SHA1, SHA256 and SHA512 only.
    QTest::newRow("algorithm Google cannot carry")
        << QrExport::Kind::Google
        << QList<Account> {make(QStringLiteral("1"), QStringLiteral("Old"), QStringLiteral("o"),
               QStringLiteral("JBSWY3DP"), QStringLiteral("SHA224"))}
        << QString() << QStringLiteral("导出的内容读回后与保险库不一致：第 1 个账户（Old / o）的算法不同。");
    QTest::newRow("standard, colon in a name without issuer")
        << QrExport::Kind::Standard << QList<Account> {make(QStringLiteral("1"), QString(), QStringLiteral("a:b"))}
        << QString() << QStringLiteral("导出的内容读回后与保险库不一致：第 1 个账户（a:b）的名称不同。");
}

void TestExportCheck::qrPagesThatDoNotReadBack()
{
    QFETCH(QrExport::Kind, kind);
    QFETCH(QList<Account>, accounts);
    QFETCH(QString, damage);
    QFETCH(QString, message);
    QrExportPage page
        = kind == QrExport::Kind::Google ? QrExport::googlePage(accounts, kClock) : QrExport::standardPage(accounts);
    if (damage == u"group") {
        // A page built with clock 42 has different batch data. Its second code is valid but
        // belongs to another export.
        page.items[1].code = QrExport::googlePage(accounts, [] { return qint64(42); }).items[1].code;
    } else if (damage == u"text") {
        // A URL that is not an otpauth link.
        page.items[1].code = QStringLiteral("https://example.com/");
    }
    // Only the picture at index 1 is damaged as the row asks; every other index is painted from
    // its own code.
    const QrExport::Picture paint = [&](qsizetype index) {
        if (index == 1 && damage == u"blank") {
            QImage blank = picture(page.items[index].code);
            // Filling with white removes every module, leaving nothing to detect.
            blank.fill(Qt::white);
            return blank;
        }
        if (index == 1 && damage == u"inverted") {
            QImage inverted = picture(page.items[index].code);
            inverted.invertPixels();
            return inverted;
        }
        if (index == 1 && damage == u"other") {
            // A valid picture of the first code. It reads, but its text differs from the second
            // code's.
            return picture(page.items[0].code);
        }
        return picture(page.items[index].code);
    };
    // The whole page check must fail with exactly the row's message.
    QCOMPARE(failureOf([&] { QrExport::checkPage(kind, page, paint, accounts, kClock); }), message);
}

QTEST_GUILESS_MAIN(TestExportCheck)
#include "tst_export_check.moc"
