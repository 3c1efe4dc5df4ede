#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>
#include <string>

namespace quillkey {

// JSON that keeps member order; used for everything written or compared.
using Json = nlohmann::ordered_json;

[[nodiscard]] inline std::string toStd(const QString& text)
{
    return text.toStdString();
}

[[nodiscard]] inline QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// Parses JSON text; a syntax error becomes a FormatError carrying the parser's message.
// Nesting deeper than kMaxJsonDepth is refused so hostile input cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 512;
[[nodiscard]] Json parseJson(const QByteArray& utf8);
[[nodiscard]] Json parseJson(const QString& text);
// The nesting check of parseJson() alone, for readers that walk the text themselves.
void checkJsonDepth(QByteArrayView utf8);

// Serialises JSON; indent < 0 gives the compact form. UTF-8 is written as is, never escaped.
[[nodiscard]] QByteArray dumpJson(const Json& value, int indent = -1);
[[nodiscard]] QString dumpJsonText(const Json& value, int indent = -1);

} // namespace quillkey
