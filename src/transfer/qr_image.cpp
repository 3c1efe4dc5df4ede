#include "qr_image.h"

#include "core/errors.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <ZXing/ReadBarcode.h>
#include <cmath>
#include <vector>

// zxing-cpp defines these as macros; they would shadow the program's own error type.
#undef FormatError
#undef ChecksumError
#undef UnsupportedError

namespace quillkey::QrImage {

namespace {

FormatError unsupportedImage()
{
    return FormatError(QStringLiteral("所选文件不是受支持的图片格式。"));
}

// Raster formats a screenshot or photo comes in. Other decoders (TIFF, TGA, ICNS, …) recognise
// arbitrary bytes too eagerly or add parser surface for no gain.
bool isAcceptedFormat(const QByteArray& format)
{
    return format == "png" || format == "jpeg" || format == "jpg" || format == "webp" || format == "gif"
        || format == "bmp";
}

QSize fittedSize(QSize size)
{
    const double scale
        = std::sqrt(static_cast<double>(kMaxPixels) / (static_cast<double>(size.width()) * size.height()));
    return {std::max(1, static_cast<int>(size.width() * scale)), std::max(1, static_cast<int>(size.height() * scale))};
}

bool isOversized(QSize size)
{
    return static_cast<qint64>(size.width()) * size.height() > kMaxPixels;
}

} // namespace

QString readText(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        throw unsupportedImage();
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!isAcceptedFormat(reader.format())) {
        throw unsupportedImage();
    }
    // Decoders that can scale while decoding (JPEG, WebP) never build the full-size image.
    if (const QSize size = reader.size(); size.isValid() && isOversized(size)) {
        reader.setScaledSize(fittedSize(size));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        throw unsupportedImage();
    }
    return readText(image);
}

QString readText(const QImage& decoded)
{
    if (decoded.isNull()) {
        throw unsupportedImage();
    }
    QImage image = decoded;
    if (isOversized(image.size())) {
        image = image.scaled(fittedSize(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    const int width = image.width();
    const int height = image.height();
    std::vector<quint8> luminance(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (image.format() == QImage::Format_Grayscale8) {
        for (int y = 0; y < height; ++y) {
            const auto* line = image.constScanLine(y);
            std::copy(line, line + width, luminance.begin() + static_cast<qsizetype>(y) * width);
        }
    } else {
        // Premultiplied pixels composite onto white by adding the uncovered part: a transparent
        // background reads as paper, not as the black its colour channels may hold.
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            quint8* out = luminance.data() + static_cast<qsizetype>(y) * width;
            for (int x = 0; x < width; ++x) {
                const QRgb pixel = line[x];
                const unsigned lum = (qRed(pixel) * 306U + qGreen(pixel) * 601U + qBlue(pixel) * 117U + 512U) >> 10;
                out[x] = static_cast<quint8>(lum + (255U - static_cast<unsigned>(qAlpha(pixel))));
            }
        }
    }

    const ZXing::ImageView view(luminance.data(), width, height, ZXing::ImageFormat::Lum);
    const auto hints = ZXing::DecodeHints()
                           .setFormats(ZXing::BarcodeFormat::QRCode)
                           .setBinarizer(ZXing::Binarizer::GlobalHistogram)
                           .setTryHarder(false)
                           .setTryRotate(false)
                           .setTryDownscale(false)
                           .setIsPure(false);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) {
        throw FormatError(QStringLiteral("没有在所选图片中识别到二维码。"));
    }
    return QString::fromStdString(result.text());
}

} // namespace quillkey::QrImage
