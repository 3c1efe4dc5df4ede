#pragma once

#include <QString>

namespace quillkey {

enum class Algorithm { SHA1, SHA256, SHA512 };

// "Algorithm.SHA1" and so on, for diagnostics.
[[nodiscard]] QString algorithmDiagnosticText(Algorithm algorithm);

// The hash a code is computed with: upper-cased (not trimmed) "SHA256" and "SHA512" select those,
// every other text selects SHA-1.
[[nodiscard]] Algorithm algorithmFromText(const QString& text);

// What a card shows: "SHA-1", "SHA-256", "SHA-512", or any other text trimmed and upper-cased.
[[nodiscard]] QString algorithmDisplayName(const QString& text);

} // namespace quillkey
