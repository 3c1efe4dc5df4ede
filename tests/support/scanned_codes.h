#pragma once

// Pictures of QR codes and Google migration links for the import tests (the test links transfer).
#include "transfer/protobuf_wire.h"
#include "transfer/qr_code.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <utility>

namespace quillkey::test {

inline QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG picture of the text's QR code.
inline QByteArray qrPng(const QString& text)
{
    return pngOf(QrCode::render(text));
}

// A migration link of one group, with the given entries (name, type) and position.
inline QString migrationLink(qint64 batchId, int index, int size, const QList<std::pair<QByteArray, int>>& entries)
{
    ProtobufWriter outer;
    int n = 0;
    for (const auto& [name, type] : entries) {
        ProtobufWriter inner;
        inner.writeBytesField(1, QByteArray("secret-") + name + QByteArray::number(n++));
        inner.writeBytesField(2, name);
        inner.writeBytesField(3, "Group");
        inner.writeVarintField(6, static_cast<quint64>(type));
        outer.writeBytesField(1, inner.data());
    }
    outer.writeVarintField(3, static_cast<quint64>(size));
    outer.writeVarintField(4, static_cast<quint64>(index));
    outer.writeVarintField(5, static_cast<quint64>(batchId));
    return QStringLiteral("otpauth-migration://offline?data=")
        + QString::fromLatin1(outer.data().toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace quillkey::test
