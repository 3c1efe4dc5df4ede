#pragma once

#include "core/account.h"
#include "core/json.h"
#include "import_result.h"

#include <QList>
#include <QString>

// Aegis-style JSON: {"version": 1, "entries": [{"type", "uuid", "name", "issuer", "icon", "info"}]}.
namespace quillkey::AegisJson {

// Reads the TOTP entries of an object whose "entries" member is an array. Other entry types are
// counted as unsupported. Throws FormatError when a text member has another JSON type or no entry
// is usable.
[[nodiscard]] ImportResult read(const Json& object);
// The file text, two-space indented, UTF-8 unescaped.
[[nodiscard]] QString write(const QList<Account>& accounts);

} // namespace quillkey::AegisJson
