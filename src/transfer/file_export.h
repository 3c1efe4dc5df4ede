#pragma once

#include "core/account.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace quillkey {

class Dialogs;
class FilePicker;
class VaultStore;

// The file targets of the export, in the order the chooser offers them.
enum class AccountFileExportFormat { quillkeyJson, aegisJson, otpauthText };

// The first step of every export: the active vault's accounts in vault order. Throws FormatError
// "保险库中还没有账户。" when there are none.
[[nodiscard]] QCoro::Task<QList<Account>> vaultAccountsForExport(VaultStore& store);

namespace FileExport {

// "quillkey_backup_20260301080509.json", "aegis_export_….json" or "otpauth_export_….txt", with
// the given local time.
[[nodiscard]] QString fileName(AccountFileExportFormat format, const QDateTime& localTime);
// The file's bytes: the format's text as UTF-8 without a byte-order mark. Throws FormatError
// "没有可导出的账户。" for an empty list.
[[nodiscard]] QByteArray content(
    AccountFileExportFormat format, const QList<Account>& accounts, const Clock& clock = systemClock());

// What the file export started from the settings screen reaches; stillShown as in ImportContext.
struct Context
{
    VaultStore* store = nullptr;
    Dialogs* dialogs = nullptr;
    FilePicker* files = nullptr;
    std::function<bool()> stillShown = [] { return true; };
    Clock clock = systemClock();
};

// The whole file export: vault accounts, name and content, the save dialog "保存导出文件", then
// "导出完成" (or "导出失败" with the failure text) while the screen is shown. Cancelling shows
// nothing. Never throws.
[[nodiscard]] QCoro::Task<> run(AccountFileExportFormat format, Context ctx);

} // namespace FileExport

} // namespace quillkey
