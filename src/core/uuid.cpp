/*
 * Builds version-4 UUID text: 128 random bits become 16 bytes, the version and variant bits are
 * forced, and each byte becomes two lower-case hex digits.
 */
#include "uuid.h"

#include <array>

namespace quillkey {

QString newUuid()
{
    return newUuid(*QRandomGenerator::system());
}

QString newUuid(QRandomGenerator& random)
{
    std::array<quint32, 4> words {};
    random.fillRange(words.data(), static_cast<qsizetype>(words.size()));
    std::array<quint8, 16> bytes {};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each word gives four bytes, lowest first: byte 5 is bits 8–15 of words[1].
        bytes[i] = static_cast<quint8>(words[i / 4] >> ((i % 4) * 8));
    }
    bytes[6] = static_cast<quint8>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<quint8>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant

    static constexpr char kHex[] = "0123456789abcdef";
    QString text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // These hyphens give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.append(u'-');
        }
        text.append(QLatin1Char(kHex[bytes[i] >> 4]));
        text.append(QLatin1Char(kHex[bytes[i] & 0x0F]));
    }
    return text;
}

} // namespace quillkey
