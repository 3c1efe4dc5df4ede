#include "vault_lock.h"

#include "app_data.h"

#include <QDir>
#include <QFileInfo>

namespace quillkey {

QString VaultLock::defaultPath()
{
    const auto dir = appDataDir();
    return dir ? QDir(*dir).filePath(QStringLiteral("vault.lock")) : QString();
}

VaultLock::VaultLock(QString path)
    : m_path(std::move(path))
{ }

VaultLock::~VaultLock()
{
    unlock();
}

bool VaultLock::tryLock()
{
    if (isLocked()) {
        return true;
    }
    if (m_path.isEmpty() || !QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        return false;
    }
    auto file = std::make_unique<QLockFile>(m_path);
    // The app keeps the lock for hours: only a dead holder makes it stale, never its age.
    file->setStaleLockTime(0);
    if (!file->tryLock(0)) {
        return false;
    }
    m_file = std::move(file);
    return true;
}

void VaultLock::unlock()
{
    if (m_file) {
        m_file->unlock();
        m_file.reset();
    }
}

bool VaultLock::isLocked() const
{
    return m_file && m_file->isLocked();
}

} // namespace quillkey
