/*
 * Keeps the program's JSON document in the platform secure store under one key, and moves a legacy
 * plain-file copy into it on the first read. Reading goes through readPreparedDocument(), which
 * tries the store first. It falls back to migrateLegacyFile() only when the store holds nothing or
 * blank text. The migration writes the document, reads it back for an exact text match and only
 * then replaces the file with a marker. encode() fixes the stored text, so writeDocument() and the
 * migration check produce identical strings.
 */
#include "secure_document_storage.h"

#include "core/errors.h"
#include "platform/secure_store.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace quillkey {

SecureDocumentStorage::SecureDocumentStorage(SecureStore& store, FolderProvider supportFolder)
    : m_store(&store)
    , m_supportFolder(std::move(supportFolder))
{ }

Json SecureDocumentStorage::parseDocument(const QString& text, const QString& label)
{
    Json value;
    try {
        value = parseJson(text);
    } catch (const FormatError& e) {
        // Rethrown with the label in front, so the message says which store or file held the bad
        // text.
        throw FormatError(label + QStringLiteral(" 无效：") + e.message());
    }
    // Valid JSON that is not an object, such as an array or a number, is rejected as well.
    if (!value.is_object()) {
        throw FormatError(label + QStringLiteral(" 无效。"));
    }
    return value;
}

QString SecureDocumentStorage::encode(const Json& document)
{
    return dumpJsonText(document, 2);
}

QString SecureDocumentStorage::verificationFailedMessage() const
{
    return QStringLiteral("无法验证 %1迁移结果。").arg(m_store->displayName());
}

QByteArray SecureDocumentStorage::migrationMarker()
{
    Json marker = Json::object();
    marker["migrated_to_windows_secure_storage"] = true;
    return dumpJson(marker, 1);
}

QCoro::Task<Json> SecureDocumentStorage::readDocument()
{
    co_return co_await readPreparedDocument<Json>([](Json document) { return document; });
}

QCoro::Task<> SecureDocumentStorage::writeDocument(Json document)
{
    co_await m_store->write(kStorageKey, encode(document));
}

QCoro::Task<Json> SecureDocumentStorage::migrateLegacyFile()
{
    const std::optional<QString> supportFolder = m_supportFolder();
    // An empty path counts as missing instead of resolving against the working directory.
    if (!supportFolder || supportFolder->isEmpty()) {
        throw StateError(QStringLiteral("无法找到应用数据文件夹。"));
    }
    const QString folder = QDir(*supportFolder).filePath(kLegacyFolderName);
    // mkpath also succeeds when the folder already exists, so this throws only when creation
    // fails.
    if (!QDir().mkpath(folder)) {
        throw StateError(QStringLiteral("无法创建应用数据文件夹：%1").arg(QDir::toNativeSeparators(folder)));
    }
    const QString path = QDir(folder).filePath(kLegacyFileName);
    // With no legacy file, the empty object is returned and nothing is written to the store.
    if (!QFile::exists(path)) {
        co_return Json::object();
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("无法读取%1：%2").arg(kLegacyFileLabel, file.errorString()));
    }
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    // A blank legacy file migrates as an empty object.
    const Json document = text.trimmed().isEmpty() ? Json::object() : parseDocument(text, kLegacyFileLabel);
    if (m_readOnly) {
        co_return document;
    }

    const QString written = encode(document);
    co_await m_store->write(kStorageKey, written);
    const std::optional<QString> readBack = co_await m_store->read(kStorageKey);
    // A read that returns none also fails this check. The legacy file is then left as it was, so a
    // later read retries the migration.
    if (readBack != written) {
        throw StateError(verificationFailedMessage());
    }

    // Replaced atomically, so a crash cannot leave a half-written file behind.
    QSaveFile marker(path);
    // If open, write or commit fails, the original file stays in place and this throws, although
    // the store already holds the copy.
    if (!marker.open(QIODevice::WriteOnly) || marker.write(migrationMarker()) < 0 || !marker.commit()) {
        throw StateError(QStringLiteral("无法写入%1：%2").arg(kLegacyFileLabel, marker.errorString()));
    }
    co_return document;
}

} // namespace quillkey
