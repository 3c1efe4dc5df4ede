#pragma once

#include "platform/secure_store.h"
#include "platform/vault_lock.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"

#include <memory>

namespace quillkey::cli {

// The app's vault over the platform's secure store.
struct Vault
{
    std::unique_ptr<SecureStore> secureStore = createPlatformSecureStore();
    VaultStore store {SecureDocumentStorage(*secureStore)};
};

// Takes the vault lock for a writing command, as the running app holds it; throws when the vault
// is busy.
void lockOrThrow(VaultLock& lock);

} // namespace quillkey::cli
