// Pure parts of quillkey-cloud: input rules, versions, sealing, configuration checks.
#include "config.h"
#include "crypto.h"
#include "services/opened_records.h"
#include "validation.h"

#include <gtest/gtest.h>

using namespace quillkey::cloud;

TEST(Validation, EmailShapes)
{
    for (const char* good : {"a@b.co", "first.last+tag@example.com", "名字@例子.中国"}) {
        EXPECT_TRUE(isValidEmail(good)) << good;
    }
    // The local part here is 65 characters and must be refused, and the next address is 2 + 250 +
    // 4 = 256 characters long and must also fail.
    const std::string longLocal = std::string(65, 'a') + "@example.com";
    const std::string tooLong = "a@" + std::string(250, 'b') + ".com";
    // The refused set also covers a space, two @ signs, a missing or empty domain label, and an
    // address followed by CR LF and a further header line.
    for (const std::string& bad :
        std::vector<std::string> {"", "plain", "@example.com", "a@example", "a@.com", "a@example.", "a b@example.com",
            "a@@example.com", "a@b@example.com", "a@example.com\r\nBcc: x@y.z", longLocal, tooLong}) {
        EXPECT_FALSE(isValidEmail(bad)) << bad;
    }
    EXPECT_EQ(emailKey("Ann.Lee@Example.COM"), "ann.lee@example.com");
}

// Length is counted in UTF-16 units, not bytes or code points: "密码" is six UTF-8 bytes but two
// units, and one emoji is a surrogate pair of two units; the pinned range is 8 to 128 units.
TEST(Validation, PasswordLengthCountsUtf16Units)
{
    EXPECT_EQ(utf16Length("abc"), 3U);
    EXPECT_EQ(utf16Length("密码"), 2U);
    EXPECT_EQ(utf16Length("😀"), 2U);
    EXPECT_FALSE(isValidPasswordLength("1234567"));
    EXPECT_TRUE(isValidPasswordLength("12345678"));
    EXPECT_TRUE(isValidPasswordLength(std::string(128, 'x')));
    // 128 ASCII units plus a two-unit emoji make 130, which is over the upper bound.
    EXPECT_FALSE(isValidPasswordLength(std::string(128, 'x') + "😀"));
    EXPECT_TRUE(isValidPasswordLength("😀😀😀😀")); // four emoji are eight units
}

// Parts compare as numbers, not text, so 9 < 10 puts 1.9.0 before 1.10.0, and missing trailing
// parts count as zero, so 1.2 equals 1.2.0.0.
TEST(Validation, NumericDottedVersions)
{
    EXPECT_LT(compareVersions("1.9.0", "1.10.0"), 0);
    EXPECT_EQ(compareVersions("1.2", "1.2.0.0"), 0);
    EXPECT_GT(compareVersions("2", "1.99.99"), 0);
    // A lone ten-digit component is refused even though it is all digits.
    for (const char* bad : {"", "1.", ".1", "1..2", "v1.2", "1.2-beta", "1.2.x", "1234567890"}) {
        EXPECT_FALSE(parseVersion(bad).has_value()) << bad;
    }
    // On bad input parseVersion returns an empty optional, but compareVersions throws
    // std::invalid_argument.
    EXPECT_THROW((void)compareVersions("1.0", "abc"), std::invalid_argument);
}

// initCrypto runs before any key is built, and the two keys differ only in their first byte.
TEST(Crypto, SealedValuesOpenOnlyUnderTheirKeyAndContext)
{
    initCrypto();
    std::array<unsigned char, DataKey::kSize> bytes {};
    bytes[0] = 1;
    const auto key = DataKey::fromBytes(bytes);
    bytes[0] = 2;
    const auto otherKey = DataKey::fromBytes(bytes);

    // The context joins kind, user and id with newlines, and a sealed value opens only under the
    // same key and exactly that context.
    const auto sealed = key.seal("JBSWY3DPEHPK3PXP", "account\nuser-1\nid-1");
    // The sealed text must not contain any readable prefix of the secret.
    EXPECT_EQ(sealed.find("JBSWY3DP"), std::string::npos);
    EXPECT_NE(key.seal("JBSWY3DPEHPK3PXP", "account\nuser-1\nid-1"), sealed); // fresh nonce each time
    EXPECT_EQ(key.open(sealed, "account\nuser-1\nid-1"), "JBSWY3DPEHPK3PXP");
    EXPECT_THROW((void)key.open(sealed, "account\nuser-2\nid-1"), CryptoError);
    EXPECT_THROW((void)otherKey.open(sealed, "account\nuser-1\nid-1"), CryptoError);
    auto tampered = sealed;
    // Swaps the third-from-last character between 'A' and 'B', so the value always changes
    // whatever it held, and opening must then throw rather than return altered text.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_THROW((void)key.open(tampered, "account\nuser-1\nid-1"), CryptoError);
    // A short string that seal never produced also raises CryptoError.
    EXPECT_THROW((void)key.open("v2.abc", "x"), CryptoError);

    // codeHash is repeatable under one key but depends on the key, and checkValue also differs
    // between keys.
    EXPECT_EQ(key.codeHash("123456"), key.codeHash("123456"));
    EXPECT_NE(key.codeHash("123456"), otherKey.codeHash("123456"));
    EXPECT_NE(key.checkValue(), otherKey.checkValue());
    // randomToken yields 43-character strings that differ from call to call.
    EXPECT_EQ(randomToken().size(), 43U);
    EXPECT_NE(randomToken(), randomToken());
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // A length mismatch alone makes constantTimeEquals return false.
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

// The list answers records opened earlier from memory: only the very sealed text under the very
// context it opened under, never a value that would not open, and within its byte budget.
TEST(Crypto, OpenedRecordsAnswerOnlyWhatOpens)
{
    initCrypto();
    std::array<unsigned char, DataKey::kSize> bytes {};
    bytes[0] = 3;
    const auto key = DataKey::fromBytes(bytes);
    // The byte budget here is 16 * 4096 = 65536 bytes.
    OpenedRecords opened(key, 16 * 4096);
    const auto sealed = key.seal("\"name\":\"a\"", "account\nuser-1\nid-1");

    // The second round must return the same text while size stays 1, so a repeated open adds no
    // entry.
    for (int round = 0; round < 2; ++round) {
        std::string out = "[";
        opened.appendOpened(out, sealed, "account\nuser-1\nid-1");
        EXPECT_EQ(out, "[\"name\":\"a\"") << round;
        EXPECT_EQ(opened.size(), 1U) << round;
        // Held under its own context only: the same text in another row does not open.
        EXPECT_THROW(opened.appendOpened(out, sealed, "account\nuser-2\nid-1"), CryptoError) << round;
        EXPECT_THROW(opened.appendOpened(out, sealed, "account\nuser-1\nid-2"), CryptoError) << round;
    }
    auto tampered = sealed;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    std::string out;
    // A tampered value throws and is not stored, so size is still 1 afterwards.
    EXPECT_THROW(opened.appendOpened(out, tampered, "account\nuser-1\nid-1"), CryptoError);
    EXPECT_EQ(opened.size(), 1U);

    // Far more records than the budget holds: every one still opens to its own text.
    for (int i = 0; i < 2000; ++i) {
        const auto context = "account\nuser-1\nid-" + std::to_string(i);
        const auto plain = "\"name\":\"" + std::to_string(i) + "\"";
        const auto value = key.seal(plain, context);
        // Each value is opened twice, so the second answer comes either from memory or from
        // opening again after eviction, and both must match.
        for (int round = 0; round < 2; ++round) {
            std::string text;
            opened.appendOpened(text, value, context);
            ASSERT_EQ(text, plain) << i;
        }
    }
    // After 2000 records the list holds some but not all of them, which shows eviction against the
    // budget.
    EXPECT_GT(opened.size(), 0U);
    EXPECT_LT(opened.size(), 2000U);
}

// With no flags, listen, outbox and SMTP password come from the environment, and the database and
// key paths are built under HOME/.local/share/quillkey-cloud.
TEST(Config, FlagsOverrideTheEnvironment)
{
    const Environment env = {{"HOME", "/home/q"}, {"QUILLKEY_CLOUD_LISTEN", "127.0.0.1:9000"},
        {"QUILLKEY_CLOUD_MAIL_OUTBOX", "/tmp/outbox"}, {"QUILLKEY_CLOUD_SMTP_PASSWORD", "from-env"}};
    auto config = parseServe({}, env);
    EXPECT_EQ(config.listen.host, "127.0.0.1");
    EXPECT_EQ(config.listen.port, 9000);
    EXPECT_EQ(config.database, "sqlite:/home/q/.local/share/quillkey-cloud/quillkey-cloud.db");
    EXPECT_EQ(config.dataKeyFile, "/home/q/.local/share/quillkey-cloud/data.key");
    EXPECT_EQ(config.mailOutbox, "/tmp/outbox");
    EXPECT_EQ(config.smtpPassword, "from-env");
    // Flags override the environment, a bracketed IPv6 host loses its brackets, port 0 is
    // accepted, and both "--flag value" and "--flag=value" forms parse.
    config = parseServe({"--listen", "[::1]:0", "--database=postgresql://db/q", "--behind-tls-proxy"}, env);
    EXPECT_EQ(config.listen.host, "::1");
    EXPECT_EQ(config.listen.port, 0);
    EXPECT_EQ(config.database, "postgresql://db/q");
    EXPECT_TRUE(config.behindTlsProxy);
    // The SMTP password is refused as a flag, so it can only come from the environment; a flag
    // without its value and port 99999 are refused too.
    EXPECT_THROW((void)parseServe({"--smtp-password", "x"}, env), ConfigError);
    EXPECT_THROW((void)parseServe({"--listen"}, env), ConfigError);
    EXPECT_THROW((void)parseServe({"--listen", "127.0.0.1:99999"}, env), ConfigError);
}

TEST(Config, UnsafeCombinationsAreRefused)
{
    const Environment env = {{"HOME", "/home/q"}};
    // Every case gets an outbox appended, so the SMTP case below has both transports set.
    auto config = [&](std::vector<std::string> args) {
        args.push_back("--mail-outbox=/tmp/o");
        return parseServe(args, env);
    };
    EXPECT_NO_THROW(validateServe(config({})));
    // Accepted here are a wildcard listen with both TLS cert and key, a private address behind a
    // TLS proxy, a 127.x loopback address with a clock file, and metrics on loopback.
    EXPECT_NO_THROW(validateServe(config({"--listen", "0.0.0.0:443", "--tls-cert", "c.pem", "--tls-key", "k.pem"})));
    EXPECT_NO_THROW(validateServe(config({"--listen", "10.0.0.5:8787", "--behind-tls-proxy"})));
    EXPECT_NO_THROW(validateServe(config({"--listen", "127.8.0.1:80", "--clock-file", "/tmp/c"})));
    EXPECT_NO_THROW(validateServe(config({"--metrics-listen", "127.0.0.1:9100"})));
    // Refused here are a wildcard or global IPv6 listen without TLS, a cert with no key, a clock
    // file on a non-loopback listen, SMTP together with an outbox, and metrics on all interfaces.
    for (const auto& args : std::vector<std::vector<std::string>> {
             {"--listen", "0.0.0.0:8787"},
             {"--listen", "[2001:db8::1]:8787"},
             {"--tls-cert", "c.pem"},
             {"--listen", "10.0.0.5:8787", "--behind-tls-proxy", "--clock-file", "/tmp/c"},
             {"--smtp", "smtp://mail.example.com", "--mail-from", "a@example.com"}, // and the outbox
             {"--metrics-listen", "0.0.0.0:9100"},
         }) {
        EXPECT_THROW(validateServe(config(args)), ConfigError) << args[0] << " " << args[1];
    }
    // User and password inside the SMTP URL are refused, while smtps with a sender passes.
    auto smtp = parseServe({"--smtp", "smtp://user:pw@mail.example.com:587", "--mail-from", "a@example.com"}, env);
    EXPECT_THROW(validateServe(smtp), ConfigError);
    smtp = parseServe({"--smtp", "smtp://mail.example.com:587"}, env);
    EXPECT_THROW(validateServe(smtp), ConfigError); // no sender
    smtp = parseServe({"--smtp", "smtps://mail.example.com:465", "--mail-from", "a@example.com"}, env);
    EXPECT_NO_THROW(validateServe(smtp));
}
