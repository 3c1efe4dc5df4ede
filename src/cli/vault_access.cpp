/*
 * Opens the app's vault for commands and guards writes with the per-user vault lock. Vault's
 * storage is read-only unless the caller holds the lock. lockOrThrow polls for the lock until a
 * deadline, and waitSeconds reads that deadline from --wait.
 */
#include "vault_access.h"

#include "core/errors.h"
#include "platform/linux/app_data.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>

#include <chrono>

namespace quillkey::cli {

namespace {

SecureDocumentStorage storageFor(SecureStore& secureStore, bool holdsLock)
{
    SecureDocumentStorage storage(secureStore, appDataDir);
    storage.setReadOnly(!holdsLock);
    return storage;
}

} // namespace

Vault::Vault(bool holdsLock)
    : secureStore(createPlatformSecureStore())
    , store(storageFor(*secureStore, holdsLock))
{ }

QCoro::Task<> lockOrThrow(VaultLock& lock, int waitSeconds)
{
    if (lock.path().isEmpty()) {
        throw StateError(QStringLiteral("无法找到应用数据文件夹。"));
    }
    // With --wait 0 the deadline has already expired, so a single failed tryLock throws at once.
    const QDeadlineTimer deadline {std::chrono::seconds {waitSeconds}};
    // The OS lock has no portable way to wait with a limit, so the command polls it.
    while (!lock.tryLock()) {
        if (deadline.hasExpired()) {
            throw StateError(QStringLiteral("岚钥正在运行，或另一个命令正在修改账户。请先关闭岚钥，再重试。"));
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
}

int waitSeconds(const Arguments& arguments)
{
    const qint64 seconds = arguments.integer(kWaitOption, 0);
    // Both limits are inclusive: 0 and 86400 pass, while -1 and 86401 are usage errors.
    if (seconds < 0 || seconds > 24 * 3600) {
        throw UsageError("--wait needs a number of seconds from 0 to 86400");
    }
    return int(seconds);
}

} // namespace quillkey::cli
