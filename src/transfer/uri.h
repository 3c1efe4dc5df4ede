#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace quillkey {

// The parts of an RFC 3986 URI reference that the exchange formats look at. Parsing is lenient in
// the way browsers are (characters that should have been escaped are taken as they are, a "%" that
// starts no escape stands for itself) and fails only on text that cannot be split into parts.
class Uri
{
public:
    // Throws FormatError for text that is not a URI.
    [[nodiscard]] static Uri parse(const QString& text);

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

    // Strict percent-decoding of a URI component: every "%" must start an escape and the bytes
    // must be UTF-8; "+" stays "+". Throws FormatError otherwise.
    [[nodiscard]] static QString decodeComponent(const QString& text);

private:
    QString m_scheme;
    QString m_host;
    QString m_path;
    QHash<QString, QString> m_query;
};

} // namespace quillkey
