/*
 * Implements Base32 with the A–Z, 2–7 alphabet for TOTP secrets. normalizeSecret and isValidSecret
 * prepare and screen user input. decodeForCode decodes in groups of eight and stops at the first
 * '=', while decodeStrict streams bits, drops '=' and spaces wherever they are, and reports the
 * first bad character. encode streams bits the other way and adds no padding.
 */
#include "base32.h"

#include "errors.h"

#include <QList>

#include <array>

namespace quillkey::Base32 {

namespace {

constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Value of an alphabet character, or -1.
constexpr int valueOf(char32_t c)
{
    if (c >= U'A' && c <= U'Z') {
        return static_cast<int>(c - U'A');
    }
    if (c >= U'2' && c <= U'7') {
        return static_cast<int>(c - U'2') + 26;
    }
    return -1;
}

bool onlyAlphabetOrPadding(const QString& text)
{
    for (const QChar c : text) {
        // The check runs over UTF-16 units; a surrogate half is never in the alphabet, so such
        // text is rejected.
        if (c != u'=' && valueOf(c.unicode()) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// Only the space character is removed, so tabs and newlines remain and fail later checks. Text
// that is empty after removal counts as absent.
std::optional<QString> normalizeSecret(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QString normalized = text->toUpper();
    normalized.remove(u' ');
    if (normalized.isEmpty()) {
        return std::nullopt;
    }
    return normalized;
}

bool isValidSecret(const QString& text)
{
    return !text.isEmpty() && onlyAlphabetOrPadding(text);
}

QByteArray decodeForCode(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    if (!onlyAlphabetOrPadding(text)) {
        throw FormatError(QStringLiteral("Invalid Base32 characters"));
    }
    // Padding to a multiple of 8 only adds "=", so it changes neither the check nor the data.
    const qsizetype end = text.indexOf(u'=');
    const qsizetype length = end < 0 ? text.size() : end;

    QByteArray bytes;
    bytes.reserve(length * 5 / 8 + 1);
    // Bytes a final group yields, by its number of characters.
    static constexpr std::array<int, 8> kTailBytes {0, 0, 1, 0, 2, 3, 0, 4};
    for (qsizetype start = 0; start < length; start += 8) {
        const qsizetype groupLength = std::min<qsizetype>(8, length - start);
        std::array<int, 8> c {};
        for (qsizetype i = 0; i < groupLength; ++i) {
            c[static_cast<size_t>(i)] = valueOf(text[start + i].unicode());
        }
        // Eight 5-bit values make 40 bits, split into five bytes; the slots of a short final group
        // stay zero.
        const std::array<int, 5> group {
            c[0] * 8 + c[1] / 4,
            (c[1] % 4) * 64 + c[2] * 2 + c[3] / 16,
            (c[3] % 16) * 16 + c[4] / 2,
            (c[4] % 2) * 128 + c[5] * 4 + c[6] / 8,
            (c[6] % 8) * 32 + c[7],
        };
        // A final group of 2 characters (10 bits) gives 1 byte, and one of 5 characters gives 3
        // bytes. Lengths 1, 3 and 6 are not valid Base32 endings and give nothing.
        const int count = groupLength == 8 ? 5 : kTailBytes[static_cast<size_t>(groupLength)];
        for (int i = 0; i < count; ++i) {
            bytes.append(static_cast<char>(group[static_cast<size_t>(i)]));
        }
    }
    return bytes;
}

QByteArray decodeStrict(const QString& text)
{
    QString cleaned = text.toUpper();
    cleaned.remove(u'=');
    cleaned.remove(u' ');

    QByteArray bytes;
    bytes.reserve(cleaned.size() * 5 / 8 + 1);
    quint32 buffer = 0;
    int pending = 0;
    // At most 12 bits are waiting at a time, so the bits still to be emitted survive the left
    // shifts. Ten characters give 50 bits, which make 6 bytes, and the 2 leftover bits are
    // dropped.
    for (const char32_t codePoint : cleaned.toUcs4()) {
        const int value = valueOf(codePoint);
        if (value < 0) {
            throw FormatError(QStringLiteral("Base32 密钥包含无效字符：") + QString::fromUcs4(&codePoint, 1));
        }
        buffer = (buffer << 5) | static_cast<quint32>(value);
        pending += 5;
        if (pending >= 8) {
            pending -= 8;
            bytes.append(static_cast<char>((buffer >> pending) & 0xFF));
        }
    }
    return bytes;
}

QString encode(const QByteArray& bytes)
{
    QString text;
    // The reserve is ceil(8n/5) characters: 3 bytes give 24 bits, which need 5 characters.
    text.reserve((bytes.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int pending = 0;
    for (const char byte : bytes) {
        buffer = (buffer << 8) | static_cast<quint8>(byte);
        pending += 8;
        while (pending >= 5) {
            pending -= 5;
            text.append(QChar(kAlphabet[(buffer >> pending) & 0x1F]));
        }
    }
    // The last partial group is shifted left and filled with zero bits, and no '=' padding is
    // appended.
    if (pending > 0) {
        text.append(QChar(kAlphabet[(buffer << (5 - pending)) & 0x1F]));
    }
    return text;
}

} // namespace quillkey::Base32
