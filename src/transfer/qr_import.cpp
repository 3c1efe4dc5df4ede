/*
 * Turns picked image bytes into a classified account code. ImportLimits checks the image before
 * QrImage decodes it with both passes, and kindOf then sorts the found text by its link prefix.
 */
#include "qr_import.h"

#include "core/errors.h"
#include "import_limits.h"
#include "qr_image.h"

namespace quillkey::QrImport {

QStringList imageExtensions()
{
    return {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp")};
}

QString readCode(const QByteArray& imageBytes)
{
    // The check runs first, so an image past the limits is refused before any decoding work.
    ImportLimits::checkImageBytes(imageBytes);
    return QrImage::readText(imageBytes);
}

CodeKind kindOf(const QString& text)
{
    if (text.startsWith(u"otpauth-migration://")) {
        return CodeKind::Migration;
    }
    if (text.startsWith(u"otpauth://")) {
        return CodeKind::Standard;
    }
    throw FormatError(QStringLiteral("所选图片里的二维码不是支持的验证码格式。"));
}

} // namespace quillkey::QrImport
