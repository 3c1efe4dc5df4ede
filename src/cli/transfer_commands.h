#pragma once

#include "command.h"

namespace quillkey::cli {

// parse, read-qr, import, export, qr
void addTransferCommands(CommandTable& table);

} // namespace quillkey::cli
