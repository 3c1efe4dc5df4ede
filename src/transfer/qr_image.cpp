#include "qr_image.h"

#include "core/errors.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <ZXing/ReadBarcode.h>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <png.h>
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

namespace {

// The QR code in a luminance plane, or the "no code" failure.
QString decodeLuminance(const quint8* pixels, int width, int height, int rowStride)
{
    const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum, rowStride);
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

// PNG (what screenshots are) decodes straight to grey, transparency composited onto white: no
// full-colour image is built. Nothing when the bytes are not a PNG that libpng reads within the
// pixel limit; the general path then decides.
std::optional<std::vector<quint8>> pngLuminance(const QByteArray& bytes, int& width, int& height)
{
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (!bytes.startsWith(QByteArrayView(kSignature, 8))) {
        return std::nullopt;
    }
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.constData(), static_cast<size_t>(bytes.size())) == 0) {
        return std::nullopt;
    }
    if (static_cast<qint64>(image.width) * image.height > kMaxPixels || image.width > INT_MAX / 4) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<quint8> luminance(PNG_IMAGE_SIZE(image));
    const png_color white {255, 255, 255};
    if (png_image_finish_read(&image, &white, luminance.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return luminance;
}

} // namespace

QString readText(const QByteArray& bytes)
{
    int width = 0;
    int height = 0;
    if (const auto grey = pngLuminance(bytes, width, height)) {
        return decodeLuminance(grey->data(), width, height, width);
    }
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

namespace {

inline quint8 luminanceOf(unsigned red, unsigned green, unsigned blue)
{
    return static_cast<quint8>((red * 306U + green * 601U + blue * 117U + 512U) >> 10);
}

// A pixel composited onto white: a transparent background reads as paper, not as the black its
// colour channels may hold. `alpha` 255 is an opaque pixel.
inline quint8 onWhite(quint8 luminance, unsigned alpha)
{
    return static_cast<quint8>((luminance * alpha + 255U * (255U - alpha) + 127U) / 255U);
}

// The luminance of every pixel, read straight from the decoded image in the formats the image
// readers produce; only other formats go through a converted copy.
void fillLuminance(const QImage& image, quint8* out)
{
    const int width = image.width();
    const int height = image.height();
    switch (image.format()) {
    case QImage::Format_RGB32:
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            quint8* row = out + static_cast<qsizetype>(y) * width;
            for (int x = 0; x < width; ++x) {
                row[x] = luminanceOf(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
            }
        }
        return;
    case QImage::Format_ARGB32:
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            quint8* row = out + static_cast<qsizetype>(y) * width;
            for (int x = 0; x < width; ++x) {
                const QRgb pixel = line[x];
                row[x] = onWhite(luminanceOf(qRed(pixel), qGreen(pixel), qBlue(pixel)), qAlpha(pixel));
            }
        }
        return;
    case QImage::Format_ARGB32_Premultiplied:
        // Premultiplied channels already carry the alpha: adding the uncovered part composites.
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            quint8* row = out + static_cast<qsizetype>(y) * width;
            for (int x = 0; x < width; ++x) {
                const QRgb pixel = line[x];
                const unsigned lum = luminanceOf(qRed(pixel), qGreen(pixel), qBlue(pixel));
                row[x] = static_cast<quint8>(std::min(255U, lum + (255U - static_cast<unsigned>(qAlpha(pixel)))));
            }
        }
        return;
    case QImage::Format_Indexed8: {
        const QList<QRgb> colours = image.colorTable();
        std::array<quint8, 256> table {};
        for (qsizetype i = 0; i < colours.size() && i < 256; ++i) {
            const QRgb colour = colours[i];
            table[static_cast<size_t>(i)]
                = onWhite(luminanceOf(qRed(colour), qGreen(colour), qBlue(colour)), qAlpha(colour));
        }
        for (int y = 0; y < height; ++y) {
            const uchar* line = image.constScanLine(y);
            quint8* row = out + static_cast<qsizetype>(y) * width;
            for (int x = 0; x < width; ++x) {
                row[x] = table[line[x]];
            }
        }
        return;
    }
    default:
        fillLuminance(image.convertToFormat(QImage::Format_ARGB32), out);
        return;
    }
}

} // namespace

QString readText(const QImage& decoded)
{
    if (decoded.isNull()) {
        throw unsupportedImage();
    }
    const QImage image = isOversized(decoded.size())
        ? decoded.scaled(fittedSize(decoded.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        : decoded;

    const int width = image.width();
    const int height = image.height();
    // A grey image is read where it lies; anything else becomes one luminance buffer.
    std::vector<quint8> luminance;
    const quint8* pixels = image.constBits();
    int rowStride = static_cast<int>(image.bytesPerLine());
    if (image.format() != QImage::Format_Grayscale8) {
        luminance.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        fillLuminance(image, luminance.data());
        pixels = luminance.data();
        rowStride = width;
    }

    return decodeLuminance(pixels, width, height, rowStride);
}

} // namespace quillkey::QrImage
