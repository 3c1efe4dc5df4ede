#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillkey {

// Decodes UTF-8 and refuses malformed input (invalid bytes, overlong forms, encoded surrogates)
// with a FormatError instead of replacing it. A leading byte-order mark is dropped.
[[nodiscard]] QString decodeUtf8Strict(const QByteArray& bytes);
// The same check without keeping the text: the file readers work on the bytes and would otherwise
// hold a UTF-16 copy twice the file's size. Throws the FormatError of decodeUtf8Strict().
void checkUtf8Strict(QByteArrayView bytes);

// Valid UTF-8 without the white space (QChar::isSpace) at both ends, and with `alsoByteOrderMarks`
// also without U+FEFF there: what QString::trimmed() would leave of the decoded text.
[[nodiscard]] QByteArrayView trimmedUtf8(QByteArrayView utf8, bool alsoByteOrderMarks = false);

// A decimal integer with optional surrounding white space and sign, as typed by people and
// written by other programs ("8", " +30 ", "-1"). None when the text is anything else or the
// value does not fit an int.
[[nodiscard]] std::optional<int> parseDecimalInteger(const QString& text);

} // namespace quillkey
