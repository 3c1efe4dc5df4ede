#pragma once

#include <QString>

namespace quillkey::cli {

// One line of standard input, without its line break. On a terminal the prompt goes to standard
// error and what is typed is not echoed; from a pipe the line is read as it comes. Throws
// StateError when standard input ends before anything was read.
[[nodiscard]] QString readSecretLine(const QString& prompt);

} // namespace quillkey::cli
