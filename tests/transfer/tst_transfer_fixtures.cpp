// Files written by other programs, read at run time from the shared fixtures folder.
#include "core/errors.h"
#include "core/json.h"
#include "support/fixtures.h"
#include "transfer/backup_import.h"
#include "transfer/qr_image.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace quillkey;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// The messages the program itself gives; a "<parser-error>" must be none of them.
const QStringList& fixedMessages()
{
    static const QStringList messages {
        QStringLiteral("所选文件为空。"),
        QStringLiteral("不支持该 JSON 结构。"),
        QStringLiteral("文件中没有有效账户。"),
        QStringLiteral("Aegis 文件中没有受支持的 TOTP 条目。"),
        QStringLiteral("仅支持岚钥 JSON、Aegis JSON、Google 迁移文本和 otpauth:// 文本。"),
        QStringLiteral("Google 验证器迁移数据中没有受支持的 TOTP 条目。"),
        QStringLiteral("二维码协议无效。"),
        QStringLiteral("仅支持 TOTP 账户。"),
        QStringLiteral("账户标签无效。"),
        QStringLiteral("未找到密钥。"),
        QStringLiteral("密钥必须是有效的 Base32 文本。"),
        QStringLiteral("Google 迁移链接无效。"),
        QStringLiteral("Google 迁移链接缺少数据。"),
        QStringLiteral("Google 迁移数据编码无效，请重新导出二维码。"),
    };
    return messages;
}

// Compares actual with expected, where expected may hold the placeholders "<uuid>" and "<ga>".
bool matches(const Json& actual, const Json& expected, QString& why, const QString& where = QStringLiteral("$"))
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    static const QRegularExpression ga(QStringLiteral("^ga-\\d+-\\d+$"));
    if (expected.is_string() && actual.is_string()) {
        const QString want = fromStd(expected.get<std::string>());
        const QString got = fromStd(actual.get<std::string>());
        const bool ok = want == u"<uuid>" ? uuid.match(got).hasMatch()
            : want == u"<ga>"             ? ga.match(got).hasMatch()
                                          : want == got;
        if (!ok) {
            why = QStringLiteral("%1: got \"%2\", expected \"%3\"").arg(where, got, want);
        }
        return ok;
    }
    if (expected.is_object() && actual.is_object()) {
        if (expected.size() != actual.size()) {
            why = where + QStringLiteral(": members differ");
            return false;
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!actual.contains(it.key())
                || !matches(actual.at(it.key()), it.value(), why, where + u'.' + fromStd(it.key()))) {
                if (why.isEmpty()) {
                    why = where + QStringLiteral(": missing ") + fromStd(it.key());
                }
                return false;
            }
        }
        return true;
    }
    if (expected.is_array() && actual.is_array()) {
        if (expected.size() != actual.size()) {
            why = QStringLiteral("%1: %2 elements, expected %3").arg(where).arg(actual.size()).arg(expected.size());
            return false;
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            if (!matches(actual[i], expected[i], why, QStringLiteral("%1[%2]").arg(where).arg(i))) {
                return false;
            }
        }
        return true;
    }
    if (actual != expected) {
        why = QStringLiteral("%1: got %2, expected %3").arg(where, fromStd(actual.dump()), fromStd(expected.dump()));
        return false;
    }
    return true;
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

void TestTransferFixtures::parse_data()
{
    QTest::addColumn<QString>("path");
    const QString root = test::sharedFixturesDir();
    if (root.isEmpty()) {
        QSKIP("the shared fixtures folder is not there");
    }
    for (const char* folder : {"migration", "aegis", "otpauth"}) {
        const QDir dir(QDir(root).filePath(QLatin1String(folder)));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            if (!name.endsWith(QStringLiteral(".expected.json"))) {
                QTest::newRow(qPrintable(QLatin1String(folder) + u'/' + name)) << dir.filePath(name);
            }
        }
    }
}

void TestTransferFixtures::parse()
{
    QFETCH(QString, path);
    const QString expectedPath = path.left(path.lastIndexOf(u'.')) + QStringLiteral(".expected.json");
    const Json expected = parseJson(readAll(expectedPath));

    Json actual;
    try {
        actual = importResultToJson(BackupImport::parseFile(readAll(path)));
    } catch (const FormatError& e) {
        actual = Json {{"error", toStd(e.message())}};
    }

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

    QString actual;
    QString failure;
    try {
        actual = QrImage::readText(readAll(path));
    } catch (const FormatError& e) {
        failure = e.message();
    }

    if (expected == noCode || expected == notImage) {
        QCOMPARE(failure, expected);
        return;
    }
    if (stretch && !failure.isEmpty()) {
        const bool allowed = failure == noCode || (path.endsWith(QStringLiteral(".bmp")) && failure == notImage);
        QVERIFY2(allowed, qPrintable(failure));
        qInfo("stretch image not read: %s", qPrintable(failure));
        return;
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(TestTransferFixtures)
#include "tst_transfer_fixtures.moc"
