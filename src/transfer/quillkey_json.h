#pragma once

#include "backup_formats.h"
#include "core/account.h"
#include "core/json.h"
#include "import_json.h"
#include "import_result.h"
#include "platform/clock.h"

#include <QList>
#include <QString>

// The program's own backup file: {"format": "quillkey.accounts", "version": 1, "exportedAt", "accounts"}.
// Read leniently: a bare list of account objects or a single account object is read the same way.
namespace quillkey::QuillkeyJson {

inline constexpr char kFormatTag[] = "quillkey.accounts";

// Any JSON file: what is not another JSON format is read as this one (and may fail as such).
[[nodiscard]] bool detect(const BackupText& file);
// The account lists (the top-level list and "accounts"), read account by account as the file is
// parsed, and the account members of the top-level object.
extern const JsonReading jsonReading;
// The accounts of the "accounts" list, of a top-level list or of a single account object; the
// file's "format", "version" and "exportedAt" are not looked at. Throws FormatError
// "不支持该 JSON 结构。" for another shape and "文件中没有有效账户。" when no account is usable.
[[nodiscard]] ImportResult read(const BackupText& file);
// The file text, two-space indented, UTF-8 unescaped; "exportedAt" is the clock's time in UTC.
[[nodiscard]] QString write(const QList<Account>& accounts, const Clock& clock = systemClock());

} // namespace quillkey::QuillkeyJson
