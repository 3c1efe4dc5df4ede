#pragma once

#include "core/account.h"
#include "platform/clock.h"

#include <QList>
#include <QString>

// The program's own backup file: {"format": "quillkey.accounts", "version": 1, "exportedAt", "accounts"}.
namespace quillkey::QuillkeyJson {

inline constexpr char kFormatTag[] = "quillkey.accounts";

// The file text, two-space indented, UTF-8 unescaped; "exportedAt" is the clock's time in UTC.
[[nodiscard]] QString write(const QList<Account>& accounts, const Clock& clock = systemClock());

} // namespace quillkey::QuillkeyJson
