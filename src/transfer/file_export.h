#pragma once

#include "backup_formats.h"
#include "core/account.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QFileDevice;

namespace quillkey {

class VaultStore;

// An export is read back before it counts as done: what another app or a later import gets must
// be the vault's accounts.
namespace ExportCheck {

// What a format carries of an account beside its name, issuer, secret, algorithm and digits.
struct Carried
{
    bool id = false;
    bool period = false;
};

// Compares the accounts read back with those exported, in order, field by field as the format
// carries them. Texts compare without surrounding white space, an empty text matches the reader's
// placeholder ("未知", "Unknown"), secrets by the key they decode to, algorithms in any case.
// Throws FormatError naming the first difference (which account, which field; never a secret).
void compareAccounts(const QList<Account>& exported, const QList<Account>& readBack, Carried carried);

} // namespace ExportCheck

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

// What the format carries of an account (only the JSON formats keep the id).
[[nodiscard]] ExportCheck::Carried carriedBy(AccountFileExportFormat format);

// Reads the bytes of a written file back with the file import's own reader and compares them with
// the accounts exported and with the bytes meant to be written. Throws FormatError with the reason.
void checkReadBack(AccountFileExportFormat format, const QList<Account>& accounts, const QByteArray& intended,
    const QByteArray& readBack, const Clock& clock = systemClock());

// Puts the bytes into the open file; throws on failure. The default writes them as they are.
using Writer = std::function<void(QFileDevice& file, const QByteArray& bytes)>;
// Called with the bytes read back from the written file before it takes the target's place;
// throws to abandon the save.
using ReadBackCheck = std::function<void(const QByteArray& readBack)>;

// Writes the bytes to a temporary file beside `path`, reads them back from the disk for `check`,
// then renames the file into place in one step. On any failure the temporary file is removed and
// whatever was at `path` before is left as it was. A link at `path` is replaced in its target.
// Throws FormatError ("无法写入文件：…") or the check's failure.
void writeChecked(const QString& path, const QByteArray& bytes, const ReadBackCheck& check, const Writer& writer = {});

// writeChecked with checkReadBack: the export file at `path`, written only if it reads back as the
// accounts.
void save(const QString& path, AccountFileExportFormat format, const QList<Account>& accounts, const QByteArray& bytes,
    const Clock& clock = systemClock(), const Writer& writer = {});

} // namespace FileExport

} // namespace quillkey
