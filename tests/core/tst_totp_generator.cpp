/*
 * Checks TotpGenerator against the RFC 6238 appendix B vectors for SHA1, SHA256 and SHA512, with
 * time taken from a test::FakeClock given in milliseconds. It also covers how algorithm names are
 * read, lower-case secrets, zero padding of the code, seconds left in the current step, grouping
 * the code for display, and which input throws a FormatError. generate takes a Base32 secret and
 * reads the clock. The static codeForCounter takes raw key bytes and a counter, so those tests
 * need no clock.
 */
#include "core/base32.h"
#include "core/errors.h"
#include "core/totp_generator.h"
#include "support/fake_clock.h"

#include <QTest>

using namespace quillkey;

namespace {

// RFC 6238 appendix B seeds, as Base32.
QString seedFor(const QString& algorithm)
{
    // The seed is the ASCII digits 1 to 0 repeated seven times (70 bytes), cut to 20, 32 or 64
    // bytes for SHA1, SHA256 or SHA512.
    const QByteArray digits("1234567890");
    // Only the exact names SHA256 and SHA512 get the longer seeds; any other text gets the 20-byte
    // one.
    const int length = algorithm == u"SHA256" ? 32 : algorithm == u"SHA512" ? 64 : 20;
    return Base32::encode(digits.repeated(7).left(length));
}

} // namespace

class TestTotpGenerator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rfc6238Vectors_data();
    void rfc6238Vectors();
    void algorithmSelection_data();
    void algorithmSelection();
    void lowerCaseSecretSameCode();
    void zeroPadding();
    void remainingSeconds_data();
    void remainingSeconds();
    void formatForDisplay_data();
    void formatForDisplay();
    void badInputFails();
};

void TestTotpGenerator::rfc6238Vectors_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<QString>("code");
    // clang-format off
    const struct { qint64 t; const char* sha1; const char* sha256; const char* sha512; } rows[] = {
        {59,          "94287082", "46119246", "90693936"},
        {1111111109,  "07081804", "68084774", "25091201"},
        {1111111111,  "14050471", "67062674", "99943326"},
        {1234567890,  "89005924", "91819424", "93441116"},
        {2000000000,  "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    // clang-format on
    for (const auto& row : rows) {
        // Each time gets three rows, one per algorithm, all with eight digits.
        QTest::addRow("SHA1 %lld", row.t) << row.t << QStringLiteral("SHA1") << QString::fromLatin1(row.sha1);
        QTest::addRow("SHA256 %lld", row.t) << row.t << QStringLiteral("SHA256") << QString::fromLatin1(row.sha256);
        QTest::addRow("SHA512 %lld", row.t) << row.t << QStringLiteral("SHA512") << QString::fromLatin1(row.sha512);
    }
}

void TestTotpGenerator::rfc6238Vectors()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, algorithm);
    QFETCH(QString, code);
    // The clock is set to the last millisecond of the second, so for 59 s it reads 59999 ms; the
    // step must still be 59 / 30 = 1, which requires the milliseconds to be truncated, not
    // rounded.
    test::FakeClock clock(seconds * 1000 + 999);
    const TotpGenerator generator(clock.clock());
    QCOMPARE(generator.generate(seedFor(algorithm), 30, 8, algorithm), code);
}

void TestTotpGenerator::algorithmSelection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sameAs");
    QTest::newRow("lower sha256") << QStringLiteral("sha256") << QStringLiteral("SHA256");
    // Names are matched without regard to case, but an unknown name, a dashed one, an empty one or
    // one with a leading space falls back to SHA1.
    QTest::newRow("dashed falls back") << QStringLiteral("SHA-256") << QStringLiteral("SHA1");
    QTest::newRow("md5 falls back") << QStringLiteral("MD5") << QStringLiteral("SHA1");
    QTest::newRow("empty falls back") << QString() << QStringLiteral("SHA1");
    QTest::newRow("padded not trimmed") << QStringLiteral(" SHA512") << QStringLiteral("SHA1");
}

void TestTotpGenerator::algorithmSelection()
{
    QFETCH(QString, text);
    QFETCH(QString, sameAs);
    test::FakeClock clock(1234567890000);
    const TotpGenerator generator(clock.clock());
    const QString secret = seedFor(QStringLiteral("SHA512"));
    // The SHA512 seed is used on every row so that a fallback to SHA1 shows as a code equal to the
    // SHA1 one.
    QCOMPARE(generator.generate(secret, 30, 8, text), generator.generate(secret, 30, 8, sameAs));
}

void TestTotpGenerator::lowerCaseSecretSameCode()
{
    test::FakeClock clock(1111111109000);
    const TotpGenerator generator(clock.clock());
    const QString secret = seedFor(QStringLiteral("SHA1"));
    // A lower-case secret gives the same code as the upper-case SHA1 vector at that time, so
    // generate accepts lower case and its default algorithm is SHA1.
    QCOMPARE(generator.generate(secret.toLower(), 30, 8), QStringLiteral("07081804"));
}

void TestTotpGenerator::zeroPadding()
{
    // Value 42 with 6 digits reads "000042"; 10 digits keep the whole 31-bit value, padded.
    const QByteArray key = Base32::decodeForCode(seedFor(QStringLiteral("SHA1")));
    // codeForCounter takes the decoded key bytes and a counter, with no clock.
    const QString eight = TotpGenerator::codeForCounter(key, 1, 8, Algorithm::SHA1);
    const QString ten = TotpGenerator::codeForCounter(key, 1, 10, Algorithm::SHA1);
    // The ten-digit code keeps its leading zeros, and its last eight digits are the eight-digit
    // code for the same counter.
    QCOMPARE(ten.size(), 10);
    QVERIFY(ten.endsWith(eight));
    // Find a counter whose 6-digit value is short and check its padding.
    for (quint64 counter = 0; counter < 100000; ++counter) {
        const QString code = TotpGenerator::codeForCounter(key, counter, 6, Algorithm::SHA1);
        QCOMPARE(code.size(), 6);
        if (code.startsWith(QStringLiteral("00"))) {
            // Zero or fewer digits: six digits' worth of value, with no padding.
            QCOMPARE(TotpGenerator::codeForCounter(key, counter, 0, Algorithm::SHA1), QString::number(code.toInt()));
            return;
        }
    }
    QFAIL("no short code found");
}

void TestTotpGenerator::remainingSeconds_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("remaining");
    // Remaining is the period minus the elapsed seconds modulo the period: 60000 ms is 60 s, 60
    // mod 30 = 0, giving 30; 59999 ms is 59 s, 59 mod 30 = 29, giving 1.
    QTest::newRow("step start") << qint64(60000) << 30 << 30;
    QTest::newRow("last second") << qint64(59999) << 30 << 1;
    QTest::newRow("mid step") << qint64(61500) << 30 << 29;
    // 61 s with a 60-second period: 61 mod 60 = 1, so 59 seconds are left.
    QTest::newRow("period 60") << qint64(61000) << 60 << 59;
    // Before the epoch, -1 s must wrap to 29 within the step, leaving 1, rather than giving a
    // negative remainder.
    QTest::newRow("before epoch") << qint64(-1000) << 30 << 1;
}

void TestTotpGenerator::remainingSeconds()
{
    QFETCH(qint64, ms);
    QFETCH(int, period);
    QFETCH(int, remaining);
    test::FakeClock clock(ms);
    QCOMPARE(TotpGenerator(clock.clock()).remainingSeconds(period), remaining);
}

void TestTotpGenerator::formatForDisplay_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    // Six digits split as 3+3 and eight as 4+4; any other length, such as seven, is shown
    // unchanged.
    QTest::newRow("6") << QStringLiteral("123456") << QStringLiteral("123 456");
    QTest::newRow("8") << QStringLiteral("12345678") << QStringLiteral("1234 5678");
    QTest::newRow("7") << QStringLiteral("1234567") << QStringLiteral("1234567");
    QTest::newRow("empty") << QString() << QString();
}

void TestTotpGenerator::formatForDisplay()
{
    QFETCH(QString, code);
    QFETCH(QString, shown);
    QCOMPARE(TotpGenerator::formatForDisplay(code), shown);
}

void TestTotpGenerator::badInputFails()
{
    test::FakeClock clock(59000);
    const TotpGenerator generator(clock.clock());
    try {
        (void)generator.generate(QStringLiteral("ABC DEF"));
        QFAIL("a secret with a space was accepted");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), QStringLiteral("Invalid Base32 characters"));
    }
    // A period of zero or below throws, both in generate and in remainingSeconds, instead of
    // dividing by it.
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)generator.generate(QStringLiteral("ABCD"), 0));
    QVERIFY_THROWS_EXCEPTION(FormatError, (void)generator.remainingSeconds(-5));
    // An empty secret is an empty key, not an error.
    QCOMPARE(generator.generate(QString()).size(), 6);
}

QTEST_APPLESS_MAIN(TestTotpGenerator)
#include "tst_totp_generator.moc"
