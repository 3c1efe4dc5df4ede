// sync: one synchronisation of the active vault with the cloud service, with the stored session.
#include "cloud_options.h"
#include "command.h"
#include "platform/linux/vault_lock.h"
#include "sync/sync_engine.h"
#include "vault_access.h"

namespace quillkey::cli {

namespace {

QString endingText(const SyncOutcome& outcome)
{
    switch (outcome.ending) {
    case SyncOutcome::Ending::Completed:
        return QStringLiteral("ok");
    case SyncOutcome::Ending::ChangesLeft:
        return QStringLiteral("queued");
    case SyncOutcome::Ending::Disabled:
        return QStringLiteral("disabled");
    case SyncOutcome::Ending::SignedOut:
        return QStringLiteral("signed-out");
    case SyncOutcome::Ending::Superseded:
        return QStringLiteral("superseded");
    case SyncOutcome::Ending::Failed:
        return outcome.error.value_or(QStringLiteral("storage"));
    }
    return {};
}

QCoro::Task<int> runSync(const QStringList& arguments)
{
    const Arguments args(arguments, {kServiceOption, kWaitOption}, {});
    args.expectPositional(0);
    const CloudEndpoint endpoint = endpointFor(args);

    // A run writes its confirmations and the merged list: it needs the vault as any writer does.
    VaultLock lock;
    co_await lockOrThrow(lock, waitSeconds(args));
    Vault vault(true);
    SyncEngine engine(vault.store, AccountsApi(endpoint));
    const SyncOutcome outcome = co_await engine.synchronise();

    // One line a script can read: the outcome (ok, queued, disabled, signed-out, superseded or one
    // of the failure kinds) and the counts of the run.
    printOut(QStringLiteral("outcome=%1 sent=%2 deleted=%3 skipped=%4 received=%5 queued=%6\n")
                 .arg(endingText(outcome))
                 .arg(outcome.sent)
                 .arg(outcome.deleted)
                 .arg(outcome.skipped)
                 .arg(outcome.received)
                 .arg(outcome.queued));
    switch (outcome.ending) {
    case SyncOutcome::Ending::Completed:
    case SyncOutcome::Ending::ChangesLeft:
        co_return kExitOk;
    case SyncOutcome::Ending::Disabled:
        printErr(QStringLiteral("云同步已关闭。\n"));
        break;
    case SyncOutcome::Ending::SignedOut:
        printErr(QStringLiteral("未登录云端账号。\n"));
        break;
    case SyncOutcome::Ending::Superseded:
    case SyncOutcome::Ending::Failed:
        break;
    }
    co_return kExitFailure;
}

void addSyncCommands(CommandTable& table)
{
    table.append({QStringLiteral("sync"), QStringLiteral("sync [--service URL] [--wait SECONDS]"), runSync});
}

} // namespace

static const CommandGroup group(50, &addSyncCommands);

} // namespace quillkey::cli
