#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace quillkey {

// The per-user lock that makes sure only one process writes the vault: the app holds it for as
// long as it runs, quillkey-cli's writing commands for the length of the command. A lock left by
// a process that died is taken over.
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
    std::unique_ptr<QLockFile> m_file;
};

} // namespace quillkey
