#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillkey {

// Decodes UTF-8 and refuses malformed input (invalid bytes, overlong forms, encoded surrogates)
// with a FormatError instead of replacing it. A leading byte-order mark is dropped.
[[nodiscard]] QString decodeUtf8Strict(const QByteArray& bytes);

// A decimal integer with optional surrounding white space and sign, as typed by people and
// written by other programs ("8", " +30 ", "-1"). None when the text is anything else or the
// value does not fit an int.
[[nodiscard]] std::optional<int> parseDecimalInteger(const QString& text);

} // namespace quillkey
