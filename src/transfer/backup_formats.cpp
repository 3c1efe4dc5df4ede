#include "backup_formats.h"

#include "aegis_json.h"
#include "encrypted_backup.h"
#include "otpauth_text.h"
#include "quillkey_json.h"

#include <array>

namespace quillkey::BackupFormats {

namespace {

// The encrypted backup first: its armour is text the otpauth reader would take. Aegis before the
// own format: an object with "entries" is Aegis even when it has "accounts".
const std::array<BackupFormat, 4> kFormats {
    BackupFormat {EncryptedBackup::detect,
        [](const BackupText& file, const Clock&) -> ImportResult { EncryptedBackup::read(file); }, nullptr,
        std::nullopt},
    BackupFormat {
        AegisJson::detect,
        [](const BackupText& file, const Clock&) { return AegisJson::read(file); },
        &AegisJson::jsonReading,
        BackupFormat::Export {AccountFileExportFormat::aegisJson, u"aegis_export", u"json",
            [](const QList<Account>& accounts, const Clock&) { return AegisJson::write(accounts); }},
    },
    BackupFormat {
        QuillkeyJson::detect,
        [](const BackupText& file, const Clock&) { return QuillkeyJson::read(file); },
        &QuillkeyJson::jsonReading,
        BackupFormat::Export {AccountFileExportFormat::quillkeyJson, u"quillkey_backup", u"json", QuillkeyJson::write},
    },
    BackupFormat {
        [](const BackupText& file) { return !file.json.has_value(); },
        [](const BackupText& file, const Clock& clock) { return OtpauthText::readUtf8(file.text, clock); },
        nullptr,
        BackupFormat::Export {AccountFileExportFormat::otpauthText, u"otpauth_export", u"txt",
            [](const QList<Account>& accounts, const Clock&) { return OtpauthText::write(accounts); }},
    },
};

} // namespace

std::span<const BackupFormat> all()
{
    return kFormats;
}

const BackupFormat::Export& exportOf(AccountFileExportFormat format)
{
    for (const BackupFormat& entry : kFormats) {
        if (entry.exportSide && entry.exportSide->format == format) {
            return *entry.exportSide;
        }
    }
    // Every export target has its entry above.
    Q_UNREACHABLE();
}

} // namespace quillkey::BackupFormats
