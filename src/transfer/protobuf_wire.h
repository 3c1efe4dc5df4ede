#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace quillkey {

// The two wire types the migration payload uses.
inline constexpr int kWireVarint = 0;
inline constexpr int kWireLengthDelimited = 2;

// Reads Protocol Buffers wire format (varints and length-delimited values only). Every read is
// bounds-checked and fails with a FormatError; nothing reads past the data.
class ProtobufReader
{
public:
    explicit ProtobufReader(QByteArrayView data)
        : m_data(data)
    { }

    [[nodiscard]] bool atEnd() const { return m_pos >= m_data.size(); }
    // At most 10 bytes, giving a 64-bit two's-complement value.
    [[nodiscard]] quint64 readVarint();
    // A varint length, then that many bytes.
    [[nodiscard]] QByteArrayView readLengthDelimited();
    // Moves past the value of a field that is not read.
    void skipValue(quint64 wireType);

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

class ProtobufWriter
{
public:
    void writeVarint(quint64 value);
    void writeKey(int field, int wireType)
    {
        writeVarint(static_cast<quint64>(field) * 8 + static_cast<quint64>(wireType));
    }
    void writeVarintField(int field, quint64 value);
    void writeBytesField(int field, QByteArrayView bytes);

    [[nodiscard]] const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

} // namespace quillkey
