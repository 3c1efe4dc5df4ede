#include "backup/backup_crypto.h"
#include "core/errors.h"
#include "support/fake_clock.h"
#include "transfer/encrypted_backup.h"
#include "transfer/file_import.h"
#include "transfer/quillkey_json.h"

#include <QTest>
#include <QtEndian>

#include <sodium.h>

using namespace quillkey;

namespace {

const QString kPassword = QStringLiteral("晴空 correct-horse");
// A cheap derivation for the rows that are not about its cost; the file carries what it used.
const KdfParams kQuick {1, 8 * 1024};

// Offsets of the envelope's header fields, as the file format lays them out.
constexpr int kVersionAt = 8;
constexpr int kSaltAt = 20;
constexpr int kNonceAt = 44;
constexpr int kHeaderBytes = 80;
constexpr int kChecksumBytes = 32;

const char kBegin[] = "-----BEGIN QUILLKEY ENCRYPTED BACKUP-----";
const char kEnd[] = "-----END QUILLKEY ENCRYPTED BACKUP-----";

QList<Account> sampleAccounts()
{
    return {Account(QStringLiteral("1c6f0a36-0f0e-4a47-9a55-6c1c0e0a7b01"), QStringLiteral("ada@example.com"),
                QStringLiteral("阿里云"), QStringLiteral("JBSWY3DPEHPK3PXP")),
        Account(QStringLiteral("2c6f0a36-0f0e-4a47-9a55-6c1c0e0a7b02"), QStringLiteral("root"),
            QStringLiteral("GitHub"), QStringLiteral("GEZDGNBVGY3TQOJQ"), QStringLiteral("SHA256"), 8, 60)};
}

QByteArray envelopeOf(const QByteArray& file)
{
    QByteArray body = file;
    body.replace(kBegin, "").replace(kEnd, "").replace("\n", "");
    return QByteArray::fromBase64(body);
}

QByteArray armoured(const QByteArray& envelope)
{
    return QByteArray(kBegin) + '\n' + envelope.toBase64() + '\n' + kEnd + '\n';
}

// The checksum a writer would have put there: what a deliberate change would recompute.
void resum(QByteArray& envelope)
{
    const qsizetype body = envelope.size() - kChecksumBytes;
    crypto_generichash(reinterpret_cast<unsigned char*>(envelope.data()) + body, kChecksumBytes,
        reinterpret_cast<const unsigned char*>(envelope.constData()), static_cast<unsigned long long>(body), nullptr,
        0);
}

enum class Change {
    None,
    CutText, // the file ends in the middle of the armour
    CutEnvelope, // the armour is whole, the envelope inside is short
    FlipSalt, // a header byte changed, checksum left as it was
    FlipNonceResummed, // a header byte changed and the checksum recomputed
    FlipCiphertext,
    NewerVersion,
    JsonExport, // somebody else's file: the plain JSON backup
    Noise,
};

QByteArray changed(const QByteArray& file, Change change)
{
    QByteArray envelope = envelopeOf(file);
    switch (change) {
    case Change::None:
        return file;
    case Change::CutText:
        return file.first(file.size() / 2);
    case Change::CutEnvelope:
        return armoured(envelope.first(envelope.size() - 40));
    case Change::FlipSalt:
        envelope[kSaltAt] = char(envelope[kSaltAt] ^ 0x01);
        return armoured(envelope);
    case Change::FlipNonceResummed:
        envelope[kNonceAt + 3] = char(envelope[kNonceAt + 3] ^ 0x40);
        resum(envelope);
        return armoured(envelope);
    case Change::FlipCiphertext:
        envelope[kHeaderBytes + 5] = char(envelope[kHeaderBytes + 5] ^ 0x10);
        resum(envelope);
        return armoured(envelope);
    case Change::NewerVersion:
        qToLittleEndian<quint16>(2, envelope.data() + kVersionAt);
        resum(envelope);
        return armoured(envelope);
    case Change::JsonExport:
        return QuillkeyJson::write(sampleAccounts()).toUtf8();
    case Change::Noise:
        return QByteArray("\x89PNG\r\n\x1a\n not a backup at all");
    }
    return file;
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestBackupCrypto : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every way a file can fail to open ends in one clear message; only the right password on the
    // file as written gives the plaintext back.
    void openingFiles_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");

        QTest::newRow("round trip") << Change::None << kPassword << QString();
        QTest::newRow("wrong password") << Change::None << QStringLiteral("晴空 correct-horsE")
                                        << BackupCrypto::kWrongPassword;
        QTest::newRow("empty password") << Change::None << QString() << BackupCrypto::kNoPassword;
        QTest::newRow("truncated file") << Change::CutText << kPassword << BackupCrypto::kTruncated;
        QTest::newRow("truncated envelope") << Change::CutEnvelope << kPassword << BackupCrypto::kTruncated;
        QTest::newRow("foreign file: JSON backup") << Change::JsonExport << kPassword << BackupCrypto::kNotBackup;
        QTest::newRow("foreign file: image") << Change::Noise << kPassword << BackupCrypto::kNotBackup;
        QTest::newRow("changed header byte") << Change::FlipSalt << kPassword << BackupCrypto::kDamaged;
        QTest::newRow("changed header byte, checksum redone")
            << Change::FlipNonceResummed << kPassword << BackupCrypto::kDamaged;
        QTest::newRow("changed ciphertext, checksum redone")
            << Change::FlipCiphertext << kPassword << BackupCrypto::kDamaged;
        QTest::newRow("newer version") << Change::NewerVersion << kPassword << BackupCrypto::kNewerVersion;
    }

    void openingFiles()
    {
        QFETCH(Change, change);
        QFETCH(QString, password);
        QFETCH(QString, message);

        const QByteArray plaintext = QuillkeyJson::write(sampleAccounts()).toUtf8();
        const BackupKey key = BackupKey::derive(kPassword, kQuick);
        const QByteArray file = changed(BackupCrypto::seal(plaintext, key), change);

        QString failure;
        QByteArray opened;
        try {
            opened = BackupCrypto::open(file, password);
        } catch (const FormatError& error) {
            failure = error.message();
        }
        QCOMPARE(failure, message);
        QCOMPARE(opened, message.isEmpty() ? plaintext : QByteArray());
        // The key kept in memory opens exactly what the password opens.
        if (!password.isEmpty() && message != BackupCrypto::kWrongPassword) {
            QString keyFailure;
            try {
                QCOMPARE(BackupCrypto::open(file, key), plaintext);
            } catch (const FormatError& error) {
                keyFailure = error.message();
            }
            QCOMPARE(keyFailure, message);
        }
    }

    // The file is text: an armour line, base64 of the envelope, an end line; two seals of the same
    // content differ (a fresh nonce each time) and the header names the cost it was derived with.
    void fileLayout()
    {
        const BackupKey key = BackupKey::derive(kPassword);
        QVERIFY(key.params() == BackupKey::kDefaultKdf);
        const QByteArray first = BackupCrypto::seal("{}", key);
        const QByteArray second = BackupCrypto::seal("{}", key);
        QVERIFY(first != second);
        QVERIFY(first.startsWith(QByteArray(kBegin) + '\n'));
        QVERIFY(first.endsWith(QByteArray(kEnd) + '\n'));
        for (const QByteArray& line : first.split('\n')) {
            QVERIFY2(line.size() <= 64 || line.startsWith("-----"), line.constData());
        }
        const QByteArray envelope = envelopeOf(first);
        QVERIFY(envelope.startsWith("QKBACKUP"));
        QCOMPARE(qFromLittleEndian<quint16>(envelope.constData() + kVersionAt), quint16(1));
        QCOMPARE(qFromLittleEndian<quint32>(envelope.constData() + 12), BackupKey::kDefaultKdf.opsLimit);
        QCOMPARE(qFromLittleEndian<quint32>(envelope.constData() + 16), BackupKey::kDefaultKdf.memLimitKiB);
        QCOMPARE(envelope.mid(kSaltAt, 16), key.salt());
        QCOMPARE(BackupCrypto::open(first, kPassword), QByteArray("{}"));
        // A byte-order mark and blank lines around it do not matter.
        QCOMPARE(BackupCrypto::open("\xEF\xBB\xBF\r\n" + first + "\r\n\r\n", key), QByteArray("{}"));
    }

    // A crafted header must not make opening cost minutes or gigabytes.
    void refusesExcessiveCost()
    {
        const BackupKey key = BackupKey::derive(kPassword, kQuick);
        QByteArray envelope = envelopeOf(BackupCrypto::seal("{}", key));
        qToLittleEndian<quint32>(4 * 1024 * 1024, envelope.data() + 16);
        resum(envelope);
        try {
            (void)BackupCrypto::open(armoured(envelope), kPassword);
            QFAIL("opened a file asking for 4 GiB");
        } catch (const FormatError& error) {
            QCOMPARE(error.message(), BackupCrypto::kDamaged);
        }
    }

    // What the secure store keeps: the key, its salt and cost, never the password.
    void keyRecord()
    {
        const BackupKey key = BackupKey::derive(kPassword, kQuick);
        const QString record = key.toRecord();
        QVERIFY(!record.contains(kPassword));
        QVERIFY(!record.contains(QStringLiteral("correct-horse")));
        const auto restored = BackupKey::fromRecord(record);
        QVERIFY(restored);
        QCOMPARE(restored->salt(), key.salt());
        QVERIFY(restored->params() == key.params());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(restored->bytes()), BackupKey::kKeyBytes),
            QByteArray(reinterpret_cast<const char*>(key.bytes()), BackupKey::kKeyBytes));
        const QByteArray sealed = BackupCrypto::seal("[]", *restored);
        QCOMPARE(BackupCrypto::open(sealed, kPassword), QByteArray("[]"));

        for (const QString& bad :
            {QString(), QStringLiteral("  "), QStringLiteral("{\"kind\":\"other\"}"), QStringLiteral("not json"),
                QString(record).replace(QStringLiteral("\"version\":1"), QStringLiteral("\"version\":2"))}) {
            QVERIFY2(!BackupKey::fromRecord(bad), qPrintable(bad));
        }
    }

    void newPasswordRules_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("repeated");
        QTest::addColumn<QString>("message");
        QTest::newRow("too short") << QStringLiteral("1234567") << QStringLiteral("1234567")
                                   << QStringLiteral("备份密码至少需要 8 个字符。");
        QTest::newRow("not the same") << QStringLiteral("12345678") << QStringLiteral("12345679")
                                      << QStringLiteral("两次输入的备份密码不一致。");
        QTest::newRow("eight characters")
            << QStringLiteral("岚钥岚钥岚钥岚钥") << QStringLiteral("岚钥岚钥岚钥岚钥") << QString();
    }

    void newPasswordRules()
    {
        QFETCH(QString, password);
        QFETCH(QString, repeated);
        QFETCH(QString, message);
        QCOMPARE(BackupKey::checkNewPassword(password, repeated).value_or(QString()), message);
    }

    // Through the file import: the format table knows the file and asks for its password; with it,
    // the accounts come out as written, under the backup's own label.
    void readByTheFileImport()
    {
        const QList<Account> accounts = sampleAccounts();
        const test::FakeClock clock(1765870200000);
        const QByteArray file = BackupCrypto::seal(
            QuillkeyJson::write(accounts, clock.clock()).toUtf8(), BackupKey::derive(kPassword, kQuick));
        try {
            (void)FileImport::readBytes(file);
            QFAIL("read an encrypted backup without its password");
        } catch (const EncryptedBackup::PasswordNeeded& needed) {
            QCOMPARE(needed.message(),
                QStringLiteral("这是岚钥加密备份，需要备份密码才能导入。请在“设置”的“自动备份”中选择“从备份恢复”。"));
        }
        const ImportResult result = EncryptedBackup::readWithPassword(file, kPassword);
        QCOMPARE(result.sourceLabel, QStringLiteral("岚钥加密备份"));
        QVERIFY(result.accounts == accounts);
        QCOMPARE(result.unsupportedCount, 0);
        try {
            (void)EncryptedBackup::readWithPassword(file, QStringLiteral("not the password"));
            QFAIL("opened with a wrong password");
        } catch (const FormatError& error) {
            QCOMPARE(error.message(), BackupCrypto::kWrongPassword);
        }
    }
};

QTEST_APPLESS_MAIN(TestBackupCrypto)
#include "tst_backup_crypto.moc"
