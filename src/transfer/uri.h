#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace quillkey {

// The parts of an RFC 3986 URI reference that the exchange formats look at. Parsing is lenient in
// the way browsers are (characters that should have been escaped are taken as they are, a "%" that
// starts no escape stands for itself) and fails only on text that cannot be split into parts.
class Uri
{
public:
    // Throws FormatError for text that is not a URI.
    [[nodiscard]] static Uri parse(const QString& text);
    // The same for valid UTF-8 text too large to copy whole (a migration link of many megabytes):
    // the query parameter `bytesName` is not in queryParameters() but in bytesParameter(),
    // form-decoded as UTF-8 bytes (the last one when repeated). Throws what parse() throws.
    [[nodiscard]] static Uri parseUtf8(QByteArrayView text, const QString& bytesName);

    // Lower-case scheme; empty for a relative reference.
    [[nodiscard]] const QString& scheme() const { return m_scheme; }
    // Decoded and lower-cased host; empty without an authority.
    [[nodiscard]] const QString& host() const { return m_host; }
    // The path as written (escapes not decoded).
    [[nodiscard]] const QString& rawPath() const { return m_path; }
    // Path segments split at "/", each percent-decoded once (UTF-8), empty ones included.
    [[nodiscard]] QStringList pathSegments() const;
    // Query parameters form-decoded ("+" is a space); for a repeated name the last value counts.
    // A parameter without "=" has the empty value.
    [[nodiscard]] const QHash<QString, QString>& queryParameters() const { return m_query; }
    // See parseUtf8(); none when the parameter is absent.
    [[nodiscard]] const std::optional<QByteArray>& bytesParameter() const { return m_bytesParameter; }

    // Strict percent-decoding of a URI component: every "%" must start an escape and the bytes
    // must be UTF-8; "+" stays "+". Throws FormatError otherwise.
    [[nodiscard]] static QString decodeComponent(const QString& text);

private:
    friend struct UriParser;

    QString m_scheme;
    QString m_host;
    QString m_path;
    QHash<QString, QString> m_query;
    std::optional<QByteArray> m_bytesParameter;
};

} // namespace quillkey
