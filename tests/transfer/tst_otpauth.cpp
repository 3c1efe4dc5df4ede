#include "core/errors.h"
#include "transfer/otpauth_text.h"
#include "transfer/otpauth_uri.h"

#include <QRegularExpression>
#include <QTest>

using namespace quillkey;

namespace {

// Base32 secret reused by most rows; the expected columns compare against this same string, so
// parse must return an already canonical secret unchanged.
const QString kSecret = QStringLiteral("JBFHX9CSUMMI2IFV");

QString uri(const QString& rest)
{
    return QStringLiteral("otpauth://totp/") + rest;
}

// Matches only a lower-case version-4 UUID in 8-4-4-4-12 form: the third group must start with 4
// and the fourth with 8, 9, a or b, so upper-case or braced ids fail.
bool isUuid(const QString& text)
{
    // Static so the pattern is compiled once and shared by every row.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

class TestOtpauth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void parseFailures_data();
    void parseFailures();
    void build_data();
    void build();
    void buildThenParse_data();
    void buildThenParse();
    void readText_data();
    void readText();
    void readTextFailures_data();
    void readTextFailures();
    void writeText();
};

// Each row gives an input URI and the Account fields parse must produce; u is the value expected
// wherever the URI leaves out an issuer or a name.
void TestOtpauth::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("period");

    const QString s = kSecret;
    const QString u = QStringLiteral("Unknown");
    // Label prefix and issuer parameter agree here; the label splits at its colon into issuer and
    // name, and algorithm, digits and period take the defaults SHA1, 6 and 30.
    QTest::newRow("issuer in label and parameter")
        << uri(QStringLiteral("GitHub:alice?secret=") + s + QStringLiteral("&issuer=GitHub")) << "GitHub"
        << "alice" << s << "SHA1" << 6 << 30;
    QTest::newRow("name alone") << uri(QStringLiteral("alice?secret=") + s) << u << "alice" << s << "SHA1" << 6 << 30;
    // A label ending in a colon gives an empty name, which comes back as Unknown just as a missing
    // issuer does.
    QTest::newRow("empty name") << uri(QStringLiteral("Bank:?secret=") + s) << "Bank" << u << s << "SHA1" << 6 << 30;
    // Only the first colon splits: a:b:c gives issuer a and name b:c.
    QTest::newRow("colons in the name") << uri(QStringLiteral("a:b:c?secret=") + s) << "a"
                                        << "b:c" << s << "SHA1" << 6 << 30;
    // After percent-decoding the label is " a : b "; each side of the split is trimmed, while the
    // next row shows that a label without a colon keeps its spaces.
    QTest::newRow("label pieces trimmed") << uri(QStringLiteral("%20a%20:%20b%20?secret=") + s) << "a"
                                          << "b" << s << "SHA1" << 6 << 30;
    QTest::newRow("name alone not trimmed")
        << uri(QStringLiteral("%20b%20?secret=") + s) << u << " b " << s << "SHA1" << 6 << 30;
    // A non-empty issuer parameter overrides the label prefix; an empty value, or one that is only
    // blank (a query '+' decodes to a space), falls back to the label's Old.
    QTest::newRow("issuer parameter wins")
        << uri(QStringLiteral("Old:alice?secret=") + s + QStringLiteral("&issuer=New")) << "New"
        << "alice" << s << "SHA1" << 6 << 30;
    QTest::newRow("empty issuer parameter")
        << uri(QStringLiteral("Old:alice?secret=") + s + QStringLiteral("&issuer=")) << "Old"
        << "alice" << s << "SHA1" << 6 << 30;
    QTest::newRow("blank issuer parameter")
        << uri(QStringLiteral("Old:alice?secret=") + s + QStringLiteral("&issuer=+")) << "Old"
        << "alice" << s << "SHA1" << 6 << 30;
    // The secret is normalised: %20 and '+' both decode to spaces, which are removed, and letters
    // are upper-cased, giving kSecret.
    QTest::newRow("secret lower case with spaces")
        << uri(QStringLiteral("alice?secret=jbsw%20y3dp+ehpk3pxp")) << u << "alice" << s << "SHA1" << 6 << 30;
    // Scheme and host are compared without regard to case.
    QTest::newRow("host in upper case")
        << uri(QStringLiteral("alice?secret=") + s).replace(QStringLiteral("totp"), QStringLiteral("TOTP")) << u
        << "alice" << s << "SHA1" << 6 << 30;
    QTest::newRow("scheme in upper case")
        << QString(QStringLiteral("OTPAUTH://totp/alice?secret=") + s) << u << "alice" << s << "SHA1" << 6 << 30;
    // White space around the whole text is trimmed before parsing.
    QTest::newRow("surrounding white space")
        << QString(QStringLiteral("  \t") + uri(QStringLiteral("alice?secret=") + s) + QStringLiteral("\n")) << u
        << "alice" << s << "SHA1" << 6 << 30;
    // The label is decoded twice: %253A becomes %3A and then ':', so it still splits into Acme and
    // bob.
    QTest::newRow("double-encoded label") << uri(QStringLiteral("Acme%253Abob?secret=") + s) << "Acme"
                                          << "bob" << s << "SHA1" << 6 << 30;
    // In the path '+' is a literal plus, unlike in the query where it decodes to a space.
    QTest::newRow("plus stays in the label")
        << uri(QStringLiteral("a+b?secret=") + s) << u << "a+b" << s << "SHA1" << 6 << 30;
    // Percent-encoded UTF-8 and raw non-ASCII characters in the label give the same issuer and
    // name.
    QTest::newRow("UTF-8 label") << uri(QStringLiteral("%E5%B2%9A:%E9%92%A5?secret=") + s) << "岚"
                                 << "钥" << s << "SHA1" << 6 << 30;
    QTest::newRow("raw non-ASCII label") << uri(QStringLiteral("岚:钥?secret=") + s) << "岚"
                                         << "钥" << s << "SHA1" << 6 << 30;
    // uri() adds its own slash, so the path is //alice/bob; empty segments are skipped, the first
    // non-empty one, alice, is the label, and bob does not appear in the name.
    QTest::newRow("first non-empty segment")
        << uri(QStringLiteral("/alice/bob?secret=") + s) << u << "alice" << s << "SHA1" << 6 << 30;
    // The algorithm comes back upper-cased, and digits and period are taken as given.
    QTest::newRow("all parameters") << uri(
        QStringLiteral("x?secret=") + s + QStringLiteral("&algorithm=sha512&digits=8&period=60"))
                                    << u << "x" << s << "SHA512" << 8 << 60;
    // The algorithm is not checked against a list: md5 is kept and only upper-cased.
    QTest::newRow("md5 kept upper-cased")
        << uri(QStringLiteral("x?secret=") + s + QStringLiteral("&algorithm=md5")) << u << "x" << s << "MD5" << 6 << 30;
    // An explicitly empty algorithm stays empty instead of falling back to SHA1, unlike digits and
    // period in the rows below.
    QTest::newRow("empty algorithm") << uri(QStringLiteral("x?secret=") + s + QStringLiteral("&algorithm=")) << u << "x"
                                     << s << "" << 6 << 30;
    // Digits that do not parse as a number fall back to 6, but a parsed 7 is kept, so no 6-or-8
    // rule applies.
    QTest::newRow("digits not a number") << uri(QStringLiteral("x?secret=") + s + QStringLiteral("&digits=six")) << u
                                         << "x" << s << "SHA1" << 6 << 30;
    QTest::newRow("digits 7 kept") << uri(QStringLiteral("x?secret=") + s + QStringLiteral("&digits=7")) << u << "x"
                                   << s << "SHA1" << 7 << 30;
    // The value decodes to " +8 "; surrounding spaces and a leading plus sign are accepted, giving
    // 8.
    QTest::newRow("digits with spaces and sign")
        << uri(QStringLiteral("x?secret=") + s + QStringLiteral("&digits=%20%2B8%20")) << u << "x" << s << "SHA1" << 8
        << 30;
    // A period too large to parse as an int falls back to 30 instead of failing the parse.
    QTest::newRow("period out of range") << uri(QStringLiteral("x?secret=") + s + QStringLiteral("&period=99999999999"))
                                         << u << "x" << s << "SHA1" << 6 << 30;
    // Unknown parameters such as counter and image are ignored without error.
    QTest::newRow("other parameters ignored")
        << uri(QStringLiteral("x?secret=") + s + QStringLiteral("&counter=3&image=https%3A%2F%2Fexample.com%2Fa.png"))
        << u << "x" << s << "SHA1" << 6 << 30;
    // Text after '#' is a fragment, not part of the query, so digits stays 6.
    QTest::newRow("fragment ignored") << uri(QStringLiteral("x?secret=") + s + QStringLiteral("#digits=8")) << u << "x"
                                      << s << "SHA1" << 6 << 30;
    // Padding survives: %3D decodes to '=' and MZXW6=== is returned with its padding intact.
    QTest::newRow("padded secret") << uri(QStringLiteral("x?secret=MZXW6%3D%3D%3D")) << u << "x"
                                   << "MZXW6==="
                                   << "SHA1" << 6 << 30;
}

void TestOtpauth::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, issuer);
    QFETCH(QString, name);
    QFETCH(QString, secret);
    QFETCH(QString, algorithm);
    QFETCH(int, digits);
    QFETCH(int, period);

    const Account account = OtpauthUri::parse(text);
    QCOMPARE(account.issuer(), issuer);
    QCOMPARE(account.name(), name);
    QCOMPARE(account.secret(), secret);
    QCOMPARE(account.algorithm(), algorithm);
    QCOMPARE(account.digits(), digits);
    QCOMPARE(account.period(), period);
    // Each parse assigns a new random id, checked here as a version-4 UUID and, by parsing the
    // same text again, as different every time.
    QVERIFY2(isUuid(account.id()), qPrintable(account.id()));
    QVERIFY(OtpauthUri::parse(text).id() != account.id());
}

// For non-empty messages the match must be exact; for empty ones the test only requires some
// non-empty message that is not one of the fixed messages.
void TestOtpauth::parseFailures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty: the URI parser's own message

    const QString s = kSecret;
    // A scheme other than otpauth, or none at all, gets the same message as the empty text at the
    // end of the table.
    QTest::newRow("web address") << QStringLiteral("https://example.com/?secret=") + s << "二维码协议无效。";
    QTest::newRow("no scheme") << QStringLiteral("totp/alice?secret=") + s << "二维码协议无效。";
    // Only the totp host is accepted; otpauth:totp/... has no // and so no host, which gives the
    // same TOTP-only message.
    QTest::newRow("hotp") << QStringLiteral("otpauth://hotp/alice?secret=") + s + QStringLiteral("&counter=1")
                          << "仅支持 TOTP 账户。";
    QTest::newRow("no host") << QStringLiteral("otpauth:totp/alice?secret=") + s << "仅支持 TOTP 账户。";
    // A path with no non-empty segment has no label, whether it is empty or only a slash.
    QTest::newRow("no label") << uri(QStringLiteral("?secret=") + s) << "账户标签无效。";
    QTest::newRow("empty segments") << uri(QStringLiteral("/?secret=") + s) << "账户标签无效。";
    // A missing, empty or blank secret all give one message, and the parameter name is matched
    // case-sensitively, so SECRET is not read.
    QTest::newRow("no secret") << uri(QStringLiteral("alice?issuer=x")) << "未找到密钥。";
    QTest::newRow("empty secret") << uri(QStringLiteral("alice?secret=")) << "未找到密钥。";
    QTest::newRow("blank secret") << uri(QStringLiteral("alice?secret=%20+")) << "未找到密钥。";
    QTest::newRow("secret name is case-sensitive") << uri(QStringLiteral("alice?SECRET=") + s) << "未找到密钥。";
    // Base32 letters are A–Z and digits 2–7, so a 1 or an 8 anywhere in the secret is rejected.
    QTest::newRow("digit 1 in secret") << uri(QStringLiteral("alice?secret=JBRUF4RFHVWA9RB8"))
                                       << "密钥必须是有效的 Base32 文本。";
    QTest::newRow("digit 8 in secret") << uri(QStringLiteral("alice?secret=8BBCZ9OOKFBX6SKU"))
                                       << "密钥必须是有效的 Base32 文本。";
    // A %25 that becomes a lone % on the second decoding, a raw stray %, and bytes that are not
    // UTF-8 all fail during URI decoding itself.
    QTest::newRow("stray percent after decoding") << uri(QStringLiteral("100%25?secret=") + s) << "";
    QTest::newRow("raw stray percent") << uri(QStringLiteral("100%?secret=") + s) << "";
    QTest::newRow("label not UTF-8") << uri(QStringLiteral("%FF?secret=") + s) << "";
    // A non-numeric port or a space in the scheme makes the URI itself invalid, so the message
    // comes from that layer.
    QTest::newRow("bad port") << QStringLiteral("otpauth://totp:x/alice?secret=") + s << "";
    QTest::newRow("bad scheme character") << QStringLiteral("otp auth://totp/alice?secret=") + s << "";
    QTest::newRow("empty text") << QString() << "二维码协议无效。";
}

void TestOtpauth::parseFailures()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    // Only FormatError is caught; any other exception escapes and fails the row, and so does parse
    // returning normally.
    try {
        (void)OtpauthUri::parse(text);
        QFAIL("parse accepted the text");
    } catch (const FormatError& e) {
        // For URI-layer rows the message must be non-empty and differ from each of the four fixed
        // messages in the loop, so the row fails if one of those is reported instead.
        if (message.isEmpty()) {
            QVERIFY2(!e.message().isEmpty(), "the URI parser gives a message");
            for (const char* fixed : {"二维码协议无效。", "仅支持 TOTP 账户。", "账户标签无效。", "未找到密钥。"}) {
                // The literals are UTF-8 bytes, so they are converted with fromUtf8 before
                // comparing.
                QVERIFY2(e.message() != QString::fromUtf8(fixed), qPrintable(e.message()));
            }
        } else {
            QCOMPARE(e.message(), message);
        }
    }
}

// Account arguments are id, name, issuer, secret and, optionally, algorithm, digits and period;
// rows that omit the last three expect SHA1, 6 and 30 in the output.
void TestOtpauth::build_data()
{
    QTest::addColumn<Account>("account");
    QTest::addColumn<QString>("expected");

    // In every row the label is issuer:name and the parameters come in the order secret, issuer,
    // algorithm, digits, period.
    QTest::newRow("issuer and name") << Account(
        QStringLiteral("1"), QStringLiteral("alice"), QStringLiteral("GitHub"), kSecret)
                                     << QStringLiteral(
                                            "otpauth://totp/GitHub:alice?secret=JBFHX9CSUMMI2IFV&issuer=GitHub"
                                            "&algorithm=SHA1&digits=6&period=30");
    // A space is written as %20 in the label but as '+' in the issuer query value.
    QTest::newRow("space in label and query")
        << Account(QStringLiteral("1"), QStringLiteral("a b"), QStringLiteral("My Bank"), kSecret)
        << QStringLiteral("otpauth://totp/"
                          "My%20Bank:a%20b?secret=JBFHX9CSUMMI2IFV&issuer=My+Bank&algorithm=SHA1&digits=6&period=30");
    // With no issuer the label is the bare name and the issuer parameter is left out; the secret
    // loses its space and is upper-cased, and sha256 is upper-cased too.
    QTest::newRow("no issuer") << Account(QStringLiteral("1"), QStringLiteral("alice"), QString(),
        QStringLiteral("jbsw y3dp"), QStringLiteral("sha256"), 8,
        60) << QStringLiteral("otpauth://totp/alice?secret=JBSWY3DP&algorithm=SHA256&digits=8&period=60");
    // In the label '@' and '&' stay literal while '/', '?' and '#' are percent-encoded; in the
    // query '&' becomes %26 so it does not start a new parameter, and non-ASCII text is written as
    // UTF-8 percent sequences in both.
    QTest::newRow("reserved and non-ASCII characters")
        << Account(QStringLiteral("1"), QStringLiteral("a@b.c/d?#"), QStringLiteral("岚&钥"), kSecret)
        << QStringLiteral("otpauth://totp/%E5%B2%9A&%E9%92%A5:a@b.c%2Fd%3F%23?secret=JBFHX9CSUMMI2IFV"
                          "&issuer=%E5%B2%9A%26%E9%92%A5&algorithm=SHA1&digits=6&period=30");
    // The query keeps - . _ ! ~ * ' ( ) literal but encodes '+' as %2B and ':' as %3A; the label
    // keeps both, so the issuer's trailing colon plus the separator give +::x.
    QTest::newRow("form value marks")
        << Account(QStringLiteral("1"), QStringLiteral("x"), QStringLiteral("a-b._!~*'()+:"), kSecret)
        << QStringLiteral("otpauth://totp/a-b._!~*'()+::x?secret=JBFHX9CSUMMI2IFV&issuer=a-b._!~*'()%2B%3A"
                          "&algorithm=SHA1&digits=6&period=30");
}

void TestOtpauth::build()
{
    QFETCH(Account, account);
    QFETCH(QString, expected);
    QCOMPARE(OtpauthUri::build(account), expected);
}

// Accounts with non-default parameters, a padded secret and characters the encoders must escape,
// each to be rebuilt from its own URI.
void TestOtpauth::buildThenParse_data()
{
    QTest::addColumn<Account>("account");
    QTest::newRow("plain") << Account(QStringLiteral("id"), QStringLiteral("alice"), QStringLiteral("GitHub"), kSecret);
    QTest::newRow("parameters") << Account(QStringLiteral("id"), QStringLiteral("bob@example.com"),
        QStringLiteral("My Bank"), QStringLiteral("MZXW6YTBOI======"), QStringLiteral("SHA512"), 8, 60);
    QTest::newRow("unusual characters") << Account(QStringLiteral("id"), QStringLiteral("a+b & c/d #1 ?x=y"),
        QStringLiteral("岚钥 (test) 100"), kSecret, QStringLiteral("SHA256"), 7, 15);
}

void TestOtpauth::buildThenParse()
{
    QFETCH(Account, account);
    // Parsing assigns a fresh id, so the parsed account takes the original id back before the
    // whole value is compared; every other field must survive the round trip.
    const Account parsed = OtpauthUri::parse(OtpauthUri::build(account));
    QCOMPARE(parsed.withId(account.id()), account);
    QVERIFY(parsed.id() != account.id());
}

// Each row gives multi-line text and the names of the accounts read from it, in order.
void TestOtpauth::readText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    const QString a = uri(QStringLiteral("a?secret=") + kSecret);
    const QString b = uri(QStringLiteral("b?secret=") + kSecret);
    // A line starting with # is a comment even when a URI follows the #, so of the two b lines
    // only the last is read; empty and space-only lines are skipped.
    QTest::newRow("comments and blank lines")
        << QString(QStringLiteral("# list\n") + a + QStringLiteral("\n\n   \n#") + b + QStringLiteral("\n") + b)
        << QStringList {QStringLiteral("a"), QStringLiteral("b")};
    // CRLF, runs of empty lines and a lone CR each end a line.
    QTest::newRow("CRLF and blank runs") << QString(a + QStringLiteral("\r\n\r\n\r\n") + b)
                                         << QStringList {QStringLiteral("a"), QStringLiteral("b")};
    QTest::newRow("lone CR") << QString(a + QStringLiteral("\r") + b)
                             << QStringList {QStringLiteral("a"), QStringLiteral("b")};
    // The hello line and the upper-case OTPAUTH line are both skipped rather than reported, even
    // though parse on its own accepts an upper-case scheme.
    QTest::newRow("other lines skipped") << QString(
        QStringLiteral("hello\n") + a + QStringLiteral("\nOTPAUTH://totp/c?secret=") + kSecret)
                                         << QStringList {QStringLiteral("a")};
    // Spaces and tabs around a line are trimmed before the line is recognised.
    QTest::newRow("indented lines") << QString(QStringLiteral("   ") + a + QStringLiteral("\t\n\t") + b)
                                    << QStringList {QStringLiteral("a"), QStringLiteral("b")};
}

void TestOtpauth::readText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    const ImportResult result = OtpauthText::read(text);
    // A successful read of these inputs reports this fixed source label and no unsupported
    // entries.
    QCOMPARE(result.sourceLabel, QStringLiteral("otpauth 文本"));
    QCOMPARE(result.unsupportedCount, 0);
    QStringList read;
    for (const Account& account : result.accounts) {
        read.append(account.name());
    }
    QCOMPARE(read, names);
}

void TestOtpauth::readTextFailures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    const QString good = uri(QStringLiteral("a?secret=") + kSecret);
    // Message for text with nothing readable in it, shared by the first two rows.
    const QString none = QStringLiteral("仅支持岚钥 JSON、Aegis JSON、Google 迁移文本和 otpauth:// 文本。");
    QTest::newRow("only comments") << QStringLiteral("# one\n#two") << none;
    // Two migration lines in one text are not accepted and give the same message as text with no
    // entries.
    QTest::newRow("two migration lines") << QStringLiteral(
        "otpauth-migration://offline?data=CgA\notpauth-migration://offline?data=CgA")
                                         << none;
    // One line that parse rejects makes the whole read fail with that line's message; the valid
    // first line is not returned.
    QTest::newRow("one bad line fails all")
        << QString(good + QStringLiteral("\notpauth://hotp/b?secret=") + kSecret) << "仅支持 TOTP 账户。";
    // A migration link whose data holds no TOTP entry gets its own message instead of the general
    // one.
    QTest::newRow("migration link without accounts") << QStringLiteral("otpauth-migration://offline?data=EAEYASAA")
                                                     << "Google 验证器迁移数据中没有受支持的 TOTP 条目。";
}

void TestOtpauth::readTextFailures()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    // Only FormatError is caught, so any other exception, or a read that succeeds, fails the row.
    try {
        (void)OtpauthText::read(text);
        QFAIL("read accepted the text");
    } catch (const FormatError& e) {
        QCOMPARE(e.message(), message);
    }
}

void TestOtpauth::writeText()
{
    const QList<Account> accounts {
        Account(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("X"), kSecret),
        Account(QStringLiteral("2"), QStringLiteral("b"), QString(), kSecret),
    };
    // write emits one URI per account, built as build() does, joined by a single newline with none
    // after the last line.
    const QString text = OtpauthText::write(accounts);
    QCOMPARE(text,
        QStringLiteral("otpauth://totp/X:a?secret=JBFHX9CSUMMI2IFV&issuer=X&algorithm=SHA1&digits=6&period=30\n"
                       "otpauth://totp/b?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30"));
    // Reading the text back gives both accounts with fresh ids; the first is compared after its id
    // is put back.
    const ImportResult back = OtpauthText::read(text);
    QCOMPARE(back.accounts.size(), 2);
    QCOMPARE(back.accounts[0].withId(QStringLiteral("1")), accounts[0]);
    // An empty list writes an empty string.
    QCOMPARE(OtpauthText::write({}), QString());
}

// Runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestOtpauth)
#include "tst_otpauth.moc"
