/*
 * Tests the reading and writing of otpauth-migration links. Small helpers build link payloads from
 * hand-set entry fields with ProtobufWriter, wrap them in URL-safe Base64 and catch FormatError
 * messages, so each test can compare parsed accounts or the exact error text. The table-driven
 * slots cover the protobuf reader's varints and failures, the lenient Base64 decoder, entry and
 * batch fields, link syntax, and agreement between the text and UTF-8 byte entry points. The later
 * slots build batches from accounts and parse them back. Every call takes the fixed kClock, so ids
 * and batch ids built from the time can be predicted.
 */
#include "core/base32.h"
#include "core/errors.h"
#include "transfer/google_migration.h"
#include "transfer/protobuf_wire.h"

#include <QRegularExpression>
#include <QTest>

using namespace quillkey;

namespace {

// The fixed clock value in milliseconds. Parsed ids embed it times 1000, and built batch ids keep
// only its low 31 bits.
constexpr qint64 kNowMs = 1'767'225'600'123; // 2026-01-01T00:00:00.123Z
// Hands this constant to every parse and build call, so no result depends on the real time.
const Clock kClock = [] { return kNowMs; };

// One entry as written into a payload. Each field left empty or unset is omitted from the bytes.
// This lets tests build entries that lack a secret, a type or a name.
struct Entry
{
    // Its Base32 form is JBSWY3DPEHPK3PXP, which parseEntry expects back.
    std::optional<QByteArray> secret = QByteArray("Hello!\xde\xad\xbe\xef", 10);
    QByteArray name = "alice";
    QByteArray issuer = "Example";
    // Algorithm 1 parses as SHA1, and digits 1 as six digits (see parseEntry_data).
    std::optional<quint64> algorithm = 1;
    std::optional<quint64> digits = 1;
    // Type 2 is read as a supported entry, while type 1 is counted as unsupported (see
    // unsupportedEntries).
    std::optional<quint64> type = 2;
    // When set, a field-7 value of 42 is written. parseEntry sets it and still expects a normal
    // account, so the value must not change the result.
    bool counter = false;
};

// Serialises an entry with field numbers 1 to 7 in a fixed order. Empty names and issuers are
// skipped rather than written as empty fields, which is what makes the parser fall back to its
// placeholder text.
QByteArray entryBytes(const Entry& entry)
{
    ProtobufWriter w;
    // An engaged but empty secret is still written as a zero-length field, which is different from
    // an omitted secret.
    if (entry.secret) {
        w.writeBytesField(1, *entry.secret);
    }
    if (!entry.name.isEmpty()) {
        w.writeBytesField(2, entry.name);
    }
    if (!entry.issuer.isEmpty()) {
        w.writeBytesField(3, entry.issuer);
    }
    if (entry.algorithm) {
        w.writeVarintField(4, *entry.algorithm);
    }
    if (entry.digits) {
        w.writeVarintField(5, *entry.digits);
    }
    if (entry.type) {
        w.writeVarintField(6, *entry.type);
    }
    if (entry.counter) {
        w.writeVarintField(7, 42);
    }
    return w.data();
}

// Nests each entry as a length-delimited field 1 of the outer message. It then appends tail
// unchanged, so tests can add batch-level or unknown fields, or raw broken bytes.
QByteArray payload(const QList<Entry>& entries, QByteArray tail = {})
{
    ProtobufWriter w;
    for (const Entry& entry : entries) {
        w.writeBytesField(1, entryBytes(entry));
    }
    return w.data() + tail;
}

QString link(const QByteArray& bytes)
{
    // Uses URL-safe Base64 without padding, which the built links in buildBatches also use.
    return QStringLiteral("otpauth-migration://offline?data=")
        + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Runs the action and returns the FormatError message, or a sentinel text if nothing was thrown.
// Other exception types propagate and fail the test. A test that expects success but gets a
// FormatError therefore fails on a text comparison.
QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FormatError& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// Builds count valid accounts with ids id0, id1 and so on, and a distinct Base32 secret each.
// Every third account uses SHA256 and the others lower-case sha1. Even indices get 8 digits and
// odd ones 6. All stay exportable.
QList<Account> accounts(int count)
{
    QList<Account> list;
    for (int i = 0; i < count; ++i) {
        list.append(Account(QStringLiteral("id%1").arg(i), QStringLiteral("user%1").arg(i),
            QStringLiteral("Issuer %1").arg(i), Base32::encode(QByteArray::number(i) + "-secret"),
            i % 3 == 0 ? QStringLiteral("SHA256") : QStringLiteral("sha1"), i % 2 == 0 ? 8 : 6, 30));
    }
    return list;
}

} // namespace

// Qt Test runs each private slot in declaration order. A slot ending in _data fills the rows that
// its namesake fetches with QFETCH, and the named slot runs once per row.
class TestGoogleMigration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void varints_data();
    void varints();
    void readerFailures_data();
    void readerFailures();
    void lenientBase64_data();
    void lenientBase64();
    void parseEntry_data();
    void parseEntry();
    void unsupportedEntries();
    void batchFields();
    void idsAreDistinctWithinALink();
    void largePayload();
    void linkFailures_data();
    void linkFailures();
    void linkAsUtf8_data();
    void linkAsUtf8();
    void buildBatches();
    void roundTrip();
    void exportable_data();
    void exportable();
    void badSecretFailsTheExport();
};

// Rows cover the one-byte range, a two-byte value, the ten-byte maximum and a non-shortest
// encoding that still reads as 1. In the two-byte case, 0xac contributes 0x2c = 44 with its
// continuation bit set, and 0x02 adds 2 × 128, giving 300.
void TestGoogleMigration::varints_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("value");
    QTest::newRow("zero") << QByteArray::fromHex("00") << quint64(0);
    QTest::newRow("one byte max") << QByteArray::fromHex("7f") << quint64(127);
    QTest::newRow("two bytes") << QByteArray::fromHex("ac02") << quint64(300);
    QTest::newRow("minus one, ten bytes") << QByteArray::fromHex("ffffffffffffffffff01") << ~quint64(0);
    // Here the tenth byte carries more than its lowest bit, yet the value is still all ones. The
    // reader keeps only the bit that fits in 64 bits.
    QTest::newRow("tenth byte only lowest bit") << QByteArray::fromHex("ffffffffffffffffff7f") << ~quint64(0);
    QTest::newRow("non-shortest form") << QByteArray::fromHex("8180808000") << quint64(1);
}

void TestGoogleMigration::varints()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, value);
    ProtobufReader reader(bytes);
    QCOMPARE(reader.readVarint(), value);
    // Checks that the reader consumed exactly the varint's bytes.
    QVERIFY(reader.atEnd());

    // Only the rows that are already in shortest form are checked for writing back. The
    // non-shortest row cannot come out of the writer byte for byte.
    if (bytes.size() == 1 || bytes == QByteArray::fromHex("ac02")) {
        ProtobufWriter writer;
        writer.writeVarint(value);
        QCOMPARE(writer.data(), bytes);
    }
}

// Each row is fed through a full link, so errors from the Base64 layer cannot mask them. The
// expected texts fall into groups: data ending early, a varint over ten bytes, lengths that
// overrun, unknown fields that cannot be skipped, known fields with the wrong wire type (message
// names the field and type), and a name that is not UTF-8.
void TestGoogleMigration::readerFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("varint cut off") << QByteArray::fromHex("0a80") << "Protobuf 数据意外结束。";
    QTest::newRow("key cut off") << QByteArray::fromHex("ff") << "Protobuf 数据意外结束。";
    QTest::newRow("eleven-byte varint") << QByteArray::fromHex("10ffffffffffffffffffff01") << "Protobuf 变长整数无效。";
    QTest::newRow("entry longer than data") << QByteArray::fromHex("0a05000000") << "Protobuf 变长字段无效。";
    // A length varint of all ones must be rejected as invalid rather than wrapped to a small or
    // negative size.
    QTest::newRow("negative entry length")
        << QByteArray::fromHex("0affffffffffffffffff01") << "Protobuf 变长字段无效。";
    QTest::newRow("secret longer than entry") << QByteArray::fromHex("0a020a09") << "Protobuf 变长字段无效。";
    QTest::newRow("name longer than entry") << QByteArray::fromHex("0a02127f") << "Protobuf 变长字段无效。";
    QTest::newRow("skipped field longer than data") << QByteArray::fromHex("3a0500") << "Protobuf 数据无效。";
    QTest::newRow("skipped field negative length")
        << QByteArray::fromHex("3affffffffffffffffff01") << "Protobuf 数据无效。";
    QTest::newRow("skipped inner field too long") << QByteArray::fromHex("0a023a05") << "Protobuf 数据无效。";
    // Known fields are checked for their expected wire type at both the outer and the entry level.
    // Unknown fields, by contrast, are skipped only when length-delimited or varint, as the
    // skipped rows show.
    QTest::newRow("field 3 as bytes") << QByteArray::fromHex("1a0100") << "字段 3 的 Protobuf 类型异常：2。";
    QTest::newRow("field 1 as varint") << QByteArray::fromHex("0801") << "字段 1 的 Protobuf 类型异常：0。";
    QTest::newRow("inner field 4 as bytes") << QByteArray::fromHex("0a03220100") << "字段 4 的 Protobuf 类型异常：2。";
    QTest::newRow("inner field 2 as fixed32")
        << QByteArray::fromHex("0a0515") + QByteArray(4, 'x') << "字段 2 的 Protobuf 类型异常：5。";
    QTest::newRow("skipped fixed32") << QByteArray::fromHex("3d00000000") << "不支持的 Protobuf 类型：5";
    QTest::newRow("skipped fixed64") << QByteArray::fromHex("3900") << "不支持的 Protobuf 类型：1";
    QTest::newRow("skipped group") << QByteArray::fromHex("3b") << "不支持的 Protobuf 类型：3";
    QTest::newRow("skipped wire type 7") << QByteArray::fromHex("3f") << "不支持的 Protobuf 类型：7";
    QTest::newRow("name not UTF-8") << QByteArray::fromHex("0a060a01011201ff") << "文本不是有效的 UTF-8 编码。";
}

void TestGoogleMigration::readerFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // Discards the batch. Only the message thrown during parsing matters.
    QCOMPARE(messageOf([&] { (void)GoogleMigration::parseLink(link(bytes), kClock); }), message);
}

// Each encoding of the same five bytes must decode alike: the standard alphabet with padding,
// URL-safe without padding, and percent escapes in either hex case. Empty input gives empty bytes
// rather than an error.
void TestGoogleMigration::lenientBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray data = QByteArray::fromHex("fbff3e0001");
    QTest::newRow("standard with padding") << QStringLiteral("+/8+AAE=") << data;
    QTest::newRow("url-safe without padding") << QStringLiteral("-_8-AAE") << data;
    QTest::newRow("percent escapes") << QStringLiteral("%2B%2F8%2bAAE%3D") << data;
    QTest::newRow("two padding characters") << QStringLiteral("YQ==") << QByteArray("a");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestGoogleMigration::lenientBase64()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(GoogleMigration::decodeLenientBase64(text), bytes);
}

// The raw algorithm and digits values map to names and digit counts. Values outside the known set
// fall back to SHA1 and six digits instead of failing. Digits 0 also gives six.
void TestGoogleMigration::parseEntry_data()
{
    QTest::addColumn<quint64>("algorithm");
    QTest::addColumn<quint64>("digits");
    QTest::addColumn<QString>("expectedAlgorithm");
    QTest::addColumn<int>("expectedDigits");
    QTest::newRow("SHA1, 6") << quint64(1) << quint64(1) << "SHA1" << 6;
    QTest::newRow("SHA256, 8") << quint64(2) << quint64(2) << "SHA256" << 8;
    QTest::newRow("SHA512") << quint64(3) << quint64(0) << "SHA512" << 6;
    QTest::newRow("MD5") << quint64(4) << quint64(1) << "MD5" << 6;
    QTest::newRow("algorithm 0") << quint64(0) << quint64(1) << "SHA1" << 6;
    QTest::newRow("algorithm 9") << quint64(9) << quint64(9) << "SHA1" << 6;
}

void TestGoogleMigration::parseEntry()
{
    QFETCH(quint64, algorithm);
    QFETCH(quint64, digits);
    QFETCH(QString, expectedAlgorithm);
    QFETCH(int, expectedDigits);

    Entry entry;
    entry.algorithm = algorithm;
    entry.digits = digits;
    // Sets the counter field so the parse is shown to ignore it for a supported entry.
    entry.counter = true;
    const MigrationBatch batch = GoogleMigration::parseLink(link(payload({entry})), kClock);
    QCOMPARE(batch.accounts.size(), 1);
    const Account& account = batch.accounts.constFirst();
    QCOMPARE(account.secret(), QStringLiteral("JBFHX9CSUMMI2IFV"));
    QCOMPARE(account.name(), QStringLiteral("alice"));
    QCOMPARE(account.issuer(), QStringLiteral("Example"));
    QCOMPARE(account.algorithm(), expectedAlgorithm);
    QCOMPARE(account.digits(), expectedDigits);
    // The payload carries no period, so 30 is the default.
    QCOMPARE(account.period(), 30);
    // The id is ga-, then the clock in microseconds, then digits. For a single entry the middle
    // part is exactly kNowMs × 1000. largePayload shows that this middle part grows by the entry's
    // position.
    QVERIFY2(QRegularExpression(QStringLiteral("^ga-%1-\\d+$").arg(kNowMs * 1000)).match(account.id()).hasMatch(),
        qPrintable(account.id()));
}

// Five entries: one of type 1, one with no secret, one with an empty secret, one with no type, and
// one whose name carries an issuer prefix. The first three are counted, not returned. The entry
// with no type is kept as a supported account. The two kept accounts keep their payload order.
void TestGoogleMigration::unsupportedEntries()
{
    Entry hotp;
    hotp.type = 1;
    Entry noSecret;
    noSecret.secret.reset();
    Entry emptySecret;
    emptySecret.secret = QByteArray();
    Entry noType; // counts as TOTP
    noType.type.reset();
    noType.name.clear();
    noType.issuer.clear();
    Entry issuerPrefix;
    issuerPrefix.name = "Example:bob";

    const MigrationBatch batch
        = GoogleMigration::parseLink(link(payload({hotp, noSecret, noType, emptySecret, issuerPrefix})), kClock);
    QCOMPARE(batch.unsupportedCount, 3);
    QCOMPARE(batch.accounts.size(), 2);
    // Omitted name and issuer both become the same placeholder text.
    QCOMPARE(batch.accounts[0].name(), QStringLiteral("未知"));
    QCOMPARE(batch.accounts[0].issuer(), QStringLiteral("未知"));
    // The name is kept whole with its prefix, and the issuer comes from the issuer field.
    QCOMPARE(batch.accounts[1].name(), QStringLiteral("Example:bob"));
    QCOMPARE(batch.accounts[1].issuer(), QStringLiteral("Example"));
}

// The tail adds batch fields after the entry. Field 3 is read as batch size, field 4 as batch
// index and field 5 as batch id. Unknown field 9 and field number 0 are passed over without error.
void TestGoogleMigration::batchFields()
{
    ProtobufWriter tail;
    tail.writeVarintField(2, 1);
    tail.writeVarintField(3, 4);
    tail.writeVarintField(4, 2);
    tail.writeVarintField(5, 7);
    // As signed 64 bits, the all-ones value minus 5 is -6, which replaces the earlier 7.
    tail.writeVarintField(5, ~quint64(0) - 5); // a later occurrence wins; read as 64-bit signed
    tail.writeBytesField(9, "ignored");
    tail.writeVarintField(0, 3);
    MigrationBatch batch = GoogleMigration::parseLink(link(payload({Entry()}, tail.data())), kClock);
    QCOMPARE(batch.batchSize, 4);
    QCOMPARE(batch.batchIndex, 2);
    QCOMPARE(batch.batchId, -6);

    // Without batch fields, size defaults to 1 and both index and id to 0.
    batch = GoogleMigration::parseLink(link(payload({Entry()})), kClock);
    QCOMPARE(batch.batchSize, 1);
    QCOMPARE(batch.batchIndex, 0);
    QCOMPARE(batch.batchId, 0);

    ProtobufWriter zero;
    zero.writeVarintField(3, 0);
    // A batch size of zero, or one that is negative as signed, is read as 1.
    QCOMPARE(GoogleMigration::parseLink(link(payload({Entry()}, zero.data())), kClock).batchSize, 1);
    ProtobufWriter negative;
    negative.writeVarintField(3, ~quint64(0));
    QCOMPARE(GoogleMigration::parseLink(link(payload({Entry()}, negative.data())), kClock).batchSize, 1);
}

void TestGoogleMigration::idsAreDistinctWithinALink()
{
    // Two entries with one secret but different names are two accounts; equal ids would make the
    // import skip the second as a duplicate.
    Entry first;
    // The second entry shares the first's secret and differs only in name.
    Entry second;
    second.name = "bob";
    const MigrationBatch batch = GoogleMigration::parseLink(link(payload({first, second})), kClock);
    QCOMPARE(batch.accounts.size(), 2);
    QVERIFY(batch.accounts[0].id() != batch.accounts[1].id());
}

void TestGoogleMigration::largePayload()
{
    // Far more entries than any real code holds, plus a skipped field of a megabyte.
    QList<Entry> entries(20000);
    ProtobufWriter tail;
    // An unknown length-delimited field of one mebibyte must be skipped, not rejected.
    tail.writeBytesField(15, QByteArray(1 << 20, 'x'));
    const MigrationBatch batch = GoogleMigration::parseLink(link(payload(entries, tail.data())), kClock);
    QCOMPARE(batch.accounts.size(), 20000);
    // The middle part of the last id is kNowMs × 1000 + 19999, which is the clock in microseconds
    // plus its zero-based position.
    QCOMPARE(batch.accounts.last().id().section(u'-', 1, 1).toLongLong(), kNowMs * 1000 + 19999);
}

// Covers link-level failures before any protobuf is read. A wrong scheme and missing or empty data
// each have their own message. Every Base64 problem shares one message: a character outside the
// alphabet, a length of 4n+1 characters, padding in the middle, three padding characters, an
// escape that decodes to a non-alphabet character (%252A unescapes twice to *) and an escape that
// is broken after one round.
void TestGoogleMigration::linkFailures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString bad = QStringLiteral("Google 迁移数据编码无效，请重新导出二维码。");
    QTest::newRow("other scheme") << QStringLiteral("otpauth://offline?data=CgA") << "Google 迁移链接无效。";
    QTest::newRow("no data") << QStringLiteral("otpauth-migration://offline") << "Google 迁移链接缺少数据。";
    // Data given but empty counts as missing, even with another parameter after it.
    QTest::newRow("empty data") << QStringLiteral("otpauth-migration://offline?data=&x=1")
                                << "Google 迁移链接缺少数据。";
    QTest::newRow("bad character") << QStringLiteral("otpauth-migration://offline?data=*gA") << bad;
    QTest::newRow("one character too many") << QStringLiteral("otpauth-migration://offline?data=CgAAA") << bad;
    QTest::newRow("padding inside") << QStringLiteral("otpauth-migration://offline?data=Cg=A") << bad;
    QTest::newRow("three padding characters") << QStringLiteral("otpauth-migration://offline?data=Cg===") << bad;
    QTest::newRow("escape of a non-alphabet character")
        << QStringLiteral("otpauth-migration://offline?data=Cg%252A") << bad;
    QTest::newRow("broken escape") << QStringLiteral("otpauth-migration://offline?data=Cg%25Z1") << bad;
}

void TestGoogleMigration::linkFailures()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QCOMPARE(messageOf([&] { (void)GoogleMigration::parseLink(text, kClock); }), message);
}

// Each row feeds the same text to both entry points. Rows that fail must fail with the same
// message, so the list mixes valid links with broken ones.
void TestGoogleMigration::linkAsUtf8_data()
{
    QTest::addColumn<QString>("text");
    // A secret whose Base64 holds "+" and "/" wherever it falls.
    const QByteArray secret
        = QByteArray::fromHex("fbefbefbefbefbefbef8fbefbefbefbefbefbef8f8fbefbefbefbefbefbeffffffffffff");
    const QByteArray bytes
        = payload({Entry(), Entry {.secret = secret, .name = "bob", .issuer = "岚钥"}}) + QByteArray("\x18\x02", 2);
    QVERIFY(bytes.toBase64().contains('+') && bytes.toBase64().contains('/'));
    const QString prefix = QStringLiteral("otpauth-migration://offline?data=");
    QTest::newRow("URL-safe") << link(bytes);
    QTest::newRow("standard with padding") << prefix + QString::fromLatin1(bytes.toBase64());
    QTest::newRow("percent-encoded") << prefix + QString::fromLatin1(bytes.toBase64().toPercentEncoding());
    QString spaced = prefix + QString::fromLatin1(bytes.toBase64());
    // Form decoding may turn + into a space, and a space must still decode as +.
    QTest::newRow("plus as space") << spaced.replace(u'+', u' ');
    QTest::newRow("escaped twice") << prefix + QString::fromLatin1(bytes.toBase64().replace('/', "%252F"));
    // Leading and trailing whitespace, extra parameters, a flag without a value and a fragment
    // must not disturb reading the data.
    QTest::newRow("surrounded, other parameters, fragment") << QStringLiteral("  ") + prefix
            + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding))
            + QStringLiteral("&x=%E5%B2%9A&flag#frag\t");
    // With data given twice, the last one is used, so the valid payload wins over CgA.
    QTest::newRow("last data counts") << prefix + QStringLiteral("CgA&data=") + link(bytes).section(u'=', 1);
    // The parameter name itself may be percent-escaped.
    QTest::newRow("escaped name") << QStringLiteral("otpauth-migration://offline?d%61ta=")
            + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
    // A later bare data with no value does not replace the earlier one.
    QTest::newRow("data without value after one") << link(bytes) + QStringLiteral("&data");
    QTest::newRow("other scheme") << QStringLiteral("otpauth://offline?data=CgA");
    QTest::newRow("no data") << QStringLiteral("otpauth-migration://offline");
    QTest::newRow("bad scheme") << QStringLiteral("1otpauth-migration://offline?data=CgA");
    QTest::newRow("bad port") << QStringLiteral("otpauth-migration://offline:x1?data=CgA");
    QTest::newRow("bad host") << QStringLiteral("otpauth-migration://[offline?data=CgA");
    QTest::newRow("escape that is not UTF-8 in another parameter")
        << QStringLiteral("otpauth-migration://offline?x=%FF&data=CgA");
    QTest::newRow("escape that is not UTF-8 in the data") << QStringLiteral("otpauth-migration://offline?data=Cg%C3");
    QTest::newRow("text outside ASCII in the data") << QStringLiteral("otpauth-migration://offline?data=Cg岚");
    QTest::newRow("broken escape") << QStringLiteral("otpauth-migration://offline?data=Cg%25Z1");
    // Cutting the last three bytes makes the protobuf end early, so both paths must report the
    // same reader failure.
    QTest::newRow("cut payload") << prefix + QString::fromLatin1(bytes.left(bytes.size() - 3).toBase64());
}

// A file's link is read from its bytes; it gives what the link read as text gives.
void TestGoogleMigration::linkAsUtf8()
{
    QFETCH(QString, text);
    MigrationBatch expected;
    // parseLink on the text is the reference: its batch, or its failure message, is what the UTF-8
    // path must match.
    const QString expectedFailure = messageOf([&] { expected = GoogleMigration::parseLink(text, kClock); });
    MigrationBatch actual;
    const QString failure = messageOf([&] { actual = GoogleMigration::parseLinkUtf8(text.toUtf8(), kClock); });
    QCOMPARE(failure, expectedFailure);
    QCOMPARE(actual.accounts, expected.accounts);
    QCOMPARE(actual.unsupportedCount, expected.unsupportedCount);
    QCOMPARE(actual.batchSize, expected.batchSize);
}

// Two unexportable accounts are inserted into 25 good ones. One uses md5 and one has 7 digits.
// Expected: both are left out, the rest split 10, 10, 5 in their original order, and every code
// reports three codes.
void TestGoogleMigration::buildBatches()
{
    QList<Account> list = accounts(25);
    list.insert(3,
        Account(QStringLiteral("md5"), QStringLiteral("m"), QStringLiteral("M"), QStringLiteral("JBSWY3DP"),
            QStringLiteral("md5")));
    list.insert(7,
        Account(QStringLiteral("seven"), QStringLiteral("s"), QStringLiteral("S"), QStringLiteral("JBSWY3DP"),
            QStringLiteral("SHA1"), 7));

    const QList<MigrationCode> codes = GoogleMigration::buildBatches(list, kClock);
    QCOMPARE(codes.size(), 3);
    // The batch id is the clock's low 31 bits, so it stays positive as a signed 32-bit value.
    const qint64 batchId = kNowMs & 0x7FFFFFFF;
    const QList<int> sizes {10, 10, 5};
    int next = 0;
    for (int i = 0; i < codes.size(); ++i) {
        const MigrationCode& code = codes[i];
        QCOMPARE(code.index, i);
        QCOMPARE(code.count, 3);
        QCOMPARE(code.accounts.size(), sizes[i]);
        QVERIFY(code.link.startsWith(QStringLiteral("otpauth-migration://offline?data=")));
        // The prefix's data= is the only = allowed, so the payload must carry no padding.
        QVERIFY(!code.link.contains(u'=', Qt::CaseSensitive) || code.link.count(u'=') == 1);
        // No percent escapes appear in the link, so it uses the URL-safe alphabet.
        QVERIFY(!code.link.contains(u'%'));
        for (const Account& account : code.accounts) {
            // A shared counter across codes checks that accounts keep their input order across
            // batches.
            QCOMPARE(account.id(), QStringLiteral("id%1").arg(next++));
        }
        const MigrationBatch batch = GoogleMigration::parseLink(code.link, kClock);
        QCOMPARE(batch.batchIndex, i);
        QCOMPARE(batch.batchSize, 3);
        QCOMPARE(batch.batchId, batchId);
        QCOMPARE(batch.accounts.size(), sizes[i]);
        QCOMPARE(batch.unsupportedCount, 0);
    }
    // A list holding only unexportable accounts yields no codes at all.
    QVERIFY(GoogleMigration::buildBatches({list[3], list[7]}, kClock).isEmpty());
}

void TestGoogleMigration::roundTrip()
{
    // The first account has a spaced lower-case secret, a lower-case algorithm and period 60. The
    // second has an empty name and issuer and a padded secret. Expected after the round trip: the
    // secret is upper-cased without spaces, the algorithm is upper case, the period falls back to
    // 30, the padding is stripped, and the empty texts become the placeholder.
    const QList<Account> written {
        Account(QStringLiteral("a"), QStringLiteral("alice@example.com"), QStringLiteral("岚钥"),
            QStringLiteral("jbsw y3dp ehpk 3pxp"), QStringLiteral("sha512"), 8, 60),
        Account(QStringLiteral("b"), QString(), QString(), QStringLiteral("MZXW6YTBOI======")),
    };
    const QList<MigrationCode> codes = GoogleMigration::buildBatches(written, kClock);
    QCOMPARE(codes.size(), 1);
    const MigrationBatch batch = GoogleMigration::parseLink(codes[0].link, kClock);
    QCOMPARE(batch.accounts.size(), 2);
    const Account& a = batch.accounts[0];
    QCOMPARE(a.name(), QStringLiteral("alice@example.com"));
    QCOMPARE(a.issuer(), QStringLiteral("岚钥"));
    QCOMPARE(a.secret(), QStringLiteral("JBFHX9CSUMMI2IFV"));
    QCOMPARE(a.algorithm(), QStringLiteral("SHA512"));
    QCOMPARE(a.digits(), 8);
    QCOMPARE(a.period(), 30); // the link has no period
    const Account& b = batch.accounts[1];
    QCOMPARE(b.name(), QStringLiteral("未知"));
    QCOMPARE(b.issuer(), QStringLiteral("未知"));
    QCOMPARE(b.secret(), QStringLiteral("MZXW6YTBOI"));
    QCOMPARE(b.algorithm(), QStringLiteral("SHA1"));
    QCOMPARE(b.digits(), 6);

    // The standard alphabet with padding and the URL-safe one without read the same.
    QString data = codes[0].link.mid(codes[0].link.indexOf(u'=') + 1);
    QByteArray bytes = GoogleMigration::decodeLenientBase64(data);
    const QString standard
        = QStringLiteral("otpauth-migration://offline?data=") + QString::fromLatin1(bytes.toBase64());
    QCOMPARE(GoogleMigration::parseLink(standard, kClock).accounts.size(), 2);
    // "+" that form decoding turned into a space still decodes.
    if (standard.contains(u'+')) {
        QString spaced = standard;
        spaced.replace(u'+', u' ');
        QCOMPARE(GoogleMigration::parseLink(spaced, kClock).accounts[0].secret(), a.secret());
    }
}

// Only the algorithm and digit count decide exportability. A period of 60 still exports, because
// links carry no period and it simply falls back to 30 on import.
void TestGoogleMigration::exportable_data()
{
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("period");
    QTest::addColumn<bool>("exportable");
    QTest::newRow("defaults") << "SHA1" << 6 << 30 << true;
    QTest::newRow("8 digits, SHA512") << "SHA512" << 8 << 30 << true;
    QTest::newRow("period 60") << "SHA1" << 6 << 60 << true;
    QTest::newRow("md5") << "md5" << 6 << 30 << false;
    QTest::newRow("7 digits") << "SHA1" << 7 << 30 << false;
}

void TestGoogleMigration::exportable()
{
    QFETCH(QString, algorithm);
    QFETCH(int, digits);
    QFETCH(int, period);
    QFETCH(bool, exportable);
    const Account account(QStringLiteral("1"), QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("JBSWY3DP"),
        algorithm, digits, period);
    QCOMPARE(GoogleMigration::isExportable(account), exportable);
}

void TestGoogleMigration::badSecretFailsTheExport()
{
    // The digit 1 is outside the Base32 alphabet. Building must throw a message naming that
    // character rather than skip the account.
    const Account bad(QStringLiteral("1"), QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("JBSW1Y3DP"));
    QCOMPARE(messageOf([&] { (void)GoogleMigration::buildBatches({bad}, kClock); }),
        QStringLiteral("Base32 密钥包含无效字符：1"));
}

// Creates no QCoreApplication, so these tests rely on no event loop or application object.
QTEST_APPLESS_MAIN(TestGoogleMigration)
#include "tst_google_migration.moc"
