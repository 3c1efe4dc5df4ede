#include "vault_access.h"

#include "core/errors.h"

namespace quillkey::cli {

void lockOrThrow(VaultLock& lock)
{
    if (lock.path().isEmpty()) {
        throw StateError(QStringLiteral("无法找到应用数据文件夹。"));
    }
    if (!lock.tryLock()) {
        throw StateError(QStringLiteral("岚钥正在运行，或另一个命令正在修改账户。请先关闭岚钥，再重试。"));
    }
}

} // namespace quillkey::cli
