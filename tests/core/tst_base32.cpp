/*
 * Checks the Base32 helpers: normalizeSecret (trims, removes spaces, upper-cases), isValidSecret
 * (checks the alphabet only), encode, and two decoders. decodeForCode throws a fixed English
 * message, while decodeStrict names the offending character. The RFC 4648 test ties them together:
 * encode leaves out padding, and both decoders must give back the original bytes from padded text,
 * and decodeForCode also from unpadded text. The last test runs very long and malformed strings
 * through all of them and allows only FormatError to escape.
 */
#include "core/base32.h"
#include "core/errors.h"

#include <QTest>

using namespace quillkey;

class TestBase32 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalizeSecret_data();
    void normalizeSecret();
    void isValidSecret_data();
    void isValidSecret();
    void decodeForCode_data();
    void decodeForCode();
    void decodeStrict_data();
    void decodeStrict();
    void rfc4648Vectors_data();
    void rfc4648Vectors();
    void decodersRejectBadCharacters_data();
    void decodersRejectBadCharacters();
    void hostileInputNeverCrashes();
};

void TestBase32::normalizeSecret_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");
    // Spaces anywhere are removed, not just at the ends, and letters are upper-cased.
    QTest::newRow("spaces and case") << QStringLiteral(" mzxw 6ytb ") << true << QStringLiteral("MZXW6YTB");
    // Text of only spaces gives no value, as an empty string does.
    QTest::newRow("only spaces") << QStringLiteral("   ") << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
    // Only spaces are removed; a tab stays in place and is upper-cased around.
    QTest::newRow("tab stays") << QStringLiteral("ab\tcd") << true << QStringLiteral("AB\tCD");
}

void TestBase32::normalizeSecret()
{
    QFETCH(QString, input);
    QFETCH(bool, present);
    QFETCH(QString, expected);
    const auto result = Base32::normalizeSecret(input);
    QCOMPARE(result.has_value(), present);
    if (present) {
        QCOMPARE(*result, expected);
    }
    // An absent input gives an absent result; the check repeats on every row.
    QVERIFY(!Base32::normalizeSecret(std::nullopt).has_value());
}

void TestBase32::isValidSecret_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << QStringLiteral("MZXW6YTB") << true;
    QTest::newRow("padded") << QStringLiteral("MZXW6===") << true;
    // '=' is allowed at any position; only the character set is checked, not where padding sits.
    QTest::newRow("padding inside") << QStringLiteral("MZ=XW6YTB") << true;
    // Lower case is refused here, so callers must run normalizeSecret first for typed secrets.
    QTest::newRow("lower case") << QStringLiteral("mzxw6ytb") << false;
    QTest::newRow("space") << QStringLiteral("MZXW 6YTB") << false;
    QTest::newRow("digit 1") << QStringLiteral("MZXW6YT1") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("non-ascii") << QStringLiteral("MZXWÄ") << false;
}

void TestBase32::isValidSecret()
{
    QFETCH(QString, input);
    QFETCH(bool, valid);
    QCOMPARE(Base32::isValidSecret(input), valid);
}

void TestBase32::decodeForCode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("foobar padded") << QStringLiteral("MZXW6YTBOI======") << QByteArray("foobar");
    // Five characters hold 25 bits: three whole bytes, and the last bit is dropped.
    QTest::newRow("5 chars") << QStringLiteral("MZXW6") << QByteArray("foo");
    // Seven characters hold 35 bits, giving four bytes with three bits left over.
    QTest::newRow("7 chars") << QStringLiteral("MZXW6YQ") << QByteArray("foob");
    // Three characters hold 15 bits, enough for one byte, yet the expected result is empty: a tail
    // of this length gives no bytes.
    QTest::newRow("3 chars dropped") << QStringLiteral("MZX") << QByteArray();
    QTest::newRow("1 char dropped") << QStringLiteral("M") << QByteArray();
    // Decoding stops at the first '=', so "MY" alone gives the single byte f.
    QTest::newRow("stop at padding") << QStringLiteral("MY======") << QByteArray("f");
    // Everything after the first '=' is ignored, even valid letters.
    QTest::newRow("ignore after padding") << QStringLiteral("MY=ZZZZZ") << QByteArray("f");
    QTest::newRow("lone padding") << QStringLiteral("=") << QByteArray();
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestBase32::decodeForCode()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(Base32::decodeForCode(input), expected);
}

void TestBase32::decodeStrict_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("foobar padded") << QStringLiteral("MZXW6YTBOI======") << QByteArray("foobar");
    // decodeStrict takes spaces, padding and lower case, which normalizeSecret and isValidSecret
    // treat as needing cleanup.
    QTest::newRow("spaces and padding") << QStringLiteral("MZXW 6===") << QByteArray("foo");
    QTest::newRow("lower case") << QStringLiteral("mzxw6ytboi") << QByteArray("foobar");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestBase32::decodeStrict()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(Base32::decodeStrict(input), expected);
}

void TestBase32::rfc4648Vectors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("padded");
    // clang-format off
    QTest::newRow("empty")  << QByteArray()         << QString();
    QTest::newRow("f")      << QByteArray("f")      << QStringLiteral("MY======");
    QTest::newRow("fo")     << QByteArray("fo")     << QStringLiteral("MZXQ====");
    QTest::newRow("foo")    << QByteArray("foo")    << QStringLiteral("MZXW6===");
    QTest::newRow("foob")   << QByteArray("foob")   << QStringLiteral("MZXW6YQ=");
    QTest::newRow("fooba")  << QByteArray("fooba")  << QStringLiteral("MZXW6YTB");
    QTest::newRow("foobar") << QByteArray("foobar") << QStringLiteral("MZXW6YTBOI======");
    // clang-format on
}

// Each vector is checked four ways: encode gives the unpadded form, decodeForCode reads both
// forms, and decodeStrict reads the padded one.
void TestBase32::rfc4648Vectors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, padded);
    QString unpadded = padded;
    unpadded.remove(u'=');
    QCOMPARE(Base32::encode(bytes), unpadded);
    QCOMPARE(Base32::decodeForCode(padded), bytes);
    QCOMPARE(Base32::decodeForCode(unpadded), bytes);
    QCOMPARE(Base32::decodeStrict(padded), bytes);
}

void TestBase32::decodersRejectBadCharacters_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("strictMessage");
    // The two decoders fail with different messages: decodeForCode's is fixed, and decodeStrict's
    // names the character it stopped at.
    QTest::newRow("digit") << QStringLiteral("MZXW1") << QStringLiteral("Base32 密钥包含无效字符：1");
    QTest::newRow("chinese") << QStringLiteral("MZ密") << QStringLiteral("Base32 密钥包含无效字符：密");
    // A character outside the BMP is named whole, not as half a surrogate pair.
    QTest::newRow("emoji") << QStringLiteral("MZ😀") << QStringLiteral("Base32 密钥包含无效字符：😀");
}

void TestBase32::decodersRejectBadCharacters()
{
    QFETCH(QString, input);
    QFETCH(QString, strictMessage);
    try {
        (void)Base32::decodeForCode(input);
        QFAIL("decodeForCode accepted bad input");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), QStringLiteral("Invalid Base32 characters"));
    }
    try {
        (void)Base32::decodeStrict(input);
        QFAIL("decodeStrict accepted bad input");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), strictMessage);
    }
}

// The inputs are 200000 letters, 200000 '=', UTF-8 bytes that do not decode, a lone high
// surrogate, and padding with characters on both sides.
void TestBase32::hostileInputNeverCrashes()
{
    // Every failure is a FormatError; nothing else escapes, on any input.
    const QList<QString> inputs {
        QString(200000, u'A'),
        QString(200000, u'='),
        QString::fromUtf8("\xff\xfe\x80"),
        QString(QChar(0xD800)),
        QStringLiteral("===A===7"),
    };
    for (const QString& input : inputs) {
        // Both decoders are static and share one signature, so their addresses fit in one
        // initializer list and are called alike.
        for (const auto& decode : {&Base32::decodeForCode, &Base32::decodeStrict}) {
            try {
                (void)decode(input);
            } catch (const FormatError&) { }
        }
        (void)Base32::normalizeSecret(input);
        (void)Base32::isValidSecret(input);
    }
    // 160000 characters of 5 bits are 800000 bits, exactly 100000 bytes, so a long input is
    // decoded whole, not cut short.
    QCOMPARE(Base32::decodeForCode(QString(160000, u'A')).size(), 100000);
}

QTEST_APPLESS_MAIN(TestBase32)
#include "tst_base32.moc"
