#pragma once

#include <QByteArray>
#include <QString>

class QImage;

// Reading the QR code in a picked image file.
namespace quillkey::QrImage {

// Larger images are decoded at a reduced size that keeps this many pixels: a phone photo of
// 50 megapixels still reads, and hostile dimensions cannot exhaust memory or time.
inline constexpr qint64 kMaxPixels = 24'000'000;

// The text of the first QR code found in the image. The format comes from the data (PNG, JPEG,
// WebP, GIF, BMP). Throws FormatError "所选文件不是受支持的图片格式。" or "没有在所选图片中识别到二维码。".
[[nodiscard]] QString readText(const QByteArray& bytes);
// The same for an image that is already decoded.
[[nodiscard]] QString readText(const QImage& image);

} // namespace quillkey::QrImage
