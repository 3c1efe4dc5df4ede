#pragma once

#include "core/json.h"
#include "platform/secure_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <any>
#include <functional>
#include <optional>

namespace quillkey {

// The program's whole local state as one JSON document in the platform secure store. The first
// read after an upgrade from a version that kept the document in a plain file moves that file's
// content into the secure store, checks the copy and overwrites the file with a marker.
class SecureDocumentStorage
{
public:
    // The per-user folder in which the legacy folder "quillkey" lies; none when there is none.
    using FolderProvider = std::function<std::optional<QString>()>;

    static inline const QString kStorageKey = QStringLiteral("quillkey_storage_v2");
    static inline const QString kLegacyFolderName = QStringLiteral("quillkey");
    static inline const QString kLegacyFileName = QStringLiteral("quillkey_storage.json");
    static inline const QString kLegacyFileLabel = QStringLiteral("旧版 Windows 存储文件");
    // "无法验证 Windows 安全存储迁移结果。" with the name of the store in use.
    [[nodiscard]] QString verificationFailedMessage() const;

    // The store must outlive this object. The provider is the platform's per-user app data folder
    // (the composition root passes its backend's), or a test's own folder.
    SecureDocumentStorage(SecureStore& store, FolderProvider supportFolder);

    // The document, an empty object when there is none yet. Every failure (store, file system,
    // parsing, migration check) reaches the caller; nothing is retried or replaced.
    [[nodiscard]] QCoro::Task<Json> readDocument();
    // As readDocument(), with `prepare` applied to the document. A stored document is parsed and
    // prepared where the store reads it, which may be a worker thread: `prepare` uses nothing but
    // its argument.
    template<typename Prepared>
    [[nodiscard]] QCoro::Task<Prepared> readPreparedDocument(std::function<Prepared(Json)> prepare);
    // For a process that does not hold the vault lock: a legacy file is read but neither copied
    // into the secure store nor marked, which is left to the next process that writes.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // Writes the document with two-space indentation, replacing the previous one. Never touches
    // the legacy file.
    [[nodiscard]] QCoro::Task<> writeDocument(Json document);

    // The text that writeDocument() stores.
    [[nodiscard]] static QString encode(const Json& document);
    // The content a migrated legacy file is replaced with.
    [[nodiscard]] static QByteArray migrationMarker();

private:
    QCoro::Task<Json> migrateLegacyFile();
    // The stored text as a JSON object; a FormatError names the store (or file) it came from.
    [[nodiscard]] static Json parseDocument(const QString& text, const QString& label);

    SecureStore* m_store;
    FolderProvider m_supportFolder;
    bool m_readOnly = false;
};

template<typename Prepared>
QCoro::Task<Prepared> SecureDocumentStorage::readPreparedDocument(std::function<Prepared(Json)> prepare)
{
    const QString label = m_store->displayName();
    std::optional<std::any> stored
        = co_await m_store->readPrepared(kStorageKey, [label, prepare](const QString& text) -> std::any {
              if (text.trimmed().isEmpty()) {
                  return {};
              }
              return prepare(parseDocument(text, label));
          });
    if (stored && stored->has_value()) {
        co_return std::any_cast<Prepared>(std::move(*stored));
    }
    co_return prepare(co_await migrateLegacyFile());
}

} // namespace quillkey
