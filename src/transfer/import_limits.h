#pragma once

#include <QByteArray>
#include <QString>

// Bounds on what one import may bring in, checked before a file is parsed so that a hostile or
// broken file costs little memory and stores nothing. Each check throws FormatError with the
// message shown to the user.
namespace quillkey::ImportLimits {

inline constexpr qint64 kMaxFileBytes = 32LL * 1024 * 1024;
inline constexpr qsizetype kMaxAccounts = 10000;
// No format the import reads nests deeper than a few levels.
inline constexpr int kMaxJsonDepth = 64;
// Pixels of a QR image that are decoded at most (6000 × 6000).
inline constexpr qint64 kMaxImagePixels = 36'000'000;

[[nodiscard]] QString fileTooLargeMessage();
[[nodiscard]] QString tooManyAccountsMessage();

// A file of this size is not read at all.
void checkFileSize(qint64 bytes);
// The file's content before any reader sees it: its size, and for JSON its nesting and the length
// of its account arrays, for a migration link the number of accounts in its payload, for otpauth
// text the number of links. Works in small, bounded memory.
void checkImportBytes(const QByteArray& bytes);
// The number of accounts that a reader found.
void checkAccountCount(qsizetype count);
// An image whose header declares more pixels than decoding may take.
void checkImageBytes(const QByteArray& bytes);

} // namespace quillkey::ImportLimits
