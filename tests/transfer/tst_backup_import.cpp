/*
 * Tests backup import through BackupImport::parse on text and parseFile on bytes: which format a
 * file is read as and which label it gets, how each account's fields are trimmed, normalised and
 * defaulted, and which message each failure gives. messageOf turns a thrown FormatError into its
 * message, so data rows can compare messages directly. Further tests fix the exact text that both
 * writers produce, check that their output reads back as the same accounts, and check the import
 * summary texts.
 */
#include "core/errors.h"
#include "core/json.h"
#include "transfer/aegis_json.h"
#include "transfer/backup_import.h"
#include "transfer/import_messages.h"
#include "transfer/import_result.h"
#include "transfer/quillkey_json.h"

#include <QRegularExpression>
#include <QTest>

using namespace quillkey;

namespace {

const QString kSecret = QStringLiteral("JBFHX9CSUMMI2IFV");

// Returns the FormatError's message, or a marker text when action returns normally; any other
// exception still reaches the test.
QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FormatError& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

bool isUuid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// Decodes the literal as UTF-8, so raw bytes such as EF BB BF become a single byte-order mark
// character.
QString json(const char* text)
{
    return QString::fromUtf8(text);
}

// One account with the default algorithm, digits and period, and one with all three set, so round
// trips cover both cases.
QList<Account> sample()
{
    return {
        Account(QStringLiteral("0f0e8d2c-1b2a-4c3d-8e4f-5a6b7c8d9e0f"), QStringLiteral("alice@example.com"),
            QStringLiteral("岚钥"), kSecret),
        Account(QStringLiteral("id-2"), QStringLiteral("bob"), QStringLiteral("Bank"),
            QStringLiteral("MZXW6YTBOI======"), QStringLiteral("SHA512"), 8, 60),
    };
}

} // namespace

class TestBackupImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyFiles_data();
    void emptyFiles();
    void accountsJson_data();
    void accountsJson();
    void candidateFields();
    void jsonFailures_data();
    void jsonFailures();
    void aegis();
    void aegisInsideDb();
    void aegisFailures_data();
    void aegisFailures();
    void textAndLinkFiles();
    void strictUtf8();
    void hostileJson();
    void readAsTheDocumentSaysIt_data();
    void readAsTheDocumentSaysIt();
    void fileSlices();
    void printedResult();
    void quillkeyJsonWrite();
    void aegisWrite();
    void writtenFilesReadBack();
    void messages_data();
    void messages();
};

void TestBackupImport::emptyFiles_data()
{
    // Text that is empty after dropping white space and a leading byte-order mark counts as an
    // empty file, not as bad JSON.
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("white space") << QStringLiteral(" \r\n\t ");
    QTest::newRow("byte-order mark") << QStringLiteral("\uFEFF");
    QTest::newRow("mark and spaces") << QStringLiteral("\uFEFF \n ");
}

void TestBackupImport::emptyFiles()
{
    QFETCH(QString, text);
    QCOMPARE(messageOf([&] { (void)BackupImport::parse(text); }), QStringLiteral("所选文件为空。"));
}

void TestBackupImport::accountsJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("bare list") << json(
        "[{\"name\":\"a\",\"secret\":\"JBSWY3DP\"},{\"name\":\"b\",\"secret\":\"JBSWY3DP\"}]")
                               << QStringList {QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("own backup") << json(
        "{\"format\":\"quillkey.accounts\",\"version\":1,\"exportedAt\":\"x\",\n"
        "        \"accounts\":[{\"name\":\"a\",\"secret\":\"JBSWY3DP\"},{\"name\":\"b\",\"secret\":\"JBSWY3DP\"}]}")
                                << QStringList {QStringLiteral("a"), QStringLiteral("b")};
    // A lone object is read as one account, with key and account accepted in place of secret and
    // name.
    QTest::newRow("single object with key and account")
        << json("{\"key\":\"JBSWY3DP\",\"account\":\"a\"}") << QStringList {QStringLiteral("a")};
    // label also stands in for name, and the byte-order mark and white space around the list are
    // dropped.
    QTest::newRow("byte-order mark and spaces")
        << json("\xEF\xBB\xBF  [{\"label\":\"a\",\"secret\":\"x\"}]\n") << QStringList {QStringLiteral("a")};
    // Items that are not objects, and objects without a secret, are skipped without error; only b
    // remains.
    QTest::newRow("other candidates skipped")
        << json("[1,\"x\",null,[],{\"name\":\"a\"},{\"name\":\"b\",\"secret\":\"JBSWY3DP\"}]")
        << QStringList {QStringLiteral("b")};
    // An otpauth URI member takes precedence over the separate name and secret members.
    QTest::newRow("uri member wins") << json("[{\"name\":\"ignored\",\"secret\":\"AAAA\",\n"
                                             "        \"otpauthUri\":\"otpauth://totp/I:fromuri?secret=JBSWY3DP\"}]")
                                     << QStringList {QStringLiteral("fromuri")};
    // A URI that is not an otpauth link is ignored, and the account is built from its other
    // members.
    QTest::newRow("uri that is not otpauth")
        << json("[{\"uri\":\"https://example.com\",\"name\":\"members\",\"secret\":\"A\"}]")
        << QStringList {QStringLiteral("members")};
    // A blank URI member does not end the search; the next URI member is used.
    QTest::newRow("empty uri falls through to the next")
        << json("[{\"otpauthUri\":\" \",\n"
                "        \"otpAuthUri\":\"otpauth://totp/second?secret=JBSWY3DP\"}]")
        << QStringList {QStringLiteral("second")};
}

void TestBackupImport::accountsJson()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    const ImportResult result = BackupImport::parse(text);
    // Every row is read as the own format, including a bare list and a single object.
    QCOMPARE(result.sourceLabel, QStringLiteral("岚钥 JSON"));
    QCOMPARE(result.unsupportedCount, 0);
    QStringList read;
    for (const Account& account : result.accounts) {
        read.append(account.name());
    }
    QCOMPARE(read, names);
}

void TestBackupImport::candidateFields()
{
    const ImportResult result = BackupImport::parse(json(
        "[\n"
        "        {\"id\":\" own-id \",\"name\":\" alice \",\"issuer\":\" Acme \",\"secret\":\"jbsw "
        "y3dp\",\"algorithm\":\" sha256 \",\"digits\":8,\"period\":60},\n"
        "        {\"id\":5,\"account\":\"b\",\"provider\":\"P\",\"key\":\"\\tab cd\\n\",\"digits\":\"8\",\"period\":\" "
        "45 \"},\n"
        "        {\"label\":\"c\",\"secret\":\"x\",\"issuer\":\"\",\"digits\":6.0,\"period\":\"30s\"},\n"
        "        {\"name\":\"d\",\"secret\":\"   \",\"key\":\"JBSWY3DP\",\"digits\":9999999999,\"algorithm\":\"\"},\n"
        "        {\"name\":\"e\",\"secret\":\"A\",\"digits\":-1,\"period\":true}\n"
        "    ]"));
    QCOMPARE(result.accounts.size(), 5);

    const Account& a = result.accounts[0];
    // Text fields are trimmed. The secret loses its inner spaces and is upper-cased, e.g. jbsw
    // y3dp becomes JBSWY3DP, and the algorithm is trimmed and upper-cased.
    QCOMPARE(a.id(), QStringLiteral("own-id"));
    QCOMPARE(a.name(), QStringLiteral("alice"));
    QCOMPARE(a.issuer(), QStringLiteral("Acme"));
    QCOMPARE(a.secret(), QStringLiteral("JBSWY3DP"));
    QCOMPARE(a.algorithm(), QStringLiteral("SHA256"));
    QCOMPARE(a.digits(), 8);
    QCOMPARE(a.period(), 60);

    const Account& b = result.accounts[1];
    // A numeric id is not used and a fresh UUID is generated instead; digits and period written as
    // strings, with spaces too, are read as numbers.
    QVERIFY2(isUuid(b.id()), qPrintable(b.id()));
    QCOMPARE(b.name(), QStringLiteral("b"));
    QCOMPARE(b.issuer(), QStringLiteral("P"));
    QCOMPARE(b.secret(), QStringLiteral("\tABCD\n")); // only spaces go; nothing is checked
    QCOMPARE(b.digits(), 8);
    QCOMPARE(b.period(), 45);

    const Account& c = result.accounts[2];
    // An empty issuer becomes the placeholder text. 6.0 counts as 6, 30s is not a number so the
    // period falls back to 30, and an absent algorithm gives SHA1.
    QCOMPARE(c.issuer(), QStringLiteral("未知"));
    QCOMPARE(c.secret(), QStringLiteral("X"));
    QCOMPARE(c.algorithm(), QStringLiteral("SHA1"));
    QCOMPARE(c.digits(), 6);
    QCOMPARE(c.period(), 30);

    const Account& d = result.accounts[3];
    // A blank secret gives way to key. Digits beyond int range fall back to 6, and an empty
    // algorithm falls back to SHA1.
    QCOMPARE(d.secret(), QStringLiteral("JBSWY3DP"));
    QCOMPARE(d.digits(), 6);
    QCOMPARE(d.algorithm(), QStringLiteral("SHA1"));

    // Digits of -1 are kept as given, while a boolean period falls back to 30.
    QCOMPARE(result.accounts[4].digits(), -1);
    QCOMPARE(result.accounts[4].period(), 30);
}

void TestBackupImport::jsonFailures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // Structure errors: an object that is neither an account nor a known container, entries that
    // are not an array, a string db, or a db without entries.
    QTest::newRow("object without account members") << json("{\"name\":\"a\"}") << "不支持该 JSON 结构。";
    QTest::newRow("entries not an array") << json("{\"entries\":{\"a\":1}}") << "不支持该 JSON 结构。";
    QTest::newRow("encrypted Aegis vault")
        << json("{\"version\":1,\"header\":{},\"db\":\"c2VjcmV0\"}") << "不支持该 JSON 结构。";
    QTest::newRow("db without entries") << json("{\"db\":{\"version\":2}}") << "不支持该 JSON 结构。";
    // A recognised shape holding nothing usable (a key with no name, an empty list, or accounts
    // whose secret is empty) gives the no-valid-accounts message instead.
    QTest::newRow("key without a name") << json("{\"key\":\"JBSWY3DP\"}") << "文件中没有有效账户。";
    QTest::newRow("empty list") << json("[]") << "文件中没有有效账户。";
    QTest::newRow("accounts not usable") << json("{\"accounts\":[{\"name\":\"a\",\"secret\":\"\"}]}")
                                         << "文件中没有有效账户。";
    // One unsupported otpauth URI fails the whole file, unlike items that are merely unusable.
    QTest::newRow("bad otpauth uri fails the file")
        << json("[{\"name\":\"a\",\"secret\":\"JBSWY3DP\"},{\"uri\":\"otpauth://hotp/x?secret=JBSWY3DP\"}]")
        << "仅支持 TOTP 账户。";
    QTest::newRow("syntax error") << json("[{\"name\":\"a\",}]") << "JSON 文件 无效：第 1 行第 14 列有语法错误。";
    QTest::newRow("trailing text") << json("{} x") << "JSON 文件 无效：第 1 行第 4 列有语法错误。";
    QTest::newRow("error on a later line")
        << json("[\n  {\"name\": \"a\" \"secret\": \"JBSWY3DP\"}\n]") << "JSON 文件 无效：第 2 行第 23 列有语法错误。";
    // Text that ends early is placed one past its last character: the input is 20 characters long,
    // which gives column 21.
    QTest::newRow("cut short") << json("{\"entries\":[{\"info\":") << "JSON 文件 无效：第 1 行第 21 列有语法错误。";
}

void TestBackupImport::jsonFailures()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(messageOf([&] { (void)BackupImport::parse(text); }), message);
}

void TestBackupImport::aegis()
{
    // Type matching ignores case. hotp and STEAM count as unsupported, and an entry without a type
    // is read as TOTP. Entries with no info, non-object info, an empty name or no secret, and the
    // bare 42, are dropped without being counted.
    const ImportResult result = BackupImport::parse(
        json("{\"version\":1,\"accounts\":[],\"entries\":[\n"
             "        {\"type\":\"totp\",\"uuid\":\" u1 \",\"name\":\" alice \",\"issuer\":\" Acme \",\"icon\":null,\n"
             "         \"info\":{\"secret\":\"jbsw y3dp\",\"algo\":\"sha256\",\"digits\":8,\"period\":60}},\n"
             "        {\"type\":\"hotp\",\"name\":\"h\",\"info\":{\"secret\":\"JBSWY3DP\",\"counter\":1}},\n"
             "        {\"type\":\"STEAM\",\"name\":\"s\",\"info\":{\"secret\":\"JBSWY3DP\"}},\n"
             "        {\"name\":\"no type\",\"info\":{\"secret\":\"JBSWY3DP\"}},\n"
             "        {\"type\":\"TOTP\",\"name\":\"no info\"},\n"
             "        {\"type\":\"totp\",\"name\":\"info not object\",\"info\":\"x\"},\n"
             "        {\"type\":\"totp\",\"name\":\"\",\"info\":{\"secret\":\"JBSWY3DP\"}},\n"
             "        {\"type\":\"totp\",\"name\":\"no secret\",\"info\":{}},\n"
             "        {\"type\":\"totp\",\"name\":\"defaults\",\"uuid\":\"\",\"issuer\":\"  "
             "\",\"info\":{\"secret\":\"A\",\"digits\":\"7\",\"period\":1.5}},\n"
             "        42\n"
             "    ]}"));
    // The file also has an empty accounts list, but its entries list decides the format.
    QCOMPARE(result.sourceLabel, QStringLiteral("Aegis JSON"));
    QCOMPARE(result.unsupportedCount, 2);
    QCOMPARE(result.accounts.size(), 3);

    const Account& a = result.accounts[0];
    QCOMPARE(a.id(), QStringLiteral("u1"));
    QCOMPARE(a.name(), QStringLiteral("alice"));
    QCOMPARE(a.issuer(), QStringLiteral("Acme"));
    QCOMPARE(a.secret(), QStringLiteral("JBSWY3DP"));
    QCOMPARE(a.algorithm(), QStringLiteral("SHA256"));
    QCOMPARE(a.digits(), 8);
    QCOMPARE(a.period(), 60);

    QCOMPARE(result.accounts[1].name(), QStringLiteral("no type"));
    QCOMPARE(result.accounts[1].algorithm(), QStringLiteral("SHA1"));

    // An empty uuid is replaced by a generated one and a blank issuer by the placeholder. Digits
    // given as "7" are read, and the non-integer period 1.5 falls back to 30.
    const Account& d = result.accounts[2];
    QVERIFY(isUuid(d.id()));
    QCOMPARE(d.issuer(), QStringLiteral("未知"));
    QCOMPARE(d.digits(), 7);
    QCOMPARE(d.period(), 30);
}

void TestBackupImport::aegisInsideDb()
{
    // Entries inside an object-valued db are read the same way as top-level entries.
    const ImportResult result
        = BackupImport::parse(json("{\"version\":1,\"header\":{\"slots\":null,\"params\":null},\n"
                                   "        "
                                   "\"db\":{\"version\":2,\"entries\":[{\"type\":\"totp\",\"uuid\":\"u\",\"name\":"
                                   "\"n\",\"issuer\":\"i\",\"info\":{\"secret\":\"JBSWY3DP\"}},\n"
                                   "        {\"type\":\"hotp\",\"name\":\"h\",\"info\":{\"secret\":\"JBSWY3DP\"}}]}}"));
    QCOMPARE(result.sourceLabel, QStringLiteral("Aegis JSON"));
    QCOMPARE(result.unsupportedCount, 1);
    QCOMPARE(result.accounts.size(), 1);
    QCOMPARE(result.accounts[0].id(), QStringLiteral("u"));
}

void TestBackupImport::aegisFailures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty: the type check's own message

    // An unsupported type and an entry without info leave nothing to import, so parsing fails
    // instead of returning an empty result.
    QTest::newRow("nothing usable") << json("{\"entries\":[{\"type\":\"hotp\"},{\"type\":\"totp\",\"name\":\"x\"}]}")
                                    << "Aegis 文件中没有受支持的 TOTP 条目。";
    QTest::newRow("empty entries") << json("{\"entries\":[]}") << "Aegis 文件中没有受支持的 TOTP 条目。";
    // A field of the wrong JSON type fails the whole file with the entry-field message, whereas a
    // missing field only drops its entry.
    QTest::newRow("numeric type") << json("{\"entries\":[{\"type\":1,\"name\":\"n\",\"info\":{\"secret\":\"A\"}}]}")
                                  << "";
    QTest::newRow("numeric name") << json("{\"entries\":[{\"name\":5,\"info\":{\"secret\":\"A\"}}]}") << "";
    QTest::newRow("numeric secret") << json("{\"entries\":[{\"name\":\"n\",\"info\":{\"secret\":5}}]}") << "";
    QTest::newRow("object issuer") << json("{\"entries\":[{\"name\":\"n\",\"issuer\":{},\"info\":{\"secret\":\"A\"}}]}")
                                   << "";
    QTest::newRow("array algo") << json("{\"entries\":[{\"name\":\"n\",\"info\":{\"secret\":\"A\",\"algo\":[]}}]}")
                                << "";
}

void TestBackupImport::aegisFailures()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    const QString actual = messageOf([&] { (void)BackupImport::parse(text); });
    if (message.isEmpty()) {
        QVERIFY2(actual.startsWith(QStringLiteral("Aegis 条目的 ")), qPrintable(actual));
    } else {
        QCOMPARE(actual, message);
    }
}

void TestBackupImport::textAndLinkFiles()
{
    // A single otpauth line with white space around it.
    ImportResult result = BackupImport::parse(QStringLiteral("\n otpauth://totp/a?secret=JBSWY3DP \n"));
    QCOMPARE(result.sourceLabel, QStringLiteral("otpauth 文本"));
    QCOMPARE(result.accounts.size(), 1);

    // The comment line before the link does not stop the read; the link yields one account and one
    // unsupported entry.
    result = BackupImport::parse(
        QStringLiteral("# one link\notpauth-migration://offline?data=CgwKBUhlbGxvEgFhMAIKBQoBAjAB"));
    QCOMPARE(result.sourceLabel, QStringLiteral("Google 验证器迁移"));
    QCOMPARE(result.accounts.size(), 1);
    QCOMPARE(result.unsupportedCount, 1);

    QCOMPARE(messageOf([] { (void)BackupImport::parse(QStringLiteral("hello")); }),
        QStringLiteral("仅支持岚钥 JSON、Aegis JSON、Google 迁移文本和 otpauth:// 文本。"));
}

void TestBackupImport::strictUtf8()
{
    // parseFile drops a UTF-8 byte-order mark and decodes the three-byte sequence into the single
    // character expected.
    QCOMPARE(BackupImport::parseFile(QByteArray("\xEF\xBB\xBF[{\"name\":\"\xE5\xB2\x9A\",\"secret\":\"A\"}]"))
                 .accounts[0]
                 .name(),
        QStringLiteral("岚"));
    // Each input must be refused as a whole: a lone FF byte, an overlong two-byte form, an encoded
    // surrogate, and a sequence cut off at the end.
    for (const QByteArray& bad : {QByteArray("[{\"name\":\"\xFF\"}]"), QByteArray("otpauth://totp/\xC0\xAF"),
             QByteArray("\xED\xA0\x80"), QByteArray("ab\xE5\xB2")}) {
        QCOMPARE(messageOf([&] { (void)BackupImport::parseFile(bad); }), QStringLiteral("文本不是有效的 UTF-8 编码。"));
    }
}

void TestBackupImport::hostileJson()
{
    // Deep nesting is refused before the recursive parser sees it.
    const QString deep = QString(100000, u'[') + QString(100000, u']');
    // Arrays 100000 levels deep and objects 5000 levels deep both get the depth message; the exact
    // limit is not fixed by this test.
    QCOMPARE(messageOf([&] { (void)BackupImport::parse(deep); }), QStringLiteral("JSON 嵌套层级过深。"));
    const QString deepObjects = QStringLiteral("{\"a\":").repeated(5000) + u'1' + QString(5000, u'}');
    QCOMPARE(messageOf([&] { (void)BackupImport::parse(deepObjects); }), QStringLiteral("JSON 嵌套层级过深。"));

    // A large flat file reads through.
    QString big = QStringLiteral("[");
    // 20000 valid accounts and a trailing empty object, which is skipped, so the count is exactly
    // 20000.
    for (int i = 0; i < 20000; ++i) {
        big += QStringLiteral("{\"name\":\"n%1\",\"secret\":\"JBSWY3DP\"},").arg(i);
    }
    big += QStringLiteral("{}]");
    QCOMPARE(BackupImport::parse(big).accounts.size(), 20000);

    QCOMPARE(messageOf([] { (void)BackupImport::parse(QStringLiteral("{\"entries\":[{\"info\":")); }),
        QStringLiteral("JSON 文件 无效：第 1 行第 21 列有语法错误。"));
}

void TestBackupImport::readAsTheDocumentSaysIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("names"); // empty: the message is in label
    const QString own = QStringLiteral("岚钥 JSON");
    const QString aegis = QStringLiteral("Aegis JSON");

    // The file is read in one pass; what it gives is still what its whole JSON value says.
    QTest::newRow("accounts before entries") << json("{\"accounts\":[{\"name\":\"own\",\"secret\":\"A\"}],"
                                                     "\"entries\":[{\"name\":\"aegis\",\"info\":{\"secret\":\"A\"}}]}")
                                             << aegis << QStringList {QStringLiteral("aegis")};
    // For a repeated member only the last value counts, as if the whole value had been parsed
    // first.
    QTest::newRow("a repeated member counts with its last value")
        << json("{\"entries\":[{\"name\":\"first\",\"info\":{\"secret\":\"A\"}}],"
                "\"entries\":[{\"name\":\"second\",\"info\":{\"secret\":\"A\"}}]}")
        << aegis << QStringList {QStringLiteral("second")};
    // The later non-array entries replaces the list, so the file is read as the own format through
    // accounts.
    QTest::newRow("entries replaced by an object")
        << json("{\"entries\":[{\"name\":\"gone\",\"info\":{\"secret\":\"A\"}}],"
                "\"accounts\":[{\"name\":\"own\",\"secret\":\"A\"}],\"entries\":{}}")
        << own << QStringList {QStringLiteral("own")};
    // The last db has no entries, so the object falls back to one account built from key and name.
    QTest::newRow("db replaced by one without entries")
        << json("{\"db\":{\"entries\":[{\"name\":\"gone\",\"info\":{\"secret\":\"A\"}}]},"
                "\"db\":{\"version\":2},\"key\":\"A\",\"name\":\"single\"}")
        << own << QStringList {QStringLiteral("single")};
    // A list that would fail is never checked once a later member replaces it.
    QTest::newRow("a failing list that is replaced")
        << json("{\"entries\":[{\"type\":1}],\"entries\":[{\"name\":\"ok\",\"info\":{\"secret\":\"A\"}}]}") << aegis
        << QStringList {QStringLiteral("ok")};
    // The unsupported URI in accounts would fail the own format, but the file is read through
    // entries, so that error never shows.
    QTest::newRow("a failing list of the format not read")
        << json("{\"accounts\":[{\"uri\":\"otpauth://hotp/x?secret=A\"}],"
                "\"entries\":[{\"name\":\"aegis\",\"info\":{\"secret\":\"A\"}}]}")
        << aegis << QStringList {QStringLiteral("aegis")};
    // A type error in a later entry fails the file even though an earlier entry was fine.
    QTest::newRow("a failing entry after a good one")
        << json("{\"entries\":[{\"name\":\"a\",\"info\":{\"secret\":\"A\"}},{\"type\":1}]}")
        << QStringLiteral("Aegis 条目的 type 字段类型无效：应为文本，实为 number。") << QStringList();
    // A container value is still reported with its own JSON type, array here.
    QTest::newRow("a container kept for its type")
        << json("{\"entries\":[{\"name\":\"n\",\"issuer\":[\"x\"],\"info\":{\"secret\":\"A\"}}]}")
        << QStringLiteral("Aegis 条目的 issuer 字段类型无效：应为文本，实为 array。") << QStringList();
    // Member names count only at the top level and directly in candidates: extra and icon add
    // nothing, and the second item is skipped for lacking a secret.
    QTest::newRow("the same names elsewhere are not read")
        << json("[{\"name\":\"a\",\"secret\":\"A\",\"extra\":{\"name\":\"x\",\"secret\":\"B\"},"
                "\"icon\":{\"entries\":[1]}},{\"accounts\":[{\"name\":\"x\",\"secret\":\"B\"}]}]")
        << own << QStringList {QStringLiteral("a")};
    // The syntax error wins over an account error earlier in the text; the stray ] is character
    // 40.
    QTest::newRow("an account's failure before a syntax error")
        << json("[{\"uri\":\"otpauth://hotp/x?secret=A\"}, {]")
        << QStringLiteral("JSON 文件 无效：第 1 行第 40 列有语法错误。") << QStringList();
    // Unicode white space around the value, such as ideographic, em and no-break spaces, is
    // trimmed as well.
    QTest::newRow("white space of any kind around")
        << QStringLiteral("\u3000\u2003[{\"name\":\"a\",\"secret\":\"A\"}]\u00A0\n") << own
        << QStringList {QStringLiteral("a")};
    QTest::newRow("places counted from the text without white space around")
        << QStringLiteral("\n\n\u3000[1,]\n\n") << QStringLiteral("JSON 文件 无效：第 1 行第 4 列有语法错误。")
        << QStringList();
    // A number beyond double range gives the plain invalid-JSON message without a position.
    QTest::newRow("a number too large") << json("[{\"name\":\"a\",\"secret\":\"A\",\"digits\":1e999}]")
                                        << QStringLiteral("JSON 文件 无效。") << QStringList();
}

void TestBackupImport::readAsTheDocumentSaysIt()
{
    QFETCH(QString, text);
    QFETCH(QString, label);
    QFETCH(QStringList, names);
    // An empty names list means the row expects a failure, and label holds its message.
    if (names.isEmpty()) {
        QCOMPARE(messageOf([&] { (void)BackupImport::parse(text); }), label);
        return;
    }
    const ImportResult result = BackupImport::parse(text);
    QCOMPARE(result.sourceLabel, label);
    QStringList actual;
    for (const Account& account : result.accounts) {
        actual.append(account.name());
        // Every row uses secret A, so this check also shows that each account came from the
        // intended list.
        QCOMPARE(account.secret(), QStringLiteral("A"));
    }
    QCOMPARE(actual, names);
}

void TestBackupImport::fileSlices()
{
    // The bytes are checked as UTF-8 in slices of 64 KiB; characters across a slice's end are whole.
    for (int shift = 0; shift < 3; ++shift) {
        // Shifts of 0, 1 and 2 put the 65536 boundary at each of the three byte offsets within a
        // character: 65536 minus the 23-byte head minus shift leaves remainders 2, 1 and 0 modulo
        // 3.
        const QByteArray head = "[{\"secret\":\"A\",\"name\":\"" + QByteArray(shift, 'x');
        QByteArray name;
        while (head.size() + name.size() < 70000) {
            name += "\xE5\xB2\x9A"; // 岚
        }
        const QByteArray file = head + name + "\"}]";
        QCOMPARE(BackupImport::parseFile(file).accounts[0].name(), QString::fromUtf8(QByteArray(shift, 'x') + name));

        QByteArray broken = file;
        // Offset 65536 is the first byte of the second slice, and a bad byte there must still be
        // caught.
        broken[65536] = '\xFF';
        QCOMPARE(
            messageOf([&] { (void)BackupImport::parseFile(broken); }), QStringLiteral("文本不是有效的 UTF-8 编码。"));
        // Dropping the closing quote, brace and bracket and ending on two of a character's three
        // bytes: a character cut off by the end of the file fails too.
        QCOMPARE(messageOf([&] { (void)BackupImport::parseFile(file.left(file.size() - 3) + "\xE5\xB2"); }),
            QStringLiteral("文本不是有效的 UTF-8 编码。"));
    }
}

void TestBackupImport::printedResult()
{
    const QList<Account> accounts {
        Account(QStringLiteral("1"), QStringLiteral("quote \" backslash \\ tab \t line\nbreak \u0001"),
            QStringLiteral("岚钥 😀"), kSecret, QStringLiteral("SHA256"), 8, 60),
        Account(QStringLiteral("2"), QStringLiteral("b"), QStringLiteral("Bank"), kSecret),
    };
    for (const ImportResult& result : {ImportResult {QStringLiteral("Aegis JSON"), accounts, 3},
             ImportResult {QStringLiteral("岚钥 JSON"), accounts.mid(1), 0},
             ImportResult {QStringLiteral("otpauth 文本"), {}, 0}}) {
        // importResultJsonText must give the same text as importResultToJson dumped with indent 2,
        // for names with quotes, backslashes, control characters and a character outside the BMP,
        // and for an empty result.
        QCOMPARE(importResultJsonText(result), dumpJson(importResultToJson(result), 2));
    }
}

void TestBackupImport::quillkeyJsonWrite()
{
    const Clock clock = [] { return qint64(1772352309042); }; // 2026-03-01T08:05:09.042Z
    // The injected clock fixes exportedAt. Members are written in the order format, version,
    // exportedAt, accounts, and an account without explicit values gets SHA1, 6 digits and period
    // 30.
    const QString text = QuillkeyJson::write({sample()[0]}, clock);
    QCOMPARE(text,
        QStringLiteral("{\n"
                       "  \"format\": \"quillkey.accounts\",\n"
                       "  \"version\": 1,\n"
                       "  \"exportedAt\": \"2026-03-01T08:05:09.042Z\",\n"
                       "  \"accounts\": [\n"
                       "    {\n"
                       "      \"id\": \"0f0e8d2c-1b2a-4c3d-8e4f-5a6b7c8d9e0f\",\n"
                       "      \"name\": \"alice@example.com\",\n"
                       "      \"issuer\": \"岚钥\",\n"
                       "      \"secret\": \"JBFHX9CSUMMI2IFV\",\n"
                       "      \"algorithm\": \"SHA1\",\n"
                       "      \"digits\": 6,\n"
                       "      \"period\": 30\n"
                       "    }\n"
                       "  ]\n"
                       "}"));
    // With no accounts the member is still written as an empty array.
    const Json empty = parseJson(QuillkeyJson::write({}, clock));
    QVERIFY(empty.at("accounts").is_array());
    QVERIFY(empty.at("accounts").empty());
}

void TestBackupImport::aegisWrite()
{
    const Account account(QStringLiteral("u"), QStringLiteral("n \"q\""), QStringLiteral("岚钥"), QStringLiteral("abc"),
        QStringLiteral("sha256"), 8, 60);
    // The writer upper-cases the algorithm (sha256 becomes SHA256) but keeps the secret as given,
    // writes icon as null and escapes the quotes in names.
    QCOMPARE(AegisJson::write({account}),
        QStringLiteral("{\n"
                       "  \"version\": 1,\n"
                       "  \"entries\": [\n"
                       "    {\n"
                       "      \"type\": \"totp\",\n"
                       "      \"uuid\": \"u\",\n"
                       "      \"name\": \"n \\\"q\\\"\",\n"
                       "      \"issuer\": \"岚钥\",\n"
                       "      \"icon\": null,\n"
                       "      \"info\": {\n"
                       "        \"secret\": \"abc\",\n"
                       "        \"algo\": \"SHA256\",\n"
                       "        \"digits\": 8,\n"
                       "        \"period\": 60\n"
                       "      }\n"
                       "    }\n"
                       "  ]\n"
                       "}"));
}

void TestBackupImport::writtenFilesReadBack()
{
    const QList<Account> accounts = sample();
    // Both writers' output parses back to accounts equal to the input, ids included.
    for (const QString& text : {QuillkeyJson::write(accounts), AegisJson::write(accounts)}) {
        const ImportResult result = BackupImport::parse(text);
        QCOMPARE(result.accounts, accounts);
    }
    // An empty issuer comes back as "未知".
    const Account noIssuer(QStringLiteral("x"), QStringLiteral("n"), QString(), kSecret);
    QCOMPARE(BackupImport::parse(AegisJson::write({noIssuer})).accounts[0].issuer(), QStringLiteral("未知"));
    QCOMPARE(BackupImport::parse(QuillkeyJson::write({noIssuer})).accounts[0].issuer(), QStringLiteral("未知"));
}

void TestBackupImport::messages_data()
{
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("unsupported");
    QTest::addColumn<QString>("longText");
    QTest::addColumn<QString>("shortText");
    // The long text names the source label and the short one does not; the unsupported clause
    // appears only when that count is nonzero.
    QTest::newRow("all supported") << 2 << 1 << 0 << "已从 Aegis JSON 导入 2 个账户，跳过 1 个重复账户。"
                                   << "已导入 2 个账户，跳过 1 个重复账户。";
    QTest::newRow("unsupported") << 2 << 1 << 2
                                 << "已从 Aegis JSON 导入 2 个账户，跳过 1 个重复账户，另有 2 个不支持的非 TOTP 条目。"
                                 << "已导入 2 个账户，跳过 1 个重复账户，另有 2 个不支持的非 TOTP 条目。";
    // Large counts are written without digit grouping.
    QTest::newRow("no grouping") << 12345 << 0 << 0 << "已从 Aegis JSON 导入 12345 个账户，跳过 0 个重复账户。"
                                 << "已导入 12345 个账户，跳过 0 个重复账户。";
}

void TestBackupImport::messages()
{
    QFETCH(int, added);
    QFETCH(int, skipped);
    QFETCH(int, unsupported);
    QFETCH(QString, longText);
    QFETCH(QString, shortText);
    const AddOutcome outcome {added, skipped};
    QCOMPARE(ImportMessages::longMessage(QStringLiteral("Aegis JSON"), outcome, unsupported), longText);
    QCOMPARE(ImportMessages::shortMessage(outcome, unsupported), shortText);
}

QTEST_APPLESS_MAIN(TestBackupImport)
#include "tst_backup_import.moc"
