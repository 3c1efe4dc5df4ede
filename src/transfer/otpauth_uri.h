#pragma once

#include "core/account.h"

#include <QString>

// The one-account exchange form: otpauth://totp/LABEL?secret=…&issuer=…&algorithm=…&digits=…&period=…
namespace quillkey::OtpauthUri {

// Reads a TOTP URI into an account with a new id. Throws FormatError with the message the user sees.
[[nodiscard]] Account parse(const QString& text);
// Writes the URI of an account; parameters in the fixed order secret, issuer, algorithm, digits, period.
[[nodiscard]] QString build(const Account& account);

} // namespace quillkey::OtpauthUri
