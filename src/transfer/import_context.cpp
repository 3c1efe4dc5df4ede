/*
 * Runs the follow-up every import shares: reload the screen while it is shown, then ask for a
 * sync.
 */
#include "import_context.h"

#include "platform/sync_requester.h"

namespace quillkey {

QCoro::Task<> ImportContext::afterImport() const
{
    if (reloadAccounts && shown()) {
        co_await reloadAccounts();
    }
    if (sync) {
        sync->requestSync();
    }
}

} // namespace quillkey
