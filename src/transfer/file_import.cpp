#include "file_import.h"

#include "backup_import.h"
#include "core/errors.h"
#include "import_add.h"
#include "import_messages.h"
#include "platform/dialogs.h"
#include "platform/file_picker.h"

namespace quillkey {

QString FileImportOutcome::message() const
{
    return ImportMessages::longMessage(sourceLabel, outcome, unsupportedCount);
}

namespace FileImport {

QCoro::Task<std::optional<FileImportOutcome>> pickAndImport(FilePicker& files, VaultStore& store, Clock clock)
{
    const auto file = co_await files.openFile(QString(), {});
    if (!file) {
        co_return std::nullopt;
    }
    ImportResult result = BackupImport::parseFile(file->bytes, clock);
    const AddOutcome outcome = co_await ImportAdd::addAll(store, std::move(result.accounts));
    co_return FileImportOutcome {result.sourceLabel, result.unsupportedCount, outcome};
}

QCoro::Task<> runFromHome(FilePicker& files, ImportContext ctx, Clock clock)
{
    std::exception_ptr failure;
    try {
        const auto imported = co_await pickAndImport(files, *ctx.store, std::move(clock));
        if (!imported) {
            co_return;
        }
        co_await ctx.afterImport();
        if (ctx.shown()) {
            co_await ctx.dialogs->alert(QStringLiteral("导入完成"), imported->message());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && ctx.shown()) {
        co_await ctx.dialogs->alert(QStringLiteral("导入失败"), errorText(failure));
    }
}

} // namespace FileImport

} // namespace quillkey
