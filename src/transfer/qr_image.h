#pragma once

#include <QByteArray>
#include <QString>

class QImage;

// Reading the QR code in a picked image file.
namespace quillkey::QrImage {

// Larger images are decoded at a reduced size that keeps this many pixels: a phone photo of
// 50 megapixels still reads, and hostile dimensions cannot exhaust memory or time.
inline constexpr qint64 kMaxPixels = 24'000'000;

// How hard the reader looks for a code.
enum class Effort {
    // One pass with fixed settings: one global threshold from a 32-bucket histogram, no extra
    // effort, no rotated or inverted attempt. What reads a screenshot or a clean picture.
    SinglePass,
    // When the single pass finds nothing, once more with the decoder's harder settings: a local
    // (block-wise) threshold, extra effort, rotated and downscaled attempts, then the same on the
    // inverted image (light modules on a dark ground), and for a picture of up to a megapixel a
    // lightly blurred copy at full and at twice the size. What the single pass reads is read as
    // before, and costs nothing more.
    SecondPass,
};

// A code found, and whether only the second pass found it.
struct Reading
{
    QString text;
    bool secondPass = false;
};

// The text of the first QR code found in the image. The format comes from the data (PNG, JPEG,
// WebP, GIF, BMP). Throws FormatError "所选文件不是受支持的图片格式。" or "没有在所选图片中识别到二维码。".
[[nodiscard]] Reading read(const QByteArray& bytes, Effort effort = Effort::SecondPass);
// The same for an image that is already decoded.
[[nodiscard]] Reading read(const QImage& image, Effort effort = Effort::SecondPass);

// read(…).text with both passes.
[[nodiscard]] QString readText(const QByteArray& bytes);
[[nodiscard]] QString readText(const QImage& image);

} // namespace quillkey::QrImage
