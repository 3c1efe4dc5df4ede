#include "strict_text.h"

#include "core/errors.h"

#include <QStringDecoder>

#include <limits>

namespace quillkey {

QString decodeUtf8Strict(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatError(QStringLiteral("文本不是有效的 UTF-8 编码。"));
    }
    return text;
}

std::optional<int> parseDecimalInteger(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) {
        negative = trimmed[i] == u'-';
        ++i;
    }
    if (i == trimmed.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that the minimum int is representable.
    qint64 value = 0;
    for (; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 - (c - u'0');
        if (value < std::numeric_limits<int>::min()) {
            return std::nullopt;
        }
    }
    if (!negative) {
        if (-value > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return static_cast<int>(-value);
    }
    return static_cast<int>(value);
}

} // namespace quillkey
