#pragma once

#include "backup_formats.h"
#include "core/account.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

namespace quillkey {

class VaultStore;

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

} // namespace FileExport

} // namespace quillkey
