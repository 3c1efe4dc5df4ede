#pragma once

#include "platform/secure_store.h"
#include "platform/windows/dpapi_file_store.h"

#include <memory>

namespace quillkey {

// The secure store on Windows: the DPAPI-encrypted files of win32::DpapiFileStore in the user's
// local application data folder, read and written off the UI thread.
class WindowsSecureStore : public SecureStore
{
public:
    // In "%LOCALAPPDATA%\quillkey". Throws SecureStoreError when Windows does not name that folder.
    WindowsSecureStore();
    explicit WindowsSecureStore(win32::DpapiFileStore::Options options);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString text) override;

private:
    // Shared with the worker threads, which may still run when a caller has given up waiting.
    std::shared_ptr<const win32::DpapiFileStore> m_store;
};

} // namespace quillkey
