#pragma once

#include "backup_formats.h"
#include "core/errors.h"
#include "import_result.h"
#include "platform/clock.h"

#include <QByteArrayView>
#include <QString>

// The program's encrypted backup (backup/backup_crypto.h) as a format of the file import. Its
// accounts need the backup password, which the format table's readers do not have: read() throws
// PasswordNeeded, and a flow that can ask for the password calls readWithPassword() instead.
namespace quillkey::EncryptedBackup {

inline const QString kSourceLabel = QStringLiteral("岚钥加密备份");

// The file is an encrypted backup and no password was given. Its message tells a flow that cannot
// ask for one where the user can.
class PasswordNeeded : public FormatError
{
public:
    PasswordNeeded();
};

// The file starts with the backup's armour line.
[[nodiscard]] bool detect(const BackupText& file);
// Always throws PasswordNeeded.
[[noreturn]] ImportResult read(const BackupText& file);
// Decrypts the file's bytes with the password and reads the backup's accounts (the app's JSON
// backup inside). Derives the key from the password: a noticeable moment, best off the UI thread.
// Throws FormatError: the backup's own messages ("备份密码不正确。", …) or those of the import.
[[nodiscard]] ImportResult readWithPassword(
    QByteArrayView file, const QString& password, const Clock& clock = systemClock());

} // namespace quillkey::EncryptedBackup
