#include "qr_code.h"

#include "core/errors.h"

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace quillkey {

QrCode QrCode::encode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The string encoder picks numeric, alphanumeric and byte segments for the smallest symbol; it
    // stops at a NUL, so text holding one goes through the byte-only encoder.
    QRcode* raw = utf8.contains('\0') ? QRcode_encodeData(static_cast<int>(utf8.size()),
                      reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_L)
                                      : QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(raw, &QRcode_free);
    if (!symbol) {
        throw FormatError(QStringLiteral("内容过长，无法生成二维码。"));
    }
    QrCode code;
    code.m_version = symbol->version;
    code.m_size = symbol->width;
    code.m_modules.resize(static_cast<size_t>(symbol->width) * static_cast<size_t>(symbol->width));
    for (size_t i = 0; i < code.m_modules.size(); ++i) {
        code.m_modules[i] = (symbol->data[i] & 1) != 0;
    }
    return code;
}

QImage QrCode::toImage(qreal devicePixelRatio) const
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int side = static_cast<int>(std::lround(kImageSize * ratio));
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    image.setDevicePixelRatio(ratio);
    if (m_size == 0) {
        return image;
    }

    // Module edges are rounded to whole device pixels: neighbours share an edge, so there is
    // neither a gap nor an overlap between them, and the margin is the same on every side.
    const int margin = static_cast<int>(std::lround(kMargin * ratio));
    const double pitch = static_cast<double>(side - 2 * margin) / m_size;
    std::vector<int> edges(static_cast<size_t>(m_size) + 1);
    for (int i = 0; i <= m_size; ++i) {
        edges[static_cast<size_t>(i)] = margin + static_cast<int>(std::lround(i * pitch));
    }
    for (int y = 0; y < m_size; ++y) {
        for (int row = edges[static_cast<size_t>(y)]; row < edges[static_cast<size_t>(y) + 1]; ++row) {
            uchar* line = image.scanLine(row);
            for (int x = 0; x < m_size; ++x) {
                if (isDark(x, y)) {
                    std::fill(line + edges[static_cast<size_t>(x)], line + edges[static_cast<size_t>(x) + 1], 0);
                }
            }
        }
    }
    return image;
}

QImage QrCode::render(const QString& text, qreal devicePixelRatio)
{
    return encode(text).toImage(devicePixelRatio);
}

} // namespace quillkey
