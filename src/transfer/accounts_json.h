#pragma once

#include "import_result.h"

#include <QString>

// JSON account files: the program's own backup, a bare list of account objects, a single account
// object, or an Aegis-style file (entries at the top level or inside a plain "db" object).
namespace quillkey::AccountsJson {

// Reads JSON text that starts with "[" or "{". Throws FormatError.
[[nodiscard]] ImportResult read(const QString& text);

} // namespace quillkey::AccountsJson
