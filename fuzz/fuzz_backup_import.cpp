// The file import reader on arbitrary bytes: it may refuse them only with a FormatError.
#include "core/errors.h"
#include "transfer/backup_import.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const quillkey::ImportResult result = quillkey::BackupImport::parseFile(bytes, [] { return qint64(0); });
        if (result.accounts.isEmpty()) {
            __builtin_trap(); // a successful read always has accounts
        }
    } catch (const quillkey::FormatError&) { }
    return 0;
}
