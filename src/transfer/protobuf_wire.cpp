/*
 * Reads and writes the two Protocol Buffers wire types the migration payload uses. The reader
 * keeps one position over a view, and every read advances it, so fields must be taken in order.
 * Any bound or format problem throws FormatError. The writer appends keys, varints and
 * length-prefixed bytes to one growing buffer.
 */
#include "protobuf_wire.h"

#include "core/errors.h"

namespace quillkey {

quint64 ProtobufReader::readVarint()
{
    static constexpr int kMaxBytes = 10;
    quint64 value = 0;
    // The value comes in groups of seven bits, least significant first: bytes 0xAC 0x02 give 44 +
    // (2 << 7) = 300.
    for (int i = 0; i < kMaxBytes; ++i) {
        if (m_pos >= m_data.size()) {
            throw FormatError(QStringLiteral("Protobuf 数据意外结束。"));
        }
        const auto byte = static_cast<quint8>(m_data[m_pos++]);
        // Of the tenth byte only the lowest bit still fits into 64 bits.
        value |= static_cast<quint64>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    // Ten bytes that all have the continuation bit set cannot end a 64-bit value.
    throw FormatError(QStringLiteral("Protobuf 变长整数无效。"));
}

QByteArrayView ProtobufReader::readLengthDelimited()
{
    // A length above the largest qint64 turns negative in the cast and is caught by the first
    // test.
    const auto length = static_cast<qint64>(readVarint());
    if (length < 0 || length > m_data.size() - m_pos) {
        throw FormatError(QStringLiteral("Protobuf 变长字段无效。"));
    }
    const QByteArrayView value = m_data.sliced(m_pos, static_cast<qsizetype>(length));
    m_pos += static_cast<qsizetype>(length);
    return value;
}

void ProtobufReader::skipValue(quint64 wireType)
{
    if (wireType == kWireVarint) {
        (void)readVarint();
        return;
    }
    if (wireType == kWireLengthDelimited) {
        const auto length = static_cast<qint64>(readVarint());
        if (length < 0 || length > m_data.size() - m_pos) {
            throw FormatError(QStringLiteral("Protobuf 数据无效。"));
        }
        m_pos += static_cast<qsizetype>(length);
        return;
    }
    throw FormatError(QStringLiteral("不支持的 Protobuf 类型：") + QString::number(wireType));
}

void ProtobufWriter::writeVarint(quint64 value)
{
    while (value >= 0x80) {
        m_data.append(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    m_data.append(static_cast<char>(value));
}

void ProtobufWriter::writeVarintField(int field, quint64 value)
{
    writeKey(field, kWireVarint);
    writeVarint(value);
}

void ProtobufWriter::writeBytesField(int field, QByteArrayView bytes)
{
    writeKey(field, kWireLengthDelimited);
    writeVarint(static_cast<quint64>(bytes.size()));
    m_data.append(bytes.data(), bytes.size());
}

} // namespace quillkey
