/*
 * Reads and writes Google migration links: otpauth-migration URIs whose "data" parameter carries a
 * protobuf payload in Base64. parseLink and parseLinkUtf8 check the scheme, take the data
 * parameter, decode it with decodeBase64 and pass the bytes to readPayload. readPayload reads the
 * batch's size, index and id and hands each entry to readEntry, which makes an Account or reports
 * it for the unsupported count. buildBatches goes the other way: it keeps the accounts an entry
 * can express, splits them into runs, encodes each run with entryBytes and the shared batch
 * fields, and emits URL-safe Base64 that decodeBase64 reads back.
 */
#include "google_migration.h"

#include "core/base32.h"
#include "core/errors.h"
#include "protobuf_wire.h"
#include "strict_text.h"
#include "uri.h"

#include <array>
#include <type_traits>

namespace quillkey::GoogleMigration {

namespace {

// Field numbers of the payload message; the entry field holds one nested entry message per
// account.
constexpr int kFieldEntry = 1;
constexpr int kFieldVersion = 2;
constexpr int kFieldBatchSize = 3;
constexpr int kFieldBatchIndex = 4;
constexpr int kFieldBatchId = 5;

// Field numbers inside one entry message, read by readEntry and written by entryBytes.
constexpr int kFieldSecret = 1;
constexpr int kFieldName = 2;
constexpr int kFieldIssuer = 3;
constexpr int kFieldAlgorithm = 4;
constexpr int kFieldDigits = 5;
constexpr int kFieldType = 6;

// readEntry also takes this type as the default when an entry has no type field, and entryBytes
// always writes it.
constexpr qint64 kTypeTotp = 2;

[[noreturn]] void throwWrongWireType(quint64 field, quint64 wireType)
{
    throw FormatError(QStringLiteral("字段 %1 的 Protobuf 类型异常：%2。").arg(field).arg(wireType));
}

void requireWireType(quint64 field, quint64 wireType, int expected)
{
    if (wireType != static_cast<quint64>(expected)) {
        throwWrongWireType(field, wireType);
    }
}

// FNV-1a over the UTF-8 text: a stable decimal hash for the generated ids.
quint32 secretHash(const QString& secret)
{
    // Each byte is xored in and then multiplied; quint32 arithmetic wraps modulo 2^32, so the same
    // text always gives the same value.
    quint32 hash = 2166136261U;
    for (const char c : secret.toUtf8()) {
        hash ^= static_cast<quint8>(c);
        hash *= 16777619U;
    }
    return hash;
}

// The defaults stand in for missing fields: SHA1, six digits and the TOTP type, so an entry
// holding only a secret still becomes an account. Returns nothing for another type or for an empty
// or absent secret, which readPayload counts as unsupported.
std::optional<Account> readEntry(QByteArrayView bytes, qint64 idMicros)
{
    std::optional<QByteArray> secret;
    QString name;
    QString issuer;
    QString algorithm = QStringLiteral("SHA1");
    int digits = 6;
    qint64 type = kTypeTotp;

    ProtobufReader reader(bytes);
    while (!reader.atEnd()) {
        const quint64 key = reader.readVarint();
        // A protobuf key packs the field number above three wire-type bits: key 10 gives field 10
        // / 8 = 1 and wire type 10 % 8 = 2.
        const quint64 field = key / 8;
        const quint64 wireType = key % 8;
        switch (field) {
        case kFieldSecret:
        case kFieldName:
        case kFieldIssuer: {
            // A known field with the wrong wire type throws instead of being skipped, so its bytes
            // are never read as another kind of value.
            requireWireType(field, wireType, kWireLengthDelimited);
            const QByteArrayView value = reader.readLengthDelimited();
            if (field == kFieldSecret) {
                secret = value.toByteArray();
            } else if (field == kFieldName) {
                name = decodeUtf8Strict(value.toByteArray());
            } else {
                issuer = decodeUtf8Strict(value.toByteArray());
            }
            break;
        }
        case kFieldAlgorithm:
        case kFieldDigits:
        case kFieldType: {
            requireWireType(field, wireType, kWireVarint);
            const auto value = static_cast<qint64>(reader.readVarint());
            if (field == kFieldAlgorithm) {
                // Values 2, 3 and 4 pick SHA256, SHA512 and MD5; every other value, 0 and 1
                // included, falls back to SHA1.
                algorithm = value == 2 ? QStringLiteral("SHA256")
                    : value == 3       ? QStringLiteral("SHA512")
                    : value == 4       ? QStringLiteral("MD5")
                                       : QStringLiteral("SHA1");
            } else if (field == kFieldDigits) {
                // Only 2 means eight digits; any other value gives six.
                digits = value == 2 ? 8 : 6;
            } else {
                type = value;
            }
            break;
        }
        // Fields this reader does not know are skipped by their wire type, so they do not stop the
        // read.
        default:
            reader.skipValue(wireType);
        }
    }

    if (type != kTypeTotp || !secret || secret->isEmpty()) {
        return std::nullopt;
    }
    // The secret's bytes are kept as Base32 text, and the id joins the caller's number with a hash
    // of that text. No period is read, so every account gets 30.
    const QString base32 = Base32::encode(*secret);
    const QString id = QStringLiteral("ga-%1-%2").arg(idMicros).arg(secretHash(base32));
    return Account(id, name.isEmpty() ? QStringLiteral("未知") : name,
        issuer.isEmpty() ? QStringLiteral("未知") : issuer, base32, algorithm, digits, 30);
}

// An empty name or issuer is left out rather than written empty; readEntry turns its absence back
// into "未知". Algorithms other than SHA256 and SHA512 are written as 1, and digits other than 8 as
// 1, so isExportable keeps out what this cannot carry.
QByteArray entryBytes(const Account& account)
{
    ProtobufWriter writer;
    writer.writeBytesField(kFieldSecret, Base32::decodeStrict(account.secret()));
    if (!account.name().isEmpty()) {
        writer.writeBytesField(kFieldName, account.name().toUtf8());
    }
    if (!account.issuer().isEmpty()) {
        writer.writeBytesField(kFieldIssuer, account.issuer().toUtf8());
    }
    const QString algorithm = account.algorithm().toUpper();
    writer.writeVarintField(kFieldAlgorithm, algorithm == u"SHA256" ? 2 : algorithm == u"SHA512" ? 3 : 1);
    writer.writeVarintField(kFieldDigits, account.digits() == 8 ? 2 : 1);
    writer.writeVarintField(kFieldType, kTypeTotp);
    return writer.data();
}

// Accepts the standard alphabet ("+", "/") and the URL-safe one ("-", "_") together, and gives -1
// for anything else.
int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z') {
        return c - u'A';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a' + 26;
    }
    if (c >= u'0' && c <= u'9') {
        return c - u'0' + 52;
    }
    if (c == u'+' || c == u'-') {
        return 62;
    }
    if (c == u'/' || c == u'_') {
        return 63;
    }
    return -1;
}

// One digit of a percent escape, in either case; -1 when it is not hex.
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Decodes Base64 leniently from any text whose units index as characters (UTF-16 or bytes); a
// unit outside ASCII is never valid. With `spaceIsPlus` a space written as such (not escaped)
// counts as "+": form decoding turned the "+" of the standard alphabet into spaces.
template<typename Text> QByteArray decodeBase64(const Text& text, bool spaceIsPlus)
{
    const auto invalid = [] { return FormatError(QStringLiteral("Google 迁移数据编码无效，请重新导出二维码。")); };
    const auto unit = [&text](qsizetype at) -> char16_t {
        if constexpr (std::is_same_v<Text, QString>) {
            return text[at].unicode();
        } else {
            return quint8(text[at]);
        }
    };

    // Written straight into the result (no list of digit values beside it): links may be large.
    QByteArray bytes;
    // Four Base64 digits make three bytes; the extra 3 covers rounding.
    bytes.reserve(text.size() * 3 / 4 + 3);
    qsizetype digits = 0;
    int padding = 0;
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = unit(i);
        if (c == u' ' && spaceIsPlus) {
            c = u'+';
        } else if (c == u'%') {
            // A "%" needs two hex digits after it. The decoded unit then goes through the same
            // checks as any other, so "%2B" becomes a "+" digit and "%3D" counts as padding.
            const int high = i + 2 < text.size() ? hexValue(unit(i + 1)) : -1;
            const int low = high >= 0 ? hexValue(unit(i + 2)) : -1;
            if (low < 0) {
                throw invalid();
            }
            c = static_cast<char16_t>(high * 16 + low);
            i += 2;
        }
        if (c == u'=') {
            ++padding;
            continue;
        }
        const int value = base64Value(c);
        // Padding may only close the text.
        if (value < 0 || padding > 0) {
            throw invalid();
        }
        ++digits;
        // Each digit adds six bits, and once eight are held the top byte is emitted: two digits
        // give 12 bits, one byte out and four bits left. Bits short of a byte at the end are
        // dropped.
        buffer = (buffer << 6) | static_cast<quint32>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // A final group of one digit carries six bits, not a whole byte, so it is rejected. Groups of
    // two or three pass with or without "=", which lets unpadded URL-safe text through.
    if (padding > 2 || digits % 4 == 1) {
        throw invalid();
    }
    return bytes;
}

MigrationBatch readPayload(QByteArrayView payload, const Clock& clock)
{
    // Microseconds keep imports apart; the entry's position keeps the ids of one link apart even
    // when two entries share a secret.
    const qint64 micros = clock() * 1000;
    MigrationBatch batch;
    ProtobufReader reader(payload);
    // Every entry advances this, unsupported ones too, so an account's number follows its position
    // in the payload.
    int entryIndex = 0;
    while (!reader.atEnd()) {
        const quint64 key = reader.readVarint();
        const quint64 field = key / 8;
        const quint64 wireType = key % 8;
        switch (field) {
        case kFieldEntry: {
            requireWireType(field, wireType, kWireLengthDelimited);
            const QByteArrayView entry = reader.readLengthDelimited();
            if (auto account = readEntry(entry, micros + entryIndex)) {
                batch.accounts.append(std::move(*account));
            } else {
                ++batch.unsupportedCount;
            }
            ++entryIndex;
            break;
        }
        case kFieldBatchSize:
        case kFieldBatchIndex:
        case kFieldBatchId: {
            requireWireType(field, wireType, kWireVarint);
            const auto value = static_cast<qint64>(reader.readVarint());
            if (field == kFieldBatchSize) {
                batch.batchSize = value;
            } else if (field == kFieldBatchIndex) {
                batch.batchIndex = value;
            } else {
                batch.batchId = value;
            }
            break;
        }
        default:
            reader.skipValue(wireType);
        }
    }
    // A payload with no batch size, or zero or a negative one, reads as a group of one, so the
    // collector completes it with this single code.
    if (batch.batchSize <= 0) {
        batch.batchSize = 1;
    }
    return batch;
}

void requireMigrationScheme(const Uri& uri)
{
    if (uri.scheme() != u"otpauth-migration") {
        throw FormatError(QStringLiteral("Google 迁移链接无效。"));
    }
}

[[noreturn]] void throwNoData()
{
    throw FormatError(QStringLiteral("Google 迁移链接缺少数据。"));
}

} // namespace

QByteArray decodeLenientBase64(const QString& text)
{
    return decodeBase64(text, false);
}

MigrationBatch parseLink(const QString& text, const Clock& clock)
{
    const Uri uri = Uri::parse(text.trimmed());
    requireMigrationScheme(uri);
    const QString data = uri.queryParameters().value(QStringLiteral("data"));
    // An absent and an empty data parameter both throw the same missing-data error.
    if (data.isEmpty()) {
        throwNoData();
    }
    return readPayload(decodeBase64(data, true), clock);
}

MigrationBatch parseLinkUtf8(QByteArrayView text, const Clock& clock)
{
    const QString dataName = QStringLiteral("data");
    // Passing the parameter's name makes the UTF-8 parser keep that parameter as bytes
    // (bytesParameter), which decodeBase64 reads directly.
    Uri uri = Uri::parseUtf8(trimmedUtf8(text), dataName);
    requireMigrationScheme(uri);
    if (!uri.bytesParameter() || uri.bytesParameter()->isEmpty()) {
        throwNoData();
    }
    QByteArray payload = decodeBase64(*uri.bytesParameter(), true);
    // Drops the parsed link before readPayload runs, so its data parameter is not held beside the
    // decoded payload.
    uri = Uri();
    return readPayload(payload, clock);
}

bool isExportable(const Account& account)
{
    // Matches what entryBytes can write: MD5 would come back as SHA1 and other digit counts as
    // six, so those accounts are left out.
    return account.algorithm().toUpper() != u"MD5" && (account.digits() == 6 || account.digits() == 8);
}

QList<MigrationCode> buildBatches(const QList<Account>& accounts, const Clock& clock)
{
    QList<Account> kept;
    for (const Account& account : accounts) {
        if (isExportable(account)) {
            kept.append(account);
        }
    }
    if (kept.isEmpty()) {
        return {};
    }
    // Ceiling division: were kAccountsPerCode 10, 25 kept accounts would give (25 + 9) / 10 = 3
    // codes.
    const auto count = static_cast<int>((kept.size() + kAccountsPerCode - 1) / kAccountsPerCode);
    // The low 31 bits of the clock value give one id shared by every code of this export, which
    // the collector uses to keep the group together.
    const quint64 batchId = static_cast<quint64>(clock()) & 0x7FFFFFFFU;

    QList<MigrationCode> codes;
    codes.reserve(count);
    for (int index = 0; index < count; ++index) {
        // mid stops at the list's end, so the last run holds the remainder (5 in the example
        // above).
        const QList<Account> run = kept.mid(static_cast<qsizetype>(index) * kAccountsPerCode, kAccountsPerCode);
        ProtobufWriter writer;
        for (const Account& account : run) {
            writer.writeBytesField(kFieldEntry, entryBytes(account));
        }
        // Every code carries the version, the total count and its own index, so a reader can tell
        // when indexes 0 to count−1 are all present.
        writer.writeVarintField(kFieldVersion, 1);
        writer.writeVarintField(kFieldBatchSize, static_cast<quint64>(count));
        writer.writeVarintField(kFieldBatchIndex, static_cast<quint64>(index));
        writer.writeVarintField(kFieldBatchId, batchId);
        // URL-safe Base64 without "=" needs no escaping in the link, and decodeBase64 accepts both
        // that alphabet and the missing padding.
        const QByteArray base64
            = writer.data().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        codes.append(
            {index, count, QStringLiteral("otpauth-migration://offline?data=") + QString::fromLatin1(base64), run});
    }
    return codes;
}

} // namespace quillkey::GoogleMigration
