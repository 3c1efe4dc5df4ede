#pragma once

#include "account.h"

#include <QString>

namespace quillkey {

// The one rule for an account typed in by hand, shared by the manual entry page and quillkey-cli.
// Returns the new account (fresh id, issuer "自定义" when none is given, SHA1, 6 digits, 30 s), or
// throws FormatError with the message of the first check that fails: the name, then the secret
// being empty, then the secret not being Base32.
[[nodiscard]] Account manualEntryAccount(const QString& issuer, const QString& name, const QString& secret);

} // namespace quillkey
