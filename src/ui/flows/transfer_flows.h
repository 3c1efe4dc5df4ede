#pragma once

#include "platform/clock.h"
#include "transfer/file_export.h"
#include "transfer/file_import.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

namespace quillkey {

class Dialogs;
class FilePicker;
class VaultStore;

namespace TransferFlows {

// The file import steps both screens run: pick one file of any type (no title, no filter), then
// read it and add its accounts in one transaction. None when the user cancelled. Throws.
[[nodiscard]] QCoro::Task<std::optional<FileImportOutcome>> pickAndImportFile(
    FilePicker& files, VaultStore& store, Clock clock = systemClock());

// What the file export reaches; all of it outlives the screen.
struct ExportServices
{
    VaultStore& store;
    Dialogs& dialogs;
    FilePicker& files;
    Clock clock = systemClock();
    // Puts the file's bytes on the disk; the default writes them as they are (tests corrupt them).
    FileExport::Writer writeFile = {};
};

// The whole file export from a screen: vault accounts, name and content, the save dialog
// "保存导出文件", the file written beside its place, read back with the import's reader and
// renamed into place only when it gives the vault's accounts, then "导出完成" (or "导出失败" with
// the failure text) while `screen` exists. Cancelling shows nothing. Never throws.
[[nodiscard]] QCoro::Task<> exportFile(
    AccountFileExportFormat format, ExportServices services, QPointer<QObject> screen);

} // namespace TransferFlows

} // namespace quillkey
