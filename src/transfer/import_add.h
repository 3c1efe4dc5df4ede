#pragma once

#include "core/account.h"
#include "import_result.h"

#include <QCoro/QCoroTask>
#include <QList>

namespace quillkey {

class VaultStore;

namespace ImportAdd {

// Adds the accounts to the active vault in one transaction, in order, skipping each one whose
// duplicate key or id is already in the vault or was added earlier in the same call. A failure
// stores none of them.
[[nodiscard]] QCoro::Task<AddOutcome> addAll(VaultStore& store, QList<Account> accounts);

} // namespace ImportAdd

} // namespace quillkey
