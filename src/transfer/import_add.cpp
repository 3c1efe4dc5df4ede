#include "import_add.h"

#include "storage/vault_store.h"

#include <QSet>

namespace quillkey::ImportAdd {

QCoro::Task<AddOutcome> addAll(VaultStore& store, QList<Account> accounts)
{
    QSet<QString> keys;
    QSet<QString> ids;
    for (const Account& existing : co_await store.getAccounts()) {
        keys.insert(existing.duplicateKey());
        ids.insert(existing.id());
    }

    AddOutcome outcome;
    for (const Account& account : std::as_const(accounts)) {
        const QString key = account.duplicateKey();
        if (keys.contains(key) || ids.contains(account.id())) {
            ++outcome.skipped;
            continue;
        }
        co_await store.saveAccount(account);
        keys.insert(key);
        ids.insert(account.id());
        ++outcome.added;
    }
    co_return outcome;
}

} // namespace quillkey::ImportAdd
