/*
 * Checks manualEntryAccount, which turns a typed issuer, name and secret into an Account or throws
 * a FormatError. Every row either names the message expected from the first failing check, or
 * gives the stored issuer, name and secret. The name is checked before the secret. Each account
 * built gets SHA1, six digits and a 30-second period. The last test checks that two calls with the
 * same input give two accounts with different UUID ids.
 */
#include "core/errors.h"
#include "core/manual_entry.h"

#include <QRegularExpression>
#include <QTest>

using namespace quillkey;

class TestManualEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rules_data();
    void rules();
    void freshIdEachTime();
};

void TestManualEntry::rules_data()
{
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("secret");
    // Either the message of the first failing check, or the stored issuer, name and secret.
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("storedIssuer");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedSecret");

    // Every message is compared in full, so a change in its wording breaks these rows.
    const QString noName = QStringLiteral("请输入账户名。");
    const QString noSecret = QStringLiteral("请输入密钥。");
    const QString notBase32 = QStringLiteral("Base32 密钥只能包含 A-Z 和 2-7。");
    // An empty string stands for "no error" in the error column and fills the stored columns of
    // failing rows, where they are not read.
    const QString ok;

    // clang-format off
    QTest::newRow("trimmed name, default issuer, secret upper-cased without spaces")
        << QStringLiteral("   ") << QStringLiteral("  alice@example.com ") << QStringLiteral(" jbsw y3dp ")
        << ok << QStringLiteral("自定义") << QStringLiteral("alice@example.com") << QStringLiteral("JBSWY3DP");
    // Surrounding spaces are trimmed from the issuer; a blank issuer is replaced by the default
    // one shown in the first row.
    QTest::newRow("issuer trimmed")
        << QStringLiteral(" GitHub ") << QStringLiteral("bob") << QStringLiteral("JBSWY3DP")
        << ok << QStringLiteral("GitHub") << QStringLiteral("bob") << QStringLiteral("JBSWY3DP");
    // The secret is upper-cased, and its trailing padding is kept as typed, not removed.
    QTest::newRow("padding kept")
        << QString() << QStringLiteral("n") << QStringLiteral("jbswy3dpeb====")
        << ok << QStringLiteral("自定义") << QStringLiteral("n") << QStringLiteral("JBSWY3DPEB====");
    // With both name and secret empty, the name's message is the one thrown.
    QTest::newRow("name and secret empty: name first")
        << QString() << QString() << QString() << noName << ok << ok << ok;
    QTest::newRow("name of spaces") << QString() << QStringLiteral(" \t ") << QStringLiteral("AAAA") << noName << ok << ok << ok;
    QTest::newRow("secret of spaces") << QString() << QStringLiteral("n") << QStringLiteral("    ") << noSecret << ok << ok << ok;
    // Only spaces are removed from the secret; a tab stays in it and fails the alphabet check.
    QTest::newRow("tab") << QString() << QStringLiteral("n") << QStringLiteral("JBSW\tY3DP") << notBase32 << ok << ok << ok;
    QTest::newRow("hyphen") << QString() << QStringLiteral("n") << QStringLiteral("JBSW-Y3DP") << notBase32 << ok << ok << ok;
    QTest::newRow("digit 1") << QString() << QStringLiteral("n") << QStringLiteral("JBSW1") << notBase32 << ok << ok << ok;
    // Base32 digits run from 2 to 7 only, so 0, 1, 8 and 9 are refused.
    QTest::newRow("digit 8") << QString() << QStringLiteral("n") << QStringLiteral("JBSW8") << notBase32 << ok << ok << ok;
    QTest::newRow("digit 0") << QString() << QStringLiteral("n") << QStringLiteral("0AAA") << notBase32 << ok << ok << ok;
    // A Cyrillic letter is still outside A-Z after upper-casing.
    QTest::newRow("non-Latin letter") << QString() << QStringLiteral("n") << QStringLiteral("ЖAAA") << notBase32 << ok << ok << ok;
    // clang-format on
}

void TestManualEntry::rules()
{
    QFETCH(QString, issuer);
    QFETCH(QString, name);
    QFETCH(QString, secret);
    QFETCH(QString, error);
    QFETCH(QString, storedIssuer);
    QFETCH(QString, storedName);
    QFETCH(QString, storedSecret);

    // If no exception is thrown, message stays empty and the comparison with the expected message
    // fails the row.
    if (!error.isEmpty()) {
        QString message;
        try {
            (void)manualEntryAccount(issuer, name, secret);
        } catch (const FormatError& e) {
            message = e.message();
        }
        QCOMPARE(message, error);
        return;
    }
    const Account account = manualEntryAccount(issuer, name, secret);
    QCOMPARE(account.issuer(), storedIssuer);
    QCOMPARE(account.name(), storedName);
    QCOMPARE(account.secret(), storedSecret);
    // These values are not typed by the user; every manual entry gets them.
    QCOMPARE(account.algorithm(), QStringLiteral("SHA1"));
    QCOMPARE(account.digits(), 6);
    QCOMPARE(account.period(), 30);
}

void TestManualEntry::freshIdEachTime()
{
    // The pattern accepts a lower-case version 4 UUID without braces: the version digit must be 4
    // and the variant digit one of 8, 9, a or b.
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const Account first = manualEntryAccount(QString(), QStringLiteral("n"), QStringLiteral("AAAA"));
    const Account second = manualEntryAccount(QString(), QStringLiteral("n"), QStringLiteral("AAAA"));
    QVERIFY(uuid.match(first.id()).hasMatch());
    QVERIFY(uuid.match(second.id()).hasMatch());
    // The same secret twice gives two accounts.
    QVERIFY(first.id() != second.id());
}

QTEST_APPLESS_MAIN(TestManualEntry)
#include "tst_manual_entry.moc"
