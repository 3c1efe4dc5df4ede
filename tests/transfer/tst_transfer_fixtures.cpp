// Files written by other programs, read at run time from the shared fixtures folder.
#include "core/errors.h"
#include "core/json.h"
#include "expected_json.h"
#include "qr_fixture_texts.h"
#include "support/fixtures.h"
#include "transfer/backup_import.h"
#include "transfer/qr_image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace quillkey;
using test::fixedMessages;
using test::matches;

namespace {

// Returns an empty array when the file cannot be opened, so a missing fixture reads the same as an
// empty one and the comparisons below fail instead of aborting.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

} // namespace

class TestTransferFixtures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void readQr_data();
    void readQr();
};

// Adds one row per shared parse case, named by its path relative to the fixtures root. An empty
// case list is taken to mean the folder is absent, and the whole test is skipped.
void TestTransferFixtures::parse_data()
{
    QTest::addColumn<QString>("path");
    const QStringList cases = test::sharedParseCases();
    if (cases.isEmpty()) {
        QSKIP("the shared fixtures folder is not there");
    }
    const QDir root(test::sharedFixturesDir());
    for (const QString& path : cases) {
        QTest::newRow(qPrintable(root.relativeFilePath(path))) << path;
    }
}

void TestTransferFixtures::parse()
{
    QFETCH(QString, path);
    // The expected result is the JSON in the case's companion file. The actual result is either
    // the import converted to JSON or, if parsing throws FormatError, an object whose only key is
    // "error" holding the message.
    const QString expectedPath = test::expectedFileFor(path);
    const Json expected = parseJson(readAll(expectedPath));

    Json actual;
    try {
        actual = importResultToJson(BackupImport::parseFile(readAll(path)));
    } catch (const FormatError& e) {
        actual = Json {{"error", toStd(e.message())}};
    }

    // The "<parser-error>" placeholder accepts any parser failure, as long as it carries a
    // non-empty message that is not one of test::fixedMessages().
    if (expected.contains("error") && expected.at("error") == "<parser-error>") {
        QVERIFY2(actual.contains("error"), actual.dump().c_str());
        const QString message = fromStd(actual.at("error").get<std::string>());
        QVERIFY2(!message.isEmpty() && !fixedMessages().contains(message), qPrintable(message));
        return;
    }
    QString why;
    QVERIFY2(matches(actual, expected, why), qPrintable(why));
}

void TestTransferFixtures::readQr_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("stretch");
    const QString root = test::sharedFixturesDir();
    if (root.isEmpty()) {
        QSKIP("the shared fixtures folder is not there");
    }
    // Every file in the "qr" subfolder becomes a row, except the ".expected.txt" companions and
    // stretch.txt. A row gets stretch = true when its file name is one of the non-empty lines of
    // stretch.txt. If stretch.txt cannot be read, no row is a stretch case.
    const QDir dir(QDir(root).filePath(QStringLiteral("qr")));
    const QStringList stretch
        = QString::fromUtf8(readAll(dir.filePath(QStringLiteral("stretch.txt")))).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        if (!name.endsWith(QStringLiteral(".expected.txt")) && name != u"stretch.txt") {
            QTest::newRow(qPrintable(name)) << dir.filePath(name) << stretch.contains(name);
        }
    }
}

void TestTransferFixtures::readQr()
{
    QFETCH(QString, path);
    QFETCH(bool, stretch);
    const QString expected
        = QString::fromUtf8(readAll(path.left(path.lastIndexOf(u'.')) + QStringLiteral(".expected.txt")));
    const QString noCode = QStringLiteral("没有在所选图片中识别到二维码。");
    const QString notImage = QStringLiteral("所选文件不是受支持的图片格式。");
    const QByteArray bytes = readAll(path);

    // The same bytes are read twice, once with the default effort and once limited to a single
    // pass. Each read keeps its own failure message, so the two outcomes can be compared.
    QrImage::Reading reading;
    QString failure;
    try {
        reading = QrImage::read(bytes);
    } catch (const FormatError& e) {
        failure = e.message();
    }
    QString single;
    QString singleFailure;
    try {
        single = QrImage::read(bytes, QrImage::Effort::SinglePass).text;
    } catch (const FormatError& e) {
        singleFailure = e.message();
    }
    // What the single pass reads is read exactly so, and the second pass never runs for it.
    if (singleFailure.isEmpty()) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(reading.text, single);
        QVERIFY(!reading.secondPass);
    }

    // An unsupported image must fail the default read with exactly the not-an-image message.
    if (expected == notImage) {
        QCOMPARE(failure, expected);
        return;
    }
    if (expected == noCode) {
        // Codes shown light on dark are beyond the single pass by design; the second pass reads them.
        const QString inverted = test::invertedFixtureText(QFileInfo(path).fileName());
        // With no inverted text on record, the default read must fail with the no-code message as
        // well.
        if (inverted.isEmpty()) {
            QCOMPARE(failure, expected);
            return;
        }
        QCOMPARE(singleFailure, noCode);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(reading.text, inverted);
        QVERIFY(reading.secondPass);
        return;
    }
    // Every image another common decoder reads is read, the stretch cases by the second pass. The
    // Windows-clipboard BMP is the exception: its pixels are black to any standard decoder.
    if (stretch && path.endsWith(QStringLiteral(".bmp")) && !failure.isEmpty()) {
        QVERIFY2(failure == noCode || failure == notImage, qPrintable(failure));
        return;
    }
    // Any other case must read the expected text. A non-stretch case must manage this without the
    // second pass.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(reading.text, expected);
    if (!stretch) {
        QVERIFY(!reading.secondPass);
    }
}

QTEST_GUILESS_MAIN(TestTransferFixtures)
#include "tst_transfer_fixtures.moc"
