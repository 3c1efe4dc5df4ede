#include "strict_text.h"

#include "core/errors.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <vector>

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

void checkUtf8Strict(QByteArrayView bytes)
{
    // Decoded a slice at a time, each cut before a byte that starts a character, so that the slices
    // are valid exactly when the whole is; the text of each slice is dropped.
    constexpr qsizetype kSlice = 64 * 1024;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    std::vector<QChar> text(std::size_t(decoder.requiredSpace(kSlice)));
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype to = std::min(bytes.size(), from + kSlice);
        for (int back = 0; to < bytes.size() && back < 4 && (quint8(bytes[to]) & 0xC0) == 0x80; ++back) {
            --to;
        }
        (void)decoder.appendToBuffer(text.data(), bytes.sliced(from, to - from));
        if (decoder.hasError()) {
            throw FormatError(QStringLiteral("文本不是有效的 UTF-8 编码。"));
        }
        from = to;
    }
}

namespace {

// The code point that starts at `at`, and its length in bytes; the text is valid UTF-8.
char32_t codePointAt(QByteArrayView utf8, qsizetype at, int& length)
{
    const auto lead = quint8(utf8[at]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length && at + i < utf8.size(); ++i) {
        value = (value << 6) | (quint8(utf8[at + i]) & 0x3F);
    }
    return value;
}

} // namespace

QByteArrayView trimmedUtf8(QByteArrayView utf8, bool alsoByteOrderMarks)
{
    const auto isSpace
        = [alsoByteOrderMarks](char32_t c) { return QChar::isSpace(c) || (alsoByteOrderMarks && c == 0xFEFF); };
    qsizetype begin = 0;
    qsizetype end = utf8.size();
    int length = 0;
    while (begin < end && isSpace(codePointAt(utf8, begin, length))) {
        begin += length;
    }
    while (end > begin) {
        qsizetype start = end - 1;
        while (start > begin && (quint8(utf8[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!isSpace(codePointAt(utf8, start, length))) {
            break;
        }
        end = start;
    }
    return utf8.sliced(begin, end - begin);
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
