/*
 * Registers the parse, read-qr, import, export and qr commands over the transfer library. Every
 * input file goes through readFile, which enforces the import size limit. parse and import both
 * use readImportFile, which asks for a backup password only when the plain read needs one. import
 * takes the vault lock and then opens the vault writable before adding accounts; export opens the
 * vault without the lock; qr and read-qr only convert between text and PNG images.
 */
#include "transfer_commands.h"

#include "backup_commands.h"
#include "core/errors.h"
#include "transfer/encrypted_backup.h"
#include "transfer/file_export.h"
#include "transfer/file_import.h"
#include "transfer/import_add.h"
#include "transfer/import_limits.h"
#include "transfer/import_messages.h"
#include "transfer/qr_code.h"
#include "transfer/qr_import.h"
#include "vault_access.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cstdio>
#include <memory>

namespace quillkey::cli {

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // If the file cannot be opened, a StateError carries the path and Qt's error text.
        throw StateError(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
    }
    // Measured before reading, so an oversized file never reaches memory.
    ImportLimits::checkFileSize(file.size());
    // Reading at most one byte beyond the limit means a file that yields more than its measured
    // size is still caught by the second check. Even then, no more than kMaxFileBytes + 1 bytes
    // are ever held.
    QByteArray bytes = file.read(ImportLimits::kMaxFileBytes + 1);
    ImportLimits::checkFileSize(bytes.size());
    return bytes;
}

// A backup file, checked against the import limits before and after it is read. An encrypted
// backup asks for its password on standard input, as the backup command does.
ImportResult readImportFile(const QString& path)
{
    // readFile throws before any parsing when the file is unreadable or too large.
    const QByteArray bytes = readFile(path);
    try {
        // Plain formats return here. Only PasswordNeeded is caught, so any other format error
        // passes straight out to main.
        return FileImport::readBytes(bytes);
    } catch (const EncryptedBackup::PasswordNeeded&) {
        // Read below, with its password.
    }
    // The same bytes are read again with the password, and the prompt appears only after the plain
    // read asked for one.
    return EncryptedBackup::readWithPassword(bytes, readSecretLine(QStringLiteral("备份密码：")));
}

QCoro::Task<int> runParse(const QStringList& arguments)
{
    const Arguments args(arguments, {}, {});
    args.expectPositional(1);
    const ImportResult result = readImportFile(args.positional().constFirst());
    // Written account by account, without a JSON value or a text of them all.
    writeImportResultJson(
        result, [](QByteArrayView part) { std::fwrite(part.data(), 1, static_cast<size_t>(part.size()), stdout); });
    std::fputc('\n', stdout);
    std::fflush(stdout);
    co_return kExitOk;
}

QCoro::Task<int> runReadQr(const QStringList& arguments)
{
    const Arguments args(arguments, {}, {});
    args.expectPositional(1);
    // The text exactly as the code holds it, without a line break added.
    printOut(QrImport::readCode(readFile(args.positional().constFirst())));
    co_return kExitOk;
}

QCoro::Task<int> runImport(const QStringList& arguments)
{
    const Arguments args(arguments, {kWaitOption}, {});
    args.expectPositional(1);
    // The file is read, and any password entered, before the lock is taken. A bad file therefore
    // fails without waiting, and slow typing does not keep the vault busy.
    const ImportResult result = readImportFile(args.positional().constFirst());

    VaultLock lock;
    co_await lockOrThrow(lock, waitSeconds(args));
    Vault vault(true);
    // The vault is opened writable only after the lock is held, as Vault requires of any writer.
    const AddOutcome outcome = co_await ImportAdd::addAll(vault.store, result.accounts);
    // The message reports the source label, what adding did, and how many entries the import could
    // not support.
    printOut(ImportMessages::longMessage(result.sourceLabel, outcome, result.unsupportedCount) + u'\n');
    co_return kExitOk;
}

QCoro::Task<int> runExport(const QStringList& arguments)
{
    const Arguments args(arguments, {}, {});
    args.expectPositional(2);
    const QString target = args.positional().at(0);
    // Value-initialised only to give the variable a value; every branch that does not set a format
    // throws.
    AccountFileExportFormat format {};
    if (target == u"aegis") {
        format = AccountFileExportFormat::aegisJson;
    } else if (target == u"quillkey") {
        format = AccountFileExportFormat::quillkeyJson;
    } else if (target == u"otpauth") {
        format = AccountFileExportFormat::otpauthText;
    } else {
        throw UsageError("unknown export format " + target.toStdString());
    }
    const QString path = args.positional().at(1);

    // Exporting only reads, so the vault is opened read-only and no lock is taken.
    Vault vault;
    const QList<Account> accounts = co_await vaultAccountsForExport(vault.store);
    // Read back through the import before it takes the place of anything at `path`, as in the app.
    FileExport::save(path, format, accounts, FileExport::content(format, accounts));
    printOut(QStringLiteral("已成功保存 %1。\n").arg(QFileInfo(path).fileName()));
    co_return kExitOk;
}

QCoro::Task<int> runQr(const QStringList& arguments)
{
    const Arguments args(arguments, {QStringLiteral("ratio")}, {});
    args.expectPositional(2);
    // A ratio of 1.0 applies when --ratio is absent.
    qreal ratio = 1.0;
    if (args.has(QStringLiteral("ratio"))) {
        bool ok = false;
        ratio = args.value(QStringLiteral("ratio")).toDouble(&ok);
        // An unparsable value leaves ok false. The range is inclusive: 0.5 and 8 are accepted, 0.4
        // and 8.5 are rejected.
        if (!ok || ratio < 0.5 || ratio > 8) {
            throw UsageError("--ratio needs a number from 0.5 to 8");
        }
    }
    const QImage image = QrCode::render(args.positional().at(0), ratio);
    const QString path = args.positional().at(1);
    // The image is always saved as PNG, whatever extension the path has.
    if (!image.save(path, "PNG")) {
        throw StateError(QStringLiteral("无法写入文件 %1。").arg(path));
    }
    co_return kExitOk;
}

} // namespace

void addTransferCommands(CommandTable& table)
{
    // The order of registration is the order these commands appear in the usage text.
    table.append({QStringLiteral("parse"),
        QStringLiteral("parse FILE  (prints the accounts the file import would read, as JSON)"), runParse});
    table.append({QStringLiteral("read-qr"),
        QStringLiteral("read-qr IMAGE  (prints the text of the QR code in the image)"), runReadQr});
    table.append({QStringLiteral("import"), QStringLiteral("import FILE [--wait SECONDS]"), runImport});
    table.append({QStringLiteral("export"), QStringLiteral("export aegis|quillkey|otpauth OUT"), runExport});
    table.append(
        {QStringLiteral("qr"), QStringLiteral("qr TEXT OUT.png [--ratio R]  (as the export pages draw it)"), runQr});
}

} // namespace quillkey::cli
