/*
 * Implements the password-derived backup key and the armoured, encrypted backup file on libsodium.
 * BackupKey derives a 32-byte key with Argon2id and serializes it, with its salt and cost, to a
 * JSON record. seal fills the 80-byte header, encrypts with XChaCha20-Poly1305 using that header
 * as associated data, appends a BLAKE2b checksum and wraps the bytes in base64 armour. open
 * reverses this: unarmour, then parseEnvelope checks size, checksum and header fields, then
 * decrypt compares the key check before authenticating, so each kind of failure maps to its own
 * message. seal, open and both derive overloads call initSodium first.
 */
#include "backup_crypto.h"

#include "core/errors.h"
#include "core/json.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sodium.h>

namespace quillkey {

namespace {

constexpr char kMagic[] = "QKBACKUP";
constexpr int kMagicBytes = 8;
constexpr quint8 kKdfArgon2id13 = 1;
constexpr quint8 kCipherXChaCha20Poly1305 = 1;
constexpr int kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr int kMacBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int kKeyCheckBytes = 16;
constexpr int kChecksumBytes = 32;
constexpr int kLineLength = 64;
constexpr char kBeginLine[] = "-----BEGIN QUILLKEY ENCRYPTED BACKUP-----";
constexpr char kEndLine[] = "-----END QUILLKEY ENCRYPTED BACKUP-----";
constexpr char kKeyCheckText[] = "quillkey backup key check";

// Offsets in the header.
constexpr int kVersionAt = 8;
constexpr int kKdfAt = 10;
constexpr int kCipherAt = 11;
constexpr int kOpsAt = 12;
constexpr int kMemAt = 16;
constexpr int kSaltAt = 20;
constexpr int kNonceAt = kSaltAt + BackupKey::kSaltBytes;
constexpr int kKeyCheckAt = kNonceAt + kNonceBytes;
constexpr int kLengthAt = kKeyCheckAt + kKeyCheckBytes;
// Worked sum: salt at 20 plus 16 puts the nonce at 36, plus 24 the key check at 60, plus 16 the
// length at 76, and plus 4 gives 80. The assert ties these offsets to the declared header size.
static_assert(kLengthAt + 4 == BackupCrypto::kHeaderBytes);

// A file may ask for at most this much work: a crafted header must not make opening it take
// minutes or gigabytes.
constexpr quint32 kMaxOps = 10;
// 256 MiB, in KiB.
constexpr quint32 kMaxMemKiB = 256 * 1024;
// libsodium states the minimum in bytes, and the header stores KiB.
constexpr quint32 kMinMemKiB = crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024;

const QString kRecordKind = QStringLiteral("quillkey.backup-key");

void initSodium()
{
    // Idempotent and thread-safe; it only fails when the system has no random source at all.
    if (sodium_init() < 0) {
        throw StateError(QStringLiteral("无法初始化加密组件。"));
    }
}

// Applied to file headers, stored records and derivation inputs alike. For example, ops 11 or a
// memory of 300000 KiB (above 262144) is refused everywhere.
bool paramsAllowed(KdfParams params)
{
    return params.opsLimit >= crypto_pwhash_argon2id_OPSLIMIT_MIN && params.opsLimit <= kMaxOps
        && params.memLimitKiB >= kMinMemKiB && params.memLimitKiB <= kMaxMemKiB;
}

const unsigned char* bytesOf(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

unsigned char* bytesOf(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

// A BLAKE2b hash of a fixed text keyed with the key, stored in the header so open can tell a wrong
// key apart before trying to decrypt.
std::array<unsigned char, kKeyCheckBytes> keyCheck(const BackupKey& key)
{
    std::array<unsigned char, kKeyCheckBytes> check {};
    crypto_generichash(check.data(), check.size(), reinterpret_cast<const unsigned char*>(kKeyCheckText),
        sizeof kKeyCheckText - 1, key.bytes(), BackupKey::kKeyBytes);
    return check;
}

// Unkeyed BLAKE2b-256 over header and ciphertext. It catches accidental damage, not a deliberate
// rewrite.
QByteArray checksum(QByteArrayView bytes)
{
    QByteArray sum(kChecksumBytes, Qt::Uninitialized);
    crypto_generichash(
        bytesOf(sum), kChecksumBytes, bytesOf(bytes), static_cast<unsigned long long>(bytes.size()), nullptr, 0);
    return sum;
}

// Drops a UTF-8 byte-order mark, then the white space around the text.
QByteArrayView trimmed(QByteArrayView text)
{
    if (text.startsWith("\xEF\xBB\xBF")) {
        text = text.sliced(3);
    }
    return text.trimmed();
}

// An envelope whose size, checksum and header fields have been checked.
struct Envelope
{
    QByteArray raw;
    KdfParams params;

    [[nodiscard]] QByteArrayView header() const { return QByteArrayView(raw).first(BackupCrypto::kHeaderBytes); }
    [[nodiscard]] QByteArrayView salt() const { return QByteArrayView(raw).sliced(kSaltAt, BackupKey::kSaltBytes); }
    [[nodiscard]] QByteArrayView nonce() const { return QByteArrayView(raw).sliced(kNonceAt, kNonceBytes); }
    [[nodiscard]] QByteArrayView check() const { return QByteArrayView(raw).sliced(kKeyCheckAt, kKeyCheckBytes); }
    // The length is read from the header. The slice is in range only because parseEnvelope has
    // already required raw.size() to equal 80 + length + 32.
    [[nodiscard]] QByteArrayView ciphertext() const
    {
        const quint32 length = qFromLittleEndian<quint32>(raw.constData() + kLengthAt);
        return QByteArrayView(raw).sliced(BackupCrypto::kHeaderBytes, length);
    }
};

// For example, a 200-byte envelope gives 268 base64 characters, written as four lines of 64 and
// one of 12. The reserve allows for the newlines and the two marker lines.
QByteArray armour(const QByteArray& envelope)
{
    const QByteArray base64 = envelope.toBase64();
    QByteArray text;
    text.reserve(base64.size() + base64.size() / kLineLength + 128);
    text.append(kBeginLine).append('\n');
    for (qsizetype at = 0; at < base64.size(); at += kLineLength) {
        text.append(QByteArrayView(base64).sliced(at, std::min<qsizetype>(kLineLength, base64.size() - at)));
        text.append('\n');
    }
    text.append(kEndLine).append('\n');
    return text;
}

// No begin line means not a backup. A missing end line means truncated. Anything but white space
// after the end line, or invalid base64, means damaged. Spaces, tabs and CR/LF inside the block
// are dropped.
QByteArray unarmour(QByteArrayView file)
{
    const QByteArrayView text = trimmed(file);
    if (!text.startsWith(kBeginLine)) {
        throw FormatError(BackupCrypto::kNotBackup);
    }
    // sizeof counts the terminating NUL, hence the minus one.
    const QByteArrayView rest = text.sliced(sizeof kBeginLine - 1);
    const qsizetype end = rest.indexOf(QByteArrayView(kEndLine));
    if (end < 0) {
        throw FormatError(BackupCrypto::kTruncated);
    }
    if (!rest.sliced(end + qsizetype(sizeof kEndLine - 1)).trimmed().isEmpty()) {
        throw FormatError(BackupCrypto::kDamaged);
    }
    QByteArray base64;
    base64.reserve(end);
    for (const char c : rest.first(end)) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            base64.append(c);
        }
    }
    QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(std::move(base64), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        throw FormatError(BackupCrypto::kDamaged);
    }
    return std::move(decoded.decoded);
}

Envelope parseEnvelope(QByteArrayView file)
{
    Envelope envelope {unarmour(file), {}};
    const QByteArray& raw = envelope.raw;
    // Too short to say which version wrote it.
    if (raw.size() < kVersionAt + 2) {
        // Fewer than 10 bytes: an empty result or a prefix of the magic reads as cut short,
        // anything else as damaged. For example, "QKB" gives truncated and "XYZ" gives damaged.
        throw FormatError(raw.isEmpty() || QByteArrayView(kMagic).startsWith(raw) ? BackupCrypto::kTruncated
                                                                                  : BackupCrypto::kDamaged);
    }
    if (!raw.startsWith(QByteArrayView(kMagic, kMagicBytes))) {
        throw FormatError(BackupCrypto::kDamaged);
    }
    const quint16 version = qFromLittleEndian<quint16>(raw.constData() + kVersionAt);
    // Checked right after the magic and before any size rule, so a file from a newer format gets
    // the newer-version message whatever its layout.
    if (version > BackupCrypto::kVersion) {
        throw FormatError(BackupCrypto::kNewerVersion);
    }
    if (raw.size() < BackupCrypto::kHeaderBytes) {
        throw FormatError(BackupCrypto::kTruncated);
    }
    const quint32 length = qFromLittleEndian<quint32>(raw.constData() + kLengthAt);
    // Computed in qint64 so a length near 4 GiB cannot overflow. For example, length 100 gives
    // 212: 211 bytes is truncated, and 213 is damaged.
    const qint64 whole = qint64(BackupCrypto::kHeaderBytes) + length + kChecksumBytes;
    if (raw.size() < whole) {
        throw FormatError(BackupCrypto::kTruncated);
    }
    if (raw.size() > whole) {
        throw FormatError(BackupCrypto::kDamaged);
    }
    const QByteArrayView body = QByteArrayView(raw).first(raw.size() - kChecksumBytes);
    const QByteArray expected = checksum(body);
    // sodium_memcmp compares in constant time.
    if (sodium_memcmp(expected.constData(), raw.constData() + body.size(), kChecksumBytes) != 0) {
        throw FormatError(BackupCrypto::kDamaged);
    }
    envelope.params
        = {qFromLittleEndian<quint32>(raw.constData() + kOpsAt), qFromLittleEndian<quint32>(raw.constData() + kMemAt)};
    // These fields are judged only after the checksum passes, so any mismatch here, an older
    // version number included, is damage. The length must leave room for the 16-byte tag.
    if (version != BackupCrypto::kVersion || quint8(raw.at(kKdfAt)) != kKdfArgon2id13
        || quint8(raw.at(kCipherAt)) != kCipherXChaCha20Poly1305 || !paramsAllowed(envelope.params)
        || length < quint32(kMacBytes)) {
        throw FormatError(BackupCrypto::kDamaged);
    }
    return envelope;
}

QByteArray decrypt(const Envelope& envelope, const BackupKey& key)
{
    const auto expected = keyCheck(key);
    // A mismatch here means the key differs from the one that sealed the file, which is reported
    // as a wrong password.
    if (sodium_memcmp(expected.data(), envelope.check().data(), kKeyCheckBytes) != 0) {
        throw FormatError(BackupCrypto::kWrongPassword);
    }
    const QByteArrayView ciphertext = envelope.ciphertext();
    // parseEnvelope guarantees at least kMacBytes of ciphertext, so this size is never negative.
    QByteArray plaintext(ciphertext.size() - kMacBytes, Qt::Uninitialized);
    unsigned long long plainLength = 0;
    const QByteArrayView header = envelope.header();
    // The header is the associated data, so any change to a header byte also fails authentication.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytesOf(plaintext), &plainLength, nullptr, bytesOf(ciphertext),
            static_cast<unsigned long long>(ciphertext.size()), bytesOf(header),
            static_cast<unsigned long long>(header.size()), bytesOf(envelope.nonce()), key.bytes())
        != 0) {
        // The right key, yet the text does not authenticate: changed after it was written.
        throw FormatError(BackupCrypto::kDamaged);
    }
    plaintext.truncate(static_cast<qsizetype>(plainLength));
    return plaintext;
}

} // namespace

// libsodium gives the memory limit in bytes, and KdfParams holds KiB.
const KdfParams BackupKey::kDefaultKdf {
    crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE / 1024};

std::optional<QString> BackupKey::checkNewPassword(const QString& password, const QString& repeated)
{
    // Length is counted in QString UTF-16 units and checked before the two entries are compared.
    if (password.size() < kMinimumPasswordLength) {
        return QStringLiteral("备份密码至少需要 %1 个字符。").arg(kMinimumPasswordLength);
    }
    if (password != repeated) {
        return QStringLiteral("两次输入的备份密码不一致。");
    }
    return std::nullopt;
}

BackupKey::~BackupKey()
{
    // Copies are memberwise, so each copy holds its own array and wipes it here.
    sodium_memzero(m_key.data(), m_key.size());
}

BackupKey BackupKey::derive(const QString& password, KdfParams params)
{
    initSodium();
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // Each call draws a fresh 16-byte salt, so the same password gives a different key each time.
    randombytes_buf(salt.data(), static_cast<size_t>(salt.size()));
    return derive(password, salt, params);
}

BackupKey BackupKey::derive(const QString& password, QByteArrayView salt, KdfParams params)
{
    initSodium();
    // An empty password is rejected before the salt and cost are looked at.
    if (password.isEmpty()) {
        throw FormatError(BackupCrypto::kNoPassword);
    }
    if (salt.size() != kSaltBytes || !paramsAllowed(params)) {
        throw FormatError(BackupCrypto::kDamaged);
    }
    QByteArray utf8 = password.toUtf8();
    BackupKey key;
    key.m_salt = salt.toByteArray();
    key.m_params = params;
    const int status = crypto_pwhash(key.m_key.data(), key.m_key.size(), utf8.constData(),
        static_cast<unsigned long long>(utf8.size()), bytesOf(salt), params.opsLimit,
        static_cast<size_t>(params.memLimitKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13);
    // The UTF-8 copy of the password is wiped whatever the outcome of the hash.
    sodium_memzero(utf8.data(), static_cast<size_t>(utf8.size()));
    if (status != 0) {
        throw StateError(QStringLiteral("内存不足，无法计算备份密钥。"));
    }
    return key;
}

QString BackupKey::toRecord() const
{
    Json record = Json::object();
    record["kind"] = toStd(kRecordKind);
    record["version"] = 1;
    record["opsLimit"] = m_params.opsLimit;
    record["memLimitKiB"] = m_params.memLimitKiB;
    record["salt"] = m_salt.toBase64().toStdString();
    // The record holds the raw key itself, in base64, next to its salt and cost, so opening
    // backups later needs no password.
    record["key"] = QByteArray(reinterpret_cast<const char*>(m_key.data()), kKeyBytes).toBase64().toStdString();
    return dumpJsonText(record);
}

std::optional<BackupKey> BackupKey::fromRecord(const QString& record)
{
    // A blank record is the off state, which AutoBackup sets by storing empty text.
    if (record.trimmed().isEmpty()) {
        return std::nullopt;
    }
    try {
        const Json value = parseJson(record);
        if (!value.is_object() || value.value("kind", std::string()) != toStd(kRecordKind)
            || value.value("version", 0) != 1) {
            return std::nullopt;
        }
        const KdfParams params {value.at("opsLimit").get<quint32>(), value.at("memLimitKiB").get<quint32>()};
        const auto decode = [&value](const char* member) {
            auto decoded
                = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.at(member).get<std::string>()),
                    QByteArray::AbortOnBase64DecodingErrors);
            // Invalid base64 yields an empty array, which then fails the size check below.
            return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok ? std::move(decoded.decoded)
                                                                                  : QByteArray();
        };
        const QByteArray salt = decode("salt");
        QByteArray bytes = decode("key");
        if (salt.size() != kSaltBytes || bytes.size() != kKeyBytes || !paramsAllowed(params)) {
            return std::nullopt;
        }
        BackupKey key;
        key.m_salt = salt;
        key.m_params = params;
        std::memcpy(key.m_key.data(), bytes.constData(), kKeyBytes);
        // The temporary copy of the key bytes is wiped before returning.
        sodium_memzero(bytes.data(), kKeyBytes);
        return key;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace BackupCrypto {

bool looksLikeBackup(QByteArrayView text)
{
    // Only the begin line is tested.
    return trimmed(text).startsWith(kBeginLine);
}

QByteArray seal(QByteArrayView plaintext, const BackupKey& key)
{
    initSodium();
    const qint64 cipherLength = plaintext.size() + kMacBytes;
    // The ciphertext length has to fit the u32 field of the header.
    if (cipherLength > std::numeric_limits<quint32>::max()) {
        throw StateError(QStringLiteral("保险库太大，无法备份。"));
    }
    // For example, a 1000-byte plaintext gives 1016 bytes of ciphertext and an envelope of 80 +
    // 1016 + 32 = 1128 bytes.
    QByteArray envelope(kHeaderBytes + cipherLength + kChecksumBytes, '\0');
    char* header = envelope.data();
    std::memcpy(header, kMagic, kMagicBytes);
    qToLittleEndian<quint16>(quint16(kVersion), header + kVersionAt);
    header[kKdfAt] = char(kKdfArgon2id13);
    header[kCipherAt] = char(kCipherXChaCha20Poly1305);
    qToLittleEndian<quint32>(key.params().opsLimit, header + kOpsAt);
    qToLittleEndian<quint32>(key.params().memLimitKiB, header + kMemAt);
    std::memcpy(header + kSaltAt, key.salt().constData(), BackupKey::kSaltBytes);
    // A fresh random 24-byte nonce for every seal, so two backups under the same key never share
    // one.
    randombytes_buf(header + kNonceAt, kNonceBytes);
    const auto check = keyCheck(key);
    std::memcpy(header + kKeyCheckAt, check.data(), kKeyCheckBytes);
    // The header, length included, must be complete before encryption, because all 80 bytes are
    // authenticated as associated data.
    qToLittleEndian<quint32>(quint32(cipherLength), header + kLengthAt);

    unsigned long long written = 0;
    const auto* headerBytes = reinterpret_cast<const unsigned char*>(header);
    crypto_aead_xchacha20poly1305_ietf_encrypt(bytesOf(envelope) + kHeaderBytes, &written, bytesOf(plaintext),
        static_cast<unsigned long long>(plaintext.size()), headerBytes, kHeaderBytes, nullptr, headerBytes + kNonceAt,
        key.bytes());
    // The checksum covers header and ciphertext and fills the last 32 bytes.
    const QByteArray sum = checksum(QByteArrayView(envelope).first(kHeaderBytes + cipherLength));
    std::memcpy(envelope.data() + kHeaderBytes + cipherLength, sum.constData(), kChecksumBytes);
    return armour(envelope);
}

QByteArray open(QByteArrayView file, const QString& password)
{
    initSodium();
    // The file is parsed before the password is looked at, so damage is reported even when no
    // password was entered.
    const Envelope envelope = parseEnvelope(file);
    if (password.isEmpty()) {
        throw FormatError(kNoPassword);
    }
    // The key is derived with the file's own salt and cost, which parseEnvelope has already
    // checked against the allowed range.
    const BackupKey key = BackupKey::derive(password, envelope.salt(), envelope.params);
    return decrypt(envelope, key);
}

QByteArray open(QByteArrayView file, const BackupKey& key)
{
    initSodium();
    const Envelope envelope = parseEnvelope(file);
    // A stored key only fits files sealed with its salt and cost. Anything else is reported as
    // damaged, not as a wrong password.
    if (envelope.salt() != QByteArrayView(key.salt()) || !(envelope.params == key.params())) {
        throw FormatError(kDamaged);
    }
    return decrypt(envelope, key);
}

} // namespace BackupCrypto

} // namespace quillkey
