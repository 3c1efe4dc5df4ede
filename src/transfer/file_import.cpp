/*
 * Runs a picked file through the import limits and the format reader, then hands its accounts to
 * one add transaction and reports the labelled outcome.
 */
#include "file_import.h"

#include "backup_import.h"
#include "import_add.h"
#include "import_limits.h"
#include "import_messages.h"

namespace quillkey {

QString FileImportOutcome::message() const
{
    return ImportMessages::longMessage(sourceLabel, outcome, unsupportedCount);
}

namespace FileImport {

ImportResult readBytes(const QByteArray& bytes, const Clock& clock)
{
    ImportLimits::checkImportBytes(bytes);
    ImportResult result = BackupImport::parseFile(bytes, clock);
    ImportLimits::checkAccountCount(result.accounts.size());
    return result;
}

QCoro::Task<FileImportOutcome> importBytes(VaultStore& store, QByteArray bytes, Clock clock)
{
    ImportResult result = readBytes(bytes, clock);
    // Reading finishes, and may throw, before the store is touched, so a bad file adds nothing.
    const AddOutcome outcome = co_await ImportAdd::addAll(store, std::move(result.accounts));
    co_return FileImportOutcome {result.sourceLabel, result.unsupportedCount, outcome};
}

} // namespace FileImport

} // namespace quillkey
