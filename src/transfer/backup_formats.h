#pragma once

#include "core/account.h"
#include "core/json.h"
#include "import_json.h"
#include "import_result.h"
#include "platform/clock.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <span>

namespace quillkey {

// The file targets of the export, in the order the chooser offers them.
enum class AccountFileExportFormat { quillkeyJson, aegisJson, otpauthText };

// A picked file's text as the formats look at it: trimmed, and parsed once when it is JSON.
struct BackupText
{
    // Valid UTF-8, trimmed of white space and byte-order marks; it points into the caller's bytes,
    // never copied (a file may hold up to 32 MB).
    QByteArrayView text;
    // Set when the text starts with "[" or "{": what the JSON formats' readings kept of it.
    std::optional<ImportJson> json;
};

// One file format: how it is recognised, read and (when it can be exported) written. A new format
// is one more entry in BackupFormats::all() and the file that implements it.
struct BackupFormat
{
    // Whether this format reads the file. Tried in table order; the first that says yes reads it.
    bool (*detect)(const BackupText& file) = nullptr;
    // Throws FormatError.
    ImportResult (*read)(const BackupText& file, const Clock& clock) = nullptr;
    // What a JSON format reads of a JSON file; only that is kept when the file is parsed.
    const JsonReading* json = nullptr;

    // The export side; none for a format that is only read.
    struct Export
    {
        AccountFileExportFormat format;
        // "aegis_export" and "json" give aegis_export_<time stamp>.json.
        const char16_t* fileBase;
        const char16_t* extension;
        QString (*write)(const QList<Account>& accounts, const Clock& clock);
    };
    std::optional<Export> exportSide;
};

namespace BackupFormats {

// Every format, in the order detection tries them.
[[nodiscard]] std::span<const BackupFormat> all();
// The format that writes the export target.
[[nodiscard]] const BackupFormat::Export& exportOf(AccountFileExportFormat format);

} // namespace BackupFormats

} // namespace quillkey
