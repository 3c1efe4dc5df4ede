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

std::optional<QString> decodeWith(const ZXing::ImageView& view, const ZXing::DecodeHints& hints)
{
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) {
        return std::nullopt;
    }
    return QString::fromStdString(result.text());
}

ZXing::DecodeHints singlePassHints()
{
    return ZXing::DecodeHints()
        .setFormats(ZXing::BarcodeFormat::QRCode)
        .setBinarizer(ZXing::Binarizer::GlobalHistogram)
        .setTryHarder(false)
        .setTryRotate(false)
        .setTryDownscale(false)
        .setIsPure(false);
}

// The decoder's harder settings: a threshold per block copes with shadows, gradients and glare
// that defeat one global threshold; the extra effort, rotations and downscaled copies find small,
// tilted or noisy codes.
ZXing::DecodeHints secondPassHints()
{
    return ZXing::DecodeHints()
        .setFormats(ZXing::BarcodeFormat::QRCode)
        .setBinarizer(ZXing::Binarizer::LocalAverage)
        .setTryHarder(true)
        .setTryRotate(true)
        .setTryDownscale(true)
        .setIsPure(false);
}

// A local threshold without the extra effort, for the smoothed copies below.
ZXing::DecodeHints smoothedHints()
{
    return ZXing::DecodeHints()
        .setFormats(ZXing::BarcodeFormat::QRCode)
        .setBinarizer(ZXing::Binarizer::LocalAverage)
        .setTryHarder(false)
        .setTryRotate(false)
        .setTryDownscale(false)
        .setIsPure(false);
}

// Up to this size a picture is taken to show the code alone (not a screenshot around it), and
// the smoothed copies are worth their time.
constexpr qint64 kSmallPicturePixels = 1'000'000;

// A tightly packed plane of `width` × `height` luminance values.
struct Plane
{
    std::vector<quint8> pixels;
    int width = 0;
    int height = 0;

    [[nodiscard]] ZXing::ImageView view() const
    {
        return {pixels.data(), width, height, ZXing::ImageFormat::Lum, width};
    }
};

Plane negativeOf(const quint8* pixels, int width, int height, int rowStride)
{
    Plane negative {std::vector<quint8>(static_cast<size_t>(width) * static_cast<size_t>(height)), width, height};
    for (int y = 0; y < height; ++y) {
        const quint8* line = pixels + static_cast<qsizetype>(y) * rowStride;
        quint8* row = negative.pixels.data() + static_cast<qsizetype>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[x] = static_cast<quint8>(255U - line[x]);
        }
    }
    return negative;
}

// The mean of each pixel's 3 × 3 neighbourhood (fewer at the borders).
Plane smoothedOf(const quint8* pixels, int width, int height, int rowStride)
{
    // Sums of three neighbours along each row, then of three such sums down each column.
    std::vector<quint16> across(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const quint8* line = pixels + static_cast<qsizetype>(y) * rowStride;
        quint16* row = across.data() + static_cast<qsizetype>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[x] = static_cast<quint16>(line[x] + (x > 0 ? line[x - 1] : 0) + (x + 1 < width ? line[x + 1] : 0));
        }
    }
    Plane smoothed {std::vector<quint8>(across.size()), width, height};
    for (int y = 0; y < height; ++y) {
        const int rows = 1 + (y > 0 ? 1 : 0) + (y + 1 < height ? 1 : 0);
        for (int x = 0; x < width; ++x) {
            const int columns = 1 + (x > 0 ? 1 : 0) + (x + 1 < width ? 1 : 0);
            const auto at = [&](int row) { return across[static_cast<size_t>(row) * width + x]; };
            const unsigned sum = at(y) + (y > 0 ? at(y - 1) : 0U) + (y + 1 < height ? at(y + 1) : 0U);
            const unsigned count = static_cast<unsigned>(rows * columns);
            smoothed.pixels[static_cast<size_t>(y) * width + x] = static_cast<quint8>((sum + count / 2) / count);
        }
    }
    return smoothed;
}

// Each pixel as a square of four.
Plane doubledOf(const Plane& plane)
{
    Plane doubled {std::vector<quint8>(plane.pixels.size() * 4), plane.width * 2, plane.height * 2};
    for (int y = 0; y < doubled.height; ++y) {
        const quint8* source = plane.pixels.data() + static_cast<qsizetype>(y / 2) * plane.width;
        quint8* row = doubled.pixels.data() + static_cast<qsizetype>(y) * doubled.width;
        for (int x = 0; x < doubled.width; ++x) {
            row[x] = source[x / 2];
        }
    }
    return doubled;
}

// The second pass, after the single pass found nothing.
std::optional<QString> decodeHarder(
    const ZXing::ImageView& view, const quint8* pixels, int width, int height, int rowStride)
{
    if (auto text = decodeWith(view, secondPassHints())) {
        return text;
    }
    // Light modules on a dark ground (a code shown in a dark theme): the same on the negative.
    if (auto text = decodeWith(negativeOf(pixels, width, height, rowStride).view(), secondPassHints())) {
        return text;
    }
    if (static_cast<qint64>(width) * height > kSmallPicturePixels) {
        return std::nullopt;
    }
    // Round dots instead of square modules, or ragged edges of a code printed, photographed or
    // saved with heavy compression, break the runs the finder patterns are found by; a light blur
    // joins them again. At twice the size the local threshold's blocks span fewer modules, which
    // dense codes with small modules need.
    const Plane smoothed = smoothedOf(pixels, width, height, rowStride);
    if (auto text = decodeWith(smoothed.view(), smoothedHints())) {
        return text;
    }
    return decodeWith(doubledOf(smoothed).view(), smoothedHints());
}

// The QR code in a luminance plane, or the "no code" failure.
Reading decodeLuminance(const quint8* pixels, int width, int height, int rowStride, Effort effort)
{
    const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum, rowStride);
    if (auto text = decodeWith(view, singlePassHints())) {
        return {std::move(*text), false};
    }
    if (effort == Effort::SecondPass) {
        if (auto text = decodeHarder(view, pixels, width, height, rowStride)) {
            return {std::move(*text), true};
        }
    }
    throw FormatError(QStringLiteral("没有在所选图片中识别到二维码。"));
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

Reading read(const QByteArray& bytes, Effort effort)
{
    int width = 0;
    int height = 0;
    if (const auto grey = pngLuminance(bytes, width, height)) {
        return decodeLuminance(grey->data(), width, height, width, effort);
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
    return read(image, effort);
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

Reading read(const QImage& decoded, Effort effort)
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

    return decodeLuminance(pixels, width, height, rowStride, effort);
}

QString readText(const QByteArray& bytes)
{
    return read(bytes).text;
}

QString readText(const QImage& image)
{
    return read(image).text;
}

} // namespace quillkey::QrImage
