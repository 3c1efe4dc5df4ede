/*
 * Ties the encrypted backup into the file import: detection defers to BackupCrypto, plain reading
 * always refuses, and readWithPassword decrypts, then runs the same limits and reader as a picked
 * file.
 */
#include "encrypted_backup.h"

#include "backup/backup_crypto.h"
#include "backup_import.h"
#include "import_limits.h"

namespace quillkey::EncryptedBackup {

PasswordNeeded::PasswordNeeded()
    : FormatError(QStringLiteral("这是岚钥加密备份，需要备份密码才能导入。请在“设置”的“自动备份”中选择“从备份恢复”。"))
{ }

bool detect(const BackupText& file)
{
    return BackupCrypto::looksLikeBackup(file.text);
}

ImportResult read(const BackupText& /*file*/)
{
    throw PasswordNeeded();
}

ImportResult readWithPassword(QByteArrayView file, const QString& password, const Clock& clock)
{
    const QByteArray plaintext = BackupCrypto::open(file, password);
    ImportLimits::checkImportBytes(plaintext);
    ImportResult result = BackupImport::parseFile(plaintext, clock);
    ImportLimits::checkAccountCount(result.accounts.size());
    // Replaces the label of the JSON format found inside, so the outcome names the encrypted
    // backup.
    result.sourceLabel = kSourceLabel;
    return result;
}

} // namespace quillkey::EncryptedBackup
