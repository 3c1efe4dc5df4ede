/*
 * Stores imported accounts through the vault store and counts how many were added and how many
 * were skipped.
 */
#include "import_add.h"

#include "storage/vault_store.h"

namespace quillkey::ImportAdd {

QCoro::Task<AddOutcome> addAll(VaultStore& store, QList<Account> accounts)
{
    // Taken before the list is moved into the store.
    const auto total = static_cast<int>(accounts.size());
    const int added = co_await store.addAccounts(std::move(accounts));
    co_return AddOutcome {added, total - added};
}

} // namespace quillkey::ImportAdd
