#pragma once

#include "backup_formats.h"
#include "core/account.h"
#include "core/json.h"
#include "import_json.h"
#include "import_result.h"

#include <QList>
#include <QString>

// Aegis-style JSON: {"version": 1, "entries": [{"type", "uuid", "name", "issuer", "icon", "info"}]}.
// Aegis itself keeps the entries of a plain export inside a "db" object; that is read too.
namespace quillkey::AegisJson {

// A JSON object whose "entries" member is an array, at the top or inside a "db" object (an
// encrypted vault has a text there and is not recognised).
[[nodiscard]] bool detect(const BackupText& file);
// The entries lists, read entry by entry as the file is parsed (of each entry only its type, name,
// uuid, issuer and info).
extern const JsonReading jsonReading;

// Reads the TOTP entries of a detected file. Other entry types are counted as unsupported. Throws
// FormatError when a text member has another JSON type or no entry is usable.
[[nodiscard]] ImportResult read(const BackupText& file);
// The file text, two-space indented, UTF-8 unescaped.
[[nodiscard]] QString write(const QList<Account>& accounts);

} // namespace quillkey::AegisJson
