#include "core/errors.h"
#include "core/json.h"
#include "support/fixtures.h"

#include <QDirIterator>
#include <QTest>

using quillkey::FormatError;
using quillkey::Json;

namespace {

// The same value, node by node: types (signed and unsigned integers told apart), member order and
// values.
bool identical(const Json& first, const Json& second)
{
    if (first.type() != second.type() || first.size() != second.size()) {
        return false;
    }
    if (first.is_object()) {
        auto other = second.begin();
        for (auto member = first.begin(); member != first.end(); ++member, ++other) {
            if (member.key() != other.key() || !identical(member.value(), other.value())) {
                return false;
            }
        }
        return true;
    }
    if (first.is_array()) {
        for (std::size_t i = 0; i < first.size(); ++i) {
            if (!identical(first[i], second[i])) {
                return false;
            }
        }
        return true;
    }
    return first == second;
}

// What nlohmann's parser alone makes of the text: the value, or the error's message.
std::variant<Json, QString> reference(const QByteArray& text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

std::variant<Json, QString> parsed(const QByteArray& text)
{
    try {
        return quillkey::parseJson(text);
    } catch (const FormatError& error) {
        return error.message();
    }
}

} // namespace

class TestJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // parseJson reads with a faster parser and hands what it refuses to nlohmann's: the values, and
    // the errors with their messages, are the ones nlohmann's parser gives.
    void readsAsNlohmannDoes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("order and repeated keys") << QByteArray("{\"b\":1,\"a\":[true,false,null],\"b\":{\"c\":\"d\"}}");
        QTest::newRow("integers") << QByteArray("[0,1,-1,9223372036854775807,-9223372036854775808,"
                                                "9223372036854775808,18446744073709551615]");
        QTest::newRow("beyond 64 bits") << QByteArray("[18446744073709551616,-9223372036854775809]");
        QTest::newRow("fractions") << QByteArray("[1.5,-0.0,1e3,2.5E-3,1e400]");
        QTest::newRow("escapes") << QByteArray(
            "[\"\\u00e9\\ud83d\\ude00\",\"a\\u0000b\",\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]");
        QTest::newRow("raw UTF-8") << QByteArray("{\"阿里云\":\"王小明\"}");
        QTest::newRow("empty containers") << QByteArray(" { \"a\" : [ ] , \"b\" : { } } ");
        QTest::newRow("string holding JSON") << QByteArray("{\"list\":\"[{\\\"id\\\":\\\"a\\\",\\\"n\\\":1}]\"}");
        QTest::newRow("lone surrogate") << QByteArray("[\"\\ud800\"]");
        QTest::newRow("bad UTF-8") << QByteArray("[\"\xff\xfe\"]");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("text after the value") << QByteArray("{} x");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("bare word") << QByteArray("nul");
        QTest::newRow("control character in string") << QByteArray("[\"a\nb\"]");
    }
    void readsAsNlohmannDoes()
    {
        QFETCH(QByteArray, text);
        const auto expected = reference(text);
        const auto actual = parsed(text);
        QCOMPARE(actual.index(), expected.index());
        if (const auto* message = std::get_if<QString>(&expected)) {
            QCOMPARE(std::get<QString>(actual), *message);
        } else {
            QVERIFY2(identical(std::get<Json>(actual), std::get<Json>(expected)),
                qPrintable(QString::fromStdString(std::get<Json>(actual).dump())));
        }
    }

    // The one difference: "-0" is a zero without its sign's type (nlohmann's is a signed zero); the
    // value and its text are the same.
    void minusZeroIsZero()
    {
        const Json zero = quillkey::parseJson(QByteArrayLiteral("[-0]"));
        QVERIFY(zero == Json::parse("[0]"));
        QCOMPARE(zero.dump(), std::string("[0]"));
    }

    // Nesting up to the limit reads as nlohmann reads it; one level more is refused with the
    // app's own message.
    void nestingLimit()
    {
        const auto nested = [](int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); };
        const QByteArray deepest = nested(quillkey::kMaxJsonDepth);
        QVERIFY(identical(quillkey::parseJson(deepest), Json::parse(deepest.begin(), deepest.end())));
        QCOMPARE(std::get<QString>(parsed(nested(quillkey::kMaxJsonDepth + 1))), QStringLiteral("JSON 嵌套层级过深。"));
    }

    // Every JSON file written by another program that the fixtures hold reads the same way.
    void fixturesReadAsNlohmannDoes()
    {
        const QString folder = quillkey::test::sharedFixturesDir();
        if (folder.isEmpty()) {
            QSKIP("the shared fixtures are not there");
        }
        QDirIterator files(folder, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
        int read = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            const auto expected = reference(text);
            const auto actual = parsed(text);
            QCOMPARE(actual.index(), expected.index());
            if (std::holds_alternative<Json>(expected)) {
                QVERIFY2(identical(std::get<Json>(actual), std::get<Json>(expected)), qPrintable(file.fileName()));
            }
            ++read;
        }
        QVERIFY(read > 10);
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
