#pragma once

#include "command.h"
#include "platform/linux/platform_secure_store.h"
#include "platform/linux/vault_lock.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"

#include <memory>

namespace quillkey::cli {

// The app's vault over the platform's secure store. Only a command that holds the vault lock may
// write, so the others read an old legacy file without migrating it.
struct Vault
{
    explicit Vault(bool holdsLock = false);

    std::unique_ptr<SecureStore> secureStore;
    VaultStore store;
};

// Takes the vault lock for a writing command, as the running app holds it, waiting up to
// `waitSeconds` for another holder to let go; throws when the vault is still busy.
QCoro::Task<> lockOrThrow(VaultLock& lock, int waitSeconds);
// The --wait option of the writing commands: seconds to wait for the lock, 0 when absent.
[[nodiscard]] int waitSeconds(const Arguments& arguments);
inline const QString kWaitOption = QStringLiteral("wait");

} // namespace quillkey::cli
