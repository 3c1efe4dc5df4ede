#include "uri.h"

#include "core/errors.h"
#include "strict_text.h"

namespace quillkey {

namespace {

bool isAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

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

enum class StrayPercent { Keep, Fail };

QString percentDecode(const QString& text, StrayPercent stray, bool plusToSpace)
{
    if (!text.contains(u'%') && !(plusToSpace && text.contains(u'+'))) {
        return text;
    }
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '%') {
            const int high = i + 2 < utf8.size() ? hexValue(utf8[i + 1]) : -1;
            const int low = high >= 0 ? hexValue(utf8[i + 2]) : -1;
            if (low >= 0) {
                bytes.append(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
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
    try {
        return decodeUtf8Strict(bytes);
    } catch (const FormatError&) {
        throw FormatError(QStringLiteral("URI 中的百分号编码不是有效的 UTF-8 文本。"));
    }
}

} // namespace

Uri Uri::parse(const QString& text)
{
    Uri uri;
    qsizetype pos = 0;

    // A scheme is present when a ":" comes before any "/", "?" or "#".
    const qsizetype colon = text.indexOf(u':');
    qsizetype delimiter = text.size();
    for (const char16_t d : {u'/', u'?', u'#'}) {
        const qsizetype at = text.indexOf(QChar(d));
        if (at >= 0 && at < delimiter) {
            delimiter = at;
        }
    }
    if (colon >= 0 && colon < delimiter) {
        if (colon == 0 || !isAlpha(text[0].unicode())) {
            throw FormatError(QStringLiteral("URI 的协议名无效。"));
        }
        for (qsizetype i = 1; i < colon; ++i) {
            const char16_t c = text[i].unicode();
            if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.') {
                throw FormatError(QStringLiteral("URI 的协议名无效。"));
            }
        }
        uri.m_scheme = text.left(colon).toLower();
        pos = colon + 1;
    }

    qsizetype end = text.size();
    const qsizetype hash = text.indexOf(u'#', pos);
    if (hash >= 0) {
        end = hash;
    }

    if (text.mid(pos, 2) == u"//") {
        pos += 2;
        qsizetype authorityEnd = end;
        for (qsizetype i = pos; i < end; ++i) {
            if (text[i] == u'/' || text[i] == u'?') {
                authorityEnd = i;
                break;
            }
        }
        QString hostPort = text.mid(pos, authorityEnd - pos);
        const qsizetype at = hostPort.lastIndexOf(u'@');
        if (at >= 0) {
            hostPort = hostPort.mid(at + 1);
        }
        QString host = hostPort;
        QString port;
        if (hostPort.startsWith(u'[')) {
            const qsizetype close = hostPort.indexOf(u']');
            if (close < 0) {
                throw FormatError(QStringLiteral("URI 的主机地址无效。"));
            }
            host = hostPort.left(close + 1);
            const QString rest = hostPort.mid(close + 1);
            if (!rest.isEmpty()) {
                if (!rest.startsWith(u':')) {
                    throw FormatError(QStringLiteral("URI 的主机地址无效。"));
                }
                port = rest.mid(1);
            }
        } else if (const qsizetype portColon = hostPort.lastIndexOf(u':'); portColon >= 0) {
            host = hostPort.left(portColon);
            port = hostPort.mid(portColon + 1);
        }
        for (const QChar c : std::as_const(port)) {
            if (!isDigit(c.unicode())) {
                throw FormatError(QStringLiteral("URI 的端口无效。"));
            }
        }
        uri.m_host = percentDecode(host, StrayPercent::Keep, false).toLower();
        pos = authorityEnd;
    }

    const qsizetype question = text.indexOf(u'?', pos);
    const qsizetype pathEnd = question >= 0 && question < end ? question : end;
    uri.m_path = text.mid(pos, pathEnd - pos);

    if (pathEnd < end) {
        const QString query = text.mid(pathEnd + 1, end - pathEnd - 1);
        for (const QString& pair : query.split(u'&')) {
            const qsizetype equals = pair.indexOf(u'=');
            if (equals == 0) {
                continue;
            }
            if (equals < 0) {
                if (!pair.isEmpty()) {
                    uri.m_query.insert(percentDecode(pair, StrayPercent::Keep, true), QString());
                }
                continue;
            }
            uri.m_query.insert(percentDecode(pair.left(equals), StrayPercent::Keep, true),
                percentDecode(pair.mid(equals + 1), StrayPercent::Keep, true));
        }
    }
    return uri;
}

QStringList Uri::pathSegments() const
{
    QStringList segments;
    if (m_path.isEmpty()) {
        return segments;
    }
    // The leading "/" of an absolute path does not start an empty segment.
    const QString path = m_path.startsWith(u'/') ? m_path.mid(1) : m_path;
    for (const QString& segment : path.split(u'/')) {
        segments.append(percentDecode(segment, StrayPercent::Keep, false));
    }
    return segments;
}

QString Uri::decodeComponent(const QString& text)
{
    return percentDecode(text, StrayPercent::Fail, false);
}

} // namespace quillkey
