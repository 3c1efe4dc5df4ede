/*
 * Tests the account value type: reading it from stored JSON and from server JSON, writing it back
 * to JSON, building the key that spots duplicates, and the names and defaults of its algorithms.
 * Stored JSON tolerates missing and null fields and falls back to defaults, while server JSON must
 * carry a non-empty id and secret. Wrong JSON types throw FormatError. It also checks that new
 * identifiers are random version-4 UUIDs.
 */
#include "core/account.h"
#include "core/algorithm.h"
#include "core/errors.h"
#include "core/uuid.h"

#include <QRegularExpression>
#include <QTest>

using namespace quillkey;

class TestAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromJsonDefaults();
    void fromJsonTypes_data();
    void fromJsonTypes();
    void toJsonOrderAndRoundTrip();
    void fromServerJson_data();
    void fromServerJson();
    void duplicateKey_data();
    void duplicateKey();
    void displayNameAndDefaults_data();
    void displayNameAndDefaults();
    void uuidShape();
};

void TestAccount::fromJsonDefaults()
{
    const Account account = Account::fromJson(Json::object());
    // Missing string fields become empty, and the parameters default to SHA1, 6 digits and 30
    // seconds. An explicit null reads the same as a missing field.
    QCOMPARE(account, Account(QString(), QString(), QString(), QString(), QStringLiteral("SHA1"), 6, 30));
    const Account nulls
        = Account::fromJson(Json::parse("{\"id\":null,\"algorithm\":null,\"digits\":null,\"period\":null}"));
    QCOMPARE(nulls, account);
}

void TestAccount::fromJsonTypes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("period");
    QTest::newRow("float digits") << QByteArray("{\"digits\":6.0}") << true << 6 << 30;
    // Numbers with fractions are truncated toward zero, so 8.9 gives 8 and -30.5 gives -30. A
    // negative period is accepted here.
    QTest::newRow("fraction truncated") << QByteArray("{\"digits\":8.9,\"period\":-30.5}") << true << 8 << -30;
    // A value beyond the int range is clamped to the int maximum rather than rejected.
    QTest::newRow("huge clamped") << QByteArray("{\"period\":1e300}") << true << 6 << 2147483647;
    // Only JSON numbers count for the numeric fields and only strings for the text fields; a wrong
    // type, or a top-level array, throws.
    QTest::newRow("text digits") << QByteArray("{\"digits\":\"6\"}") << false << 0 << 0;
    QTest::newRow("number name") << QByteArray("{\"name\":5}") << false << 0 << 0;
    QTest::newRow("bool period") << QByteArray("{\"period\":true}") << false << 0 << 0;
    QTest::newRow("list") << QByteArray("[1,2]") << false << 0 << 0;
}

void TestAccount::fromJsonTypes()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(int, digits);
    QFETCH(int, period);
    const Json value = parseJson(json);
    if (!ok) {
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)Account::fromJson(value));
        return;
    }
    const Account account = Account::fromJson(value);
    QCOMPARE(account.digits(), digits);
    QCOMPARE(account.period(), period);
}

void TestAccount::toJsonOrderAndRoundTrip()
{
    const Account account(QStringLiteral("id-1"), QStringLiteral("张三@例子.cn"), QStringLiteral("Git\"Hub"),
        QStringLiteral("JBFHX9CSUMMI2IFV"), QStringLiteral("sha256"), 8, 60);
    // Keys are written in a fixed order, non-ASCII text is written as is, and quotes are escaped.
    // Both the JSON value and its text must read back as an equal account.
    QCOMPARE(account.toJsonText(),
        QStringLiteral(
            "{\"id\":\"id-1\",\"name\":\"张三@例子.cn\",\"issuer\":\"Git\\\"Hub\",\"secret\":\"JBFHX9CSUMMI2IFV\","
            "\"algorithm\":\"sha256\",\"digits\":8,\"period\":60}"));
    QCOMPARE(Account::fromJson(account.toJson()), account);
    QCOMPARE(Account::fromJson(parseJson(account.toJsonText())), account);
}

void TestAccount::fromServerJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::newRow("complete") << QByteArray("{\"id\":\"a\",\"secret\":\"AB\",\"digits\":6}") << true;
    QTest::newRow("empty id") << QByteArray("{\"id\":\"\",\"secret\":\"AB\"}") << false;
    // An empty id, a missing secret, a numeric id or a non-object body are all refused with the
    // same message.
    QTest::newRow("missing secret") << QByteArray("{\"id\":\"a\"}") << false;
    QTest::newRow("numeric id") << QByteArray("{\"id\":1,\"secret\":\"AB\"}") << false;
    QTest::newRow("list") << QByteArray("[{\"id\":\"a\",\"secret\":\"AB\"}]") << false;
}

void TestAccount::fromServerJson()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    const Json value = parseJson(json);
    if (ok) {
        QCOMPARE(Account::fromServerJson(value).id(), QStringLiteral("a"));
        return;
    }
    try {
        (void)Account::fromServerJson(value);
        QFAIL("accepted");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), QStringLiteral("Invalid account response"));
    }
}

void TestAccount::duplicateKey_data()
{
    QTest::addColumn<Account>("other");
    QTest::addColumn<bool>("same");
    const auto make
        = [](const char* issuer, const char* name, const char* secret, const char* algorithm, int digits, int period) {
              return Account(QStringLiteral("x"), QString::fromUtf8(name), QString::fromUtf8(issuer),
                  QString::fromUtf8(secret), QString::fromUtf8(algorithm), digits, period);
          };
    // In the key, issuer and name are trimmed and lowercased, while secret and algorithm are
    // trimmed and uppercased. Digits and period are part of the key, so a difference in either
    // makes a different key.
    QTest::newRow("case and spaces") << make(" GITHUB ", "Alice ", " abc ", "sha1 ", 6, 30) << true;
    QTest::newRow("other digits") << make("GitHub", "alice", "ABC", "SHA1", 8, 30) << false;
    QTest::newRow("other period") << make("GitHub", "alice", "ABC", "SHA1", 6, 60) << false;
    QTest::newRow("other name") << make("GitHub", "bob", "ABC", "SHA1", 6, 30) << false;
}

void TestAccount::duplicateKey()
{
    QFETCH(Account, other);
    QFETCH(bool, same);
    const Account base(QStringLiteral("y"), QStringLiteral("alice"), QStringLiteral("GitHub"), QStringLiteral("ABC"));
    // The four-argument constructor fills in SHA1, 6 digits and 30 seconds, as the key shows.
    QCOMPARE(base.duplicateKey(), QStringLiteral("github|alice|ABC|SHA1|6|30"));
    QCOMPARE(other.duplicateKey() == base.duplicateKey(), same);
}

void TestAccount::displayNameAndDefaults_data()
{
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("defaults");
    // Algorithm text is trimmed and matched without regard to case. Only SHA1 with 6 digits counts
    // as default parameters here; unknown names such as MD5 are displayed as given.
    QTest::newRow("sha1") << QStringLiteral(" sha1 ") << 6 << QStringLiteral("SHA-1") << true;
    QTest::newRow("sha256") << QStringLiteral("sha256") << 6 << QStringLiteral("SHA-256") << false;
    QTest::newRow("sha512 8") << QStringLiteral("SHA512") << 8 << QStringLiteral("SHA-512") << false;
    QTest::newRow("md5") << QStringLiteral("MD5") << 6 << QStringLiteral("MD5") << false;
    QTest::newRow("sha1 8 digits") << QStringLiteral("SHA1") << 8 << QStringLiteral("SHA-1") << false;
}

void TestAccount::displayNameAndDefaults()
{
    QFETCH(QString, algorithm);
    QFETCH(int, digits);
    QFETCH(QString, display);
    QFETCH(bool, defaults);
    const Account account(QStringLiteral("i"), QString(), QString(), QStringLiteral("AB"), algorithm, digits, 30);
    QCOMPARE(account.algorithmDisplayName(), display);
    QCOMPARE(account.hasDefaultParameters(), defaults);
    QCOMPARE(algorithmDiagnosticText(algorithmFromText(QStringLiteral("sha512"))), QStringLiteral("Algorithm.SHA512"));
}

void TestAccount::uuidShape()
{
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    // All 1000 identifiers must match the version-4 pattern and be distinct, which the size of the
    // set confirms.
    for (int i = 0; i < 1000; ++i) {
        const QString id = newUuid();
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    QCOMPARE(seen.size(), 1000);
}

QTEST_APPLESS_MAIN(TestAccount)
#include "tst_account.moc"
