#pragma once

#include "core/account.h"
#include "import_result.h"
#include "platform/clock.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

// Text files of otpauth URIs, one per line.
namespace quillkey::OtpauthText {

// Reads trimmed text that is not JSON: one Google migration link alone, or otpauth:// lines
// (blank lines and "#" comments ignored, other lines skipped). A bad otpauth line fails the file.
// The clock stamps the ids of accounts read from a migration link.
[[nodiscard]] ImportResult read(const QString& text, const Clock& clock = systemClock());
// The same over valid UTF-8 (a file's bytes), without a UTF-16 copy of the file.
[[nodiscard]] ImportResult readUtf8(QByteArrayView text, const Clock& clock = systemClock());
// The URIs of the accounts in order, one per line, without a final line break.
[[nodiscard]] QString write(const QList<Account>& accounts);

} // namespace quillkey::OtpauthText
