#include "json.h"

#include "errors.h"

namespace quillkey {

// nlohmann's parser recurses per nesting level; refuse deep input before it gets there.
void checkJsonDepth(QByteArrayView utf8)
{
    int level = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : utf8) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++level > kMaxJsonDepth) {
                throw FormatError(QStringLiteral("JSON 嵌套层级过深。"));
            }
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
}

Json parseJson(const QByteArray& utf8)
{
    checkJsonDepth(utf8);
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::exception& e) {
        throw FormatError(QString::fromUtf8(e.what()));
    }
}

Json parseJson(const QString& text)
{
    return parseJson(text.toUtf8());
}

QByteArray dumpJson(const Json& value, int indent)
{
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString dumpJsonText(const Json& value, int indent)
{
    return QString::fromUtf8(dumpJson(value, indent));
}

} // namespace quillkey
