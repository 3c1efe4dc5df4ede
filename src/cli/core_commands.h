#pragma once

#include "command.h"

namespace quillkey::cli {

// code, base32
void addCoreCommands(CommandTable& table);

} // namespace quillkey::cli
