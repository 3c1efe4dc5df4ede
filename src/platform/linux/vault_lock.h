#pragma once

#include <QString>

namespace quillkey {

// The per-user lock that makes sure only one process writes the vault: the app holds it for as
// long as it runs, quillkey-cli's writing commands for the length of the command.
//
// It is an OS lock on an open file (flock on Linux, LockFileEx on Windows), so the system releases
// it the moment its holder ends, however it ends. The file itself carries no meaning and is never
// removed: an empty or stale file left by a killed process blocks nobody.
class VaultLock
{
public:
    // The lock file in the per-user app data folder.
    [[nodiscard]] static QString defaultPath();

    explicit VaultLock(QString path = defaultPath());
    ~VaultLock();
    VaultLock(const VaultLock&) = delete;
    VaultLock& operator=(const VaultLock&) = delete;

    // Takes the lock without waiting; false when another holder has it or the file cannot be made.
    [[nodiscard]] bool tryLock();
    void unlock();
    [[nodiscard]] bool isLocked() const;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QString m_path;
#if defined(Q_OS_WIN)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace quillkey
