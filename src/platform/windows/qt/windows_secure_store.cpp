/*
 * Adapts win32::DpapiFileStore to the app's asynchronous SecureStore. Each read or write converts
 * the key and text to UTF-8, runs the blocking store call through onWorkerThread, and converts the
 * result back. The file store's failures arrive as StoreError or std::invalid_argument and leave
 * as SecureStoreError, with a message for the user followed by the system's detail. A store whose
 * folder cannot be found fails already in the constructor.
 */
#include "windows_secure_store.h"

#include "worker_thread.h"

#include <stdexcept>

namespace quillkey {

namespace {

// The store's failure in the words the user reads; the system's own detail goes after a colon.
SecureStoreError storeError(const win32::DpapiFileStore::StoreError& error)
{
    using Failure = win32::DpapiFileStore::Failure;
    const QString detail = QString::fromUtf8(error.what());
    switch (error.failure()) {
    case Failure::Decrypt:
        return SecureStoreError(QStringLiteral("无法解密 Windows 安全存储中的数据：它可能属于另一个 Windows "
                                               "用户或另一台电脑，或已损坏。（")
            + detail + u'）');
    case Failure::Read:
    case Failure::TooLarge:
        return SecureStoreError(QStringLiteral("无法读取 Windows 安全存储：") + detail);
    // Encrypt, Write and any value not listed fall through to the write message below.
    case Failure::Encrypt:
    case Failure::Write:
        break;
    }
    return SecureStoreError(QStringLiteral("无法写入 Windows 安全存储：") + detail);
}

std::shared_ptr<const win32::DpapiFileStore> makeStore(win32::DpapiFileStore::Options options)
{
    try {
        return std::make_shared<const win32::DpapiFileStore>(std::move(options));
    } catch (const std::exception& error) {
        throw SecureStoreError(QStringLiteral("找不到 Windows 安全存储的文件夹：") + QString::fromUtf8(error.what()));
    }
}

} // namespace

WindowsSecureStore::WindowsSecureStore()
    : WindowsSecureStore(win32::DpapiFileStore::Options {})
{ }

WindowsSecureStore::WindowsSecureStore(win32::DpapiFileStore::Options options)
    : m_store(makeStore(std::move(options)))
{ }

QCoro::Task<std::optional<QString>> WindowsSecureStore::read(QString key)
{
    const std::string name = key.toStdString();
    // A copy of the shared pointer goes into the worker's lambda. It keeps the file store alive
    // while the thread runs, even if this object is gone.
    const std::shared_ptr<const win32::DpapiFileStore> store = m_store;
    try {
        const std::optional<std::string> bytes
            = co_await windows::onWorkerThread<std::optional<std::string>>([store, name] { return store->read(name); });
        if (!bytes) {
            co_return std::nullopt;
        }
        co_return QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
    } catch (const win32::DpapiFileStore::StoreError& error) {
        throw storeError(error);
    } catch (const std::invalid_argument& error) {
        // A std::invalid_argument thrown by the store call and rethrown by onWorkerThread gets the
        // read message.
        throw SecureStoreError(QStringLiteral("无法读取 Windows 安全存储：") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> WindowsSecureStore::write(QString key, QString text)
{
    const std::string name = key.toStdString();
    const QByteArray utf8 = text.toUtf8();
    const std::shared_ptr<const win32::DpapiFileStore> store = m_store;
    try {
        // The lambda returns true because onWorkerThread keeps its result in a std::optional,
        // which cannot hold void.
        co_await windows::onWorkerThread<bool>([store, name, utf8] {
            store->write(name, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
            return true;
        });
    } catch (const win32::DpapiFileStore::StoreError& error) {
        throw storeError(error);
    } catch (const std::invalid_argument& error) {
        throw SecureStoreError(QStringLiteral("无法写入 Windows 安全存储：") + QString::fromUtf8(error.what()));
    }
}

} // namespace quillkey
