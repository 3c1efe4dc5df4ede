/*
 * Parses URI text into scheme, host, path and query, for UTF-16 strings and UTF-8 bytes alike.
 * UriParser::parse is one template over both views, relying on the overloads of unitAt, find,
 * findLast and toText. It hands each raw query pair to a callback, where parse and parseUtf8
 * choose how names and values are decoded. Decoding goes through percentDecodeBytes and then a
 * strict UTF-8 check, so escapes forming invalid UTF-8 raise FormatError. A stray "%" is kept as
 * written, except in decodeComponent, which refuses it.
 */
#include "uri.h"

#include "core/errors.h"
#include "strict_text.h"

namespace quillkey {

namespace {

bool isAlpha(char32_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(char32_t c)
{
    return c >= u'0' && c <= u'9';
}

// Value of an ASCII hex digit in either case, or -1, which marks a "%" not followed by two hex
// digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The parser reads UTF-16 text and UTF-8 bytes alike; every delimiter it looks for is ASCII.
char32_t unitAt(QStringView text, qsizetype at)
{
    return text[at].unicode();
}

char32_t unitAt(QByteArrayView text, qsizetype at)
{
    return quint8(text[at]);
}

qsizetype find(QStringView text, char c, qsizetype from = 0)
{
    return text.indexOf(QLatin1Char(c), from);
}

qsizetype find(QByteArrayView text, char c, qsizetype from = 0)
{
    return text.indexOf(c, from);
}

qsizetype findLast(QStringView text, char c)
{
    return text.lastIndexOf(QLatin1Char(c));
}

qsizetype findLast(QByteArrayView text, char c)
{
    return text.lastIndexOf(c);
}

QString toText(QStringView text)
{
    return text.toString();
}

QString toText(QByteArrayView text)
{
    return QString::fromUtf8(text);
}

enum class StrayPercent { Keep, Fail };

// Works on bytes, so a character written as several escapes ("%C3%A9") is rebuilt byte by byte
// before any UTF-8 check.
QByteArray percentDecodeBytes(QByteArrayView utf8, StrayPercent stray, bool plusToSpace)
{
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '%') {
            // Both digits must exist and be hex: "%4" at the end or "%G1" is no escape. E.g. "%41"
            // yields byte 0x41 and skips the two digits.
            const int high = i + 2 < utf8.size() ? hexValue(utf8[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(utf8[i + 2]) : -1;
            if (low >= 0) {
                bytes.append(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
            // With Keep the lone "%" is copied as a literal byte, so "100%" stays "100%".
            if (stray == StrayPercent::Fail) {
                throw FormatError(QStringLiteral("URI 中的百分号编码无效。"));
            }
            bytes.append(c);
        } else if (c == '+' && plusToSpace) {
            bytes.append(' ');
        } else {
            bytes.append(c);
        }
    }
    return bytes;
}

[[noreturn]] void throwNotUtf8()
{
    throw FormatError(QStringLiteral("URI 中的百分号编码不是有效的 UTF-8 文本。"));
}

// Text with no "%" (and no "+" when that becomes a space) is returned unchanged, skipping the byte
// copy and the UTF-8 check.
template<typename View> bool needsDecoding(View text, bool plusToSpace)
{
    return find(text, '%') >= 0 || (plusToSpace && find(text, '+') >= 0);
}

QString percentDecode(QStringView text, StrayPercent stray, bool plusToSpace)
{
    if (!needsDecoding(text, plusToSpace)) {
        return text.toString();
    }
    // Re-encoded to UTF-8 so escaped bytes and literal characters combine into one byte string.
    const QByteArray bytes = percentDecodeBytes(text.toUtf8(), stray, plusToSpace);
    try {
        return decodeUtf8Strict(bytes);
    } catch (const FormatError&) {
        throwNotUtf8();
    }
}

// The text is valid UTF-8 already, so only decoded escapes can break it.
QString percentDecode(QByteArrayView text, StrayPercent stray, bool plusToSpace)
{
    if (!needsDecoding(text, plusToSpace)) {
        return QString::fromUtf8(text);
    }
    const QByteArray bytes = percentDecodeBytes(text, stray, plusToSpace);
    try {
        return decodeUtf8Strict(bytes);
    } catch (const FormatError&) {
        throwNotUtf8();
    }
}

} // namespace

// Reads the text once in scheme, authority, path, query order, each step starting at pos where the
// previous one stopped.
struct UriParser
{
    // Splits the text into its parts. `parameter` gets the raw name and value of every query
    // parameter in order (a value of none for a name without "=").
    template<typename View, typename Parameter> static void parse(View text, Uri& uri, Parameter parameter)
    {
        qsizetype pos = 0;

        // A scheme is present when a ":" comes before any "/", "?" or "#".
        const qsizetype colon = find(text, ':');
        qsizetype delimiter = text.size();
        for (const char d : {'/', '?', '#'}) {
            const qsizetype at = find(text, d);
            if (at >= 0 && at < delimiter) {
                delimiter = at;
            }
        }
        if (colon >= 0 && colon < delimiter) {
            // The scheme must start with a letter and hold only letters, digits, "+", "-" and ".";
            // ":x" is refused.
            if (colon == 0 || !isAlpha(unitAt(text, 0))) {
                throw FormatError(QStringLiteral("URI 的协议名无效。"));
            }
            for (qsizetype i = 1; i < colon; ++i) {
                const char32_t c = unitAt(text, i);
                if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.') {
                    throw FormatError(QStringLiteral("URI 的协议名无效。"));
                }
            }
            uri.m_scheme = toText(text.first(colon)).toLower();
            pos = colon + 1;
        }

        qsizetype end = text.size();
        // Everything from "#" on is ignored; end bounds the authority, path and query.
        const qsizetype hash = find(text, '#', pos);
        if (hash >= 0) {
            end = hash;
        }

        // An authority exists only when "//" follows the scheme, and it ends at the first "/" or
        // "?" before the fragment.
        if (text.size() - pos >= 2 && unitAt(text, pos) == u'/' && unitAt(text, pos + 1) == u'/') {
            pos += 2;
            qsizetype authorityEnd = end;
            for (qsizetype i = pos; i < end; ++i) {
                if (unitAt(text, i) == u'/' || unitAt(text, i) == u'?') {
                    authorityEnd = i;
                    break;
                }
            }
            View hostPort = text.sliced(pos, authorityEnd - pos);
            // User info is dropped at the last "@", so "a@b@host" leaves "host".
            const qsizetype at = findLast(hostPort, '@');
            if (at >= 0) {
                hostPort = hostPort.sliced(at + 1);
            }
            View host = hostPort;
            View port;
            // A bracketed host keeps its brackets, and its inner ":" is not taken for a port; only
            // a ":" right after "]" starts one.
            if (!hostPort.isEmpty() && unitAt(hostPort, 0) == u'[') {
                const qsizetype close = find(hostPort, ']');
                if (close < 0) {
                    throw FormatError(QStringLiteral("URI 的主机地址无效。"));
                }
                host = hostPort.first(close + 1);
                const View rest = hostPort.sliced(close + 1);
                if (!rest.isEmpty()) {
                    if (unitAt(rest, 0) != u':') {
                        throw FormatError(QStringLiteral("URI 的主机地址无效。"));
                    }
                    port = rest.sliced(1);
                }
            } else if (const qsizetype portColon = findLast(hostPort, ':'); portColon >= 0) {
                host = hostPort.first(portColon);
                port = hostPort.sliced(portColon + 1);
            }
            for (qsizetype i = 0; i < port.size(); ++i) {
                if (!isDigit(unitAt(port, i))) {
                    throw FormatError(QStringLiteral("URI 的端口无效。"));
                }
            }
            uri.m_host = percentDecode(host, StrayPercent::Keep, false).toLower();
            pos = authorityEnd;
        }

        // A "?" that lies beyond end, inside the fragment, does not count, and the path then runs
        // to end.
        const qsizetype question = find(text, '?', pos);
        const qsizetype pathEnd = question >= 0 && question < end ? question : end;
        // Stored undecoded; pathSegments decodes each segment on its own.
        uri.m_path = toText(text.sliced(pos, pathEnd - pos));

        if (pathEnd < end) {
            const View query = text.sliced(pathEnd + 1, end - pathEnd - 1);
            qsizetype from = 0;
            // The "<=" makes a trailing "&" yield one last empty pair, which is dropped below;
            // e.g. "a=1&" gives only "a".
            while (from <= query.size()) {
                qsizetype to = find(query, '&', from);
                if (to < 0) {
                    to = query.size();
                }
                const View pair = query.sliced(from, to - from);
                from = to + 1;
                const qsizetype equals = find(pair, '=');
                // A pair with an empty name ("=x") is skipped entirely.
                if (equals == 0) {
                    continue;
                }
                // A bare name is reported with no value; parseUtf8 uses this to tell "k" from
                // "k=".
                if (equals < 0) {
                    if (!pair.isEmpty()) {
                        parameter(pair, std::optional<View>());
                    }
                    continue;
                }
                parameter(pair.first(equals), std::optional<View>(pair.sliced(equals + 1)));
            }
        }
    }
};

Uri Uri::parse(const QString& text)
{
    Uri uri;
    // Names and values decode "+" as space and keep stray "%"; escapes forming invalid UTF-8
    // throw.
    UriParser::parse(QStringView(text), uri, [&uri](QStringView name, std::optional<QStringView> value) {
        uri.m_query.insert(percentDecode(name, StrayPercent::Keep, true),
            value ? percentDecode(*value, StrayPercent::Keep, true) : QString());
    });
    return uri;
}

Uri Uri::parseUtf8(QByteArrayView text, const QString& bytesName)
{
    Uri uri;
    // The one parameter whose decoded name equals bytesName is kept as bytes instead of text, so a
    // large value never gets a UTF-16 copy; other names go into the query as in parse.
    UriParser::parse(text, uri, [&](QByteArrayView name, std::optional<QByteArrayView> value) {
        QString key = percentDecode(name, StrayPercent::Keep, true);
        if (key != bytesName) {
            uri.m_query.insert(key, value ? percentDecode(*value, StrayPercent::Keep, true) : QString());
            return;
        }
        if (!value) {
            // An empty array rather than none, so a bare name still shows as present.
            uri.m_bytesParameter = QByteArray();
            return;
        }
        // Dropped first, so that a repeated parameter never holds two decoded copies.
        uri.m_bytesParameter.reset();
        QByteArray bytes = percentDecodeBytes(*value, StrayPercent::Keep, true);
        try {
            // Checked slice by slice instead of decoded, so only the bytes are held.
            checkUtf8Strict(bytes);
        } catch (const FormatError&) {
            throwNotUtf8();
        }
        uri.m_bytesParameter = std::move(bytes);
    });
    return uri;
}

QStringList Uri::pathSegments() const
{
    QStringList segments;
    // An empty path gives no segments, while "/" gives one empty segment.
    if (m_path.isEmpty()) {
        return segments;
    }
    // The leading "/" of an absolute path does not start an empty segment.
    const QString path = m_path.startsWith(u'/') ? m_path.mid(1) : m_path;
    // Split before decoding, so an escaped "%2F" stays inside its segment instead of splitting it.
    for (const QString& segment : path.split(u'/')) {
        segments.append(percentDecode(QStringView(segment), StrayPercent::Keep, false));
    }
    return segments;
}

QString Uri::decodeComponent(const QString& text)
{
    // Unlike the other decoders, a stray "%" fails here: "a%zz" throws instead of passing through.
    return percentDecode(QStringView(text), StrayPercent::Fail, false);
}

} // namespace quillkey
