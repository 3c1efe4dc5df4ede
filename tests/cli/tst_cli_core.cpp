/*
 * Runs the command-line program as a child process and checks its output and exit status. Codes
 * are compared against oathtool for every mix of algorithm, digit count and period, and the
 * verbose field gives the seconds left. The three base32 subcommands are checked, and exit codes
 * separate refused values from usage errors. Each slot with a _data twin runs once per row the
 * twin adds.
 */
#include "cli_runner.h"
#include "core/base32.h"

#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>

using namespace quillkey;
using test::runProgram;

namespace {

// Path of the program under test, fixed at build time by the QUILLKEY_CLI_PATH macro.
const QString kCli = QStringLiteral(QUILLKEY_CLI_PATH);

} // namespace

class TestCliCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void agreesWithOathtool_data();
    void agreesWithOathtool();
    void verboseShowsSecondsLeft();
    void base32Commands_data();
    void base32Commands();
    void errorsAndUsage_data();
    void errorsAndUsage();
};

// Three algorithms by two digit counts by two periods make twelve rows. The algorithm stays upper
// case for the program and is lowered for oathtool.
void TestCliCore::agreesWithOathtool_data()
{
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("period");
    for (const char* algorithm : {"SHA1", "SHA256", "SHA512"}) {
        for (const int digits : {6, 8}) {
            for (const int period : {30, 60}) {
                QTest::addRow("%s %d digits %ds", algorithm, digits, period)
                    << QString::fromLatin1(algorithm) << digits << period;
            }
        }
    }
}

void TestCliCore::agreesWithOathtool()
{
    QFETCH(QString, algorithm);
    QFETCH(int, digits);
    QFETCH(int, period);
    // A row is skipped rather than failed when oathtool is not on the search path, so the
    // comparison only runs where it is installed.
    const QString oathtool = QStandardPaths::findExecutable(QStringLiteral("oathtool"));
    if (oathtool.isEmpty()) {
        QSKIP("oathtool is not installed");
    }
    // Seeding from the row's tag gives each row its own sequence, repeated from run to run, so a
    // failing key and time can be reproduced.
    QRandomGenerator random(static_cast<quint32>(qHash(QString::fromLatin1(QTest::currentDataTag()))));
    for (int round = 0; round < 5; ++round) {
        // Keys run from 10 to 69 bytes, since bounded(60) yields 0 to 59.
        QByteArray key(10 + static_cast<int>(random.bounded(60)), Qt::Uninitialized);
        for (char& byte : key) {
            byte = static_cast<char>(random.bounded(256));
        }
        const QString secret = Base32::encode(key);
        // Times go up to 3,999,999,999 seconds, beyond 2^31 (2,147,483,648), so the comparison
        // also covers instants that do not fit a signed 32-bit value.
        const qint64 at = random.bounded(4000000000LL);
        const auto ours = runProgram(kCli,
            {QStringLiteral("code"), QStringLiteral("--secret"), secret, QStringLiteral("--algorithm"), algorithm,
                QStringLiteral("--digits"), QString::number(digits), QStringLiteral("--period"),
                QString::number(period), QStringLiteral("--at"), QString::number(at)});
        // oathtool takes the algorithm in lower case inside --totp, the key as base32 through -b
        // and the instant as @seconds through -N.
        const auto theirs = runProgram(oathtool,
            {QStringLiteral("--totp=") + algorithm.toLower(), QStringLiteral("-d"), QString::number(digits),
                QStringLiteral("-s"), QString::number(period), QStringLiteral("-b"), secret, QStringLiteral("-N"),
                QStringLiteral("@") + QString::number(at)});
        QCOMPARE(ours.exitCode, 0);
        QCOMPARE(theirs.exitCode, 0);
        // The whole standard output is compared, trailing newline included. The length check after
        // it makes sure leading zeros are kept: an 8-digit code must print 8 characters.
        QCOMPARE(ours.out, theirs.out);
        QCOMPARE(ours.out.trimmed().size(), digits);
    }
}

void TestCliCore::verboseShowsSecondsLeft()
{
    // Neither --algorithm nor --period is passed, so the expected line relies on the program's
    // defaults of SHA1 and a 30 second step.
    const auto result = runProgram(kCli,
        {QStringLiteral("code"), QStringLiteral("--secret"), QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"),
            QStringLiteral("--at"), QStringLiteral("59"), QStringLiteral("--digits"), QStringLiteral("8"),
            QStringLiteral("--verbose")});
    QCOMPARE(result.exitCode, 0);
    // The RFC 6238 SHA-1 vector at T=59, then 1 second left in its step.
    QCOMPARE(result.out, QByteArray("94287082 1\n"));
}

void TestCliCore::base32Commands_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    // Encoding prints no '=' padding and ends with a newline, while both decoders write the raw
    // bytes with no newline after them.
    QTest::newRow("encode") << QStringLiteral("encode") << QByteArray("foobar") << QByteArray("MZXW6YTBOI\n");
    // The strict decoder must accept lower case, spaces, padding and a trailing newline in its
    // input.
    QTest::newRow("strict") << QStringLiteral("decode-strict") << QByteArray("mzxw 6===\n") << QByteArray("foo");
    // The expected single byte means nothing after the first '=' may change what the code decoder
    // returns.
    QTest::newRow("for code") << QStringLiteral("decode-for-code") << QByteArray("MY=ZZZZZ") << QByteArray("f");
}

void TestCliCore::base32Commands()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const auto result = runProgram(kCli, {QStringLiteral("base32"), operation}, input);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, output);
}

// Exit code 1 marks a refused value and comes with an exact message. Exit code 2 marks a malformed
// command line, for which the row gives an empty message.
void TestCliCore::errorsAndUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrText");
    QTest::newRow("bad secret") << QStringList {QStringLiteral("code"), QStringLiteral("--secret"),
        QStringLiteral("AB1")} << QByteArray()
                                << 1 << QStringLiteral("Invalid Base32 characters\n");
    // The digit 1 lies outside the Base32 alphabet, and the message ends by naming that character.
    QTest::newRow("strict bad char") << QStringList {QStringLiteral("base32"), QStringLiteral("decode-strict")}
                                     << QByteArray("MZXW1") << 1 << QStringLiteral("Base32 密钥包含无效字符：1\n");
    // The secret AB passes here, so the refusal comes from the period of 0 alone.
    QTest::newRow("zero period") << QStringList {QStringLiteral("code"), QStringLiteral("--secret"),
        QStringLiteral("AB"), QStringLiteral("--period"), QStringLiteral("0")}
                                 << QByteArray() << 1 << QStringLiteral("时间步长必须大于 0。\n");
    QTest::newRow("missing secret") << QStringList {QStringLiteral("code")} << QByteArray() << 2 << QString();
    QTest::newRow("digits not a number") << QStringList {QStringLiteral("code"), QStringLiteral("--secret"),
        QStringLiteral("AB"), QStringLiteral("--digits"), QStringLiteral("six")}
                                         << QByteArray() << 2 << QString();
    QTest::newRow("unknown command") << QStringList {QStringLiteral("frobnicate")} << QByteArray() << 2 << QString();
    QTest::newRow("no command") << QStringList() << QByteArray() << 2 << QString();
}

void TestCliCore::errorsAndUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrText);
    const auto result = runProgram(kCli, arguments, input);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY(result.out.isEmpty());
    // An empty expected message stands for a usage error, where only the word usage has to appear
    // in standard error.
    if (!stderrText.isEmpty()) {
        QCOMPARE(QString::fromUtf8(result.err), stderrText);
    } else {
        QVERIFY(result.err.contains("usage"));
    }
}

QTEST_GUILESS_MAIN(TestCliCore)
#include "tst_cli_core.moc"
