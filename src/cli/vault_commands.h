#pragma once

#include "command.h"

namespace quillkey::cli {

// list, add, delete: the vault of the app, in the same secure store. Writing commands take the
// per-user vault lock and refuse to run while the app (or another command) holds it.
void addVaultCommands(CommandTable& table);

} // namespace quillkey::cli
