// Migration links on arbitrary input: an odd first byte (as the "o" of a seed link) takes the whole
// input as link text; an even one takes the rest as the protobuf payload of a well-formed link, so
// that the wire reader is reached directly.
#include "core/errors.h"
#include "transfer/google_migration.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    QString link;
    if (data[0] % 2 == 1) {
        link = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    } else {
        const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
        link = QStringLiteral("otpauth-migration://offline?data=")
            + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }
    try {
        const quillkey::MigrationBatch batch = quillkey::GoogleMigration::parseLink(link, [] { return qint64(0); });
        if (batch.batchSize < 1 || batch.unsupportedCount < 0) {
            __builtin_trap();
        }
    } catch (const quillkey::FormatError&) { }
    return 0;
}
