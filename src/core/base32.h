#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Base32 texts in the RFC 4648 standard alphabet, as account secrets use them.
namespace quillkey::Base32 {

// Upper-cases and removes U+0020 spaces; an empty result (or none) gives none.
[[nodiscard]] std::optional<QString> normalizeSecret(const std::optional<QString>& text);
// True when the whole text consists of A-Z, 2-7 and "=" (anywhere); the empty text is not valid.
[[nodiscard]] bool isValidSecret(const QString& text);
// Lenient decoder for code generation: pads to whole groups, stops at the first "=",
// drops a final group of 1, 3 or 6 characters. Throws FormatError("Invalid Base32 characters").
[[nodiscard]] QByteArray decodeForCode(const QString& text);
// Strict decoder for exports: upper-cases, drops "=" and spaces, refuses any other character.
[[nodiscard]] QByteArray decodeStrict(const QString& text);
// Encodes without padding.
[[nodiscard]] QString encode(const QByteArray& bytes);

} // namespace quillkey::Base32
