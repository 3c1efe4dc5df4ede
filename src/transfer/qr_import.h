#pragma once

#include "core/account.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The steps of reading an account code from a picked image.
namespace quillkey::QrImport {

// What a scanned code holds.
enum class CodeKind { Standard, Migration };

// The file types the image dialog offers: "png", "jpg", "jpeg", "webp".
[[nodiscard]] QStringList imageExtensions();

// The text of the image's QR code (QrImage::readText), once the image's declared size is within
// the import limits. Throws FormatError.
[[nodiscard]] QString readCode(const QByteArray& imageBytes);

// An "otpauth://" or "otpauth-migration://" link (exact, case-sensitive); throws FormatError
// "所选图片里的二维码不是支持的验证码格式。" for anything else.
[[nodiscard]] CodeKind kindOf(const QString& text);

} // namespace quillkey::QrImport
