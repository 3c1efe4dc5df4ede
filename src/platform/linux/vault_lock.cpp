/*
 * Holds an exclusive per-user file lock without waiting: LockFileEx on a handle on Windows, flock
 * on a descriptor elsewhere. tryLock makes the folder and file, then keeps the handle or
 * descriptor open for as long as the lock is held. unlock and the destructor close it, which
 * releases the lock. isLocked only checks whether one is held, so calling tryLock again while
 * locked returns true at once.
 */
#include "vault_lock.h"

#include "app_data.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace quillkey {

QString VaultLock::defaultPath()
{
    const auto dir = appDataDir();
    // The path is empty when there is no app data folder; tryLock then returns false at once.
    return dir ? QDir(*dir).filePath(QStringLiteral("vault.lock")) : QString();
}

VaultLock::VaultLock(QString path)
    : m_path(std::move(path))
{ }

VaultLock::~VaultLock()
{
    unlock();
}

#if defined(Q_OS_WIN)

bool VaultLock::tryLock()
{
    if (isLocked()) {
        return true;
    }
    // The parent folder is made first, because opening with create does not make missing folders.
    if (m_path.isEmpty() || !QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        return false;
    }
    const std::wstring native = QDir::toNativeSeparators(m_path).toStdWString();
    HANDLE handle = CreateFileW(native.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED overlapped {};
    // Locks one byte at offset zero and fails rather than waits when another process holds it; the
    // handle is closed on failure so nothing stays open.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        CloseHandle(handle);
        return false;
    }
    m_handle = handle;
    return true;
}

void VaultLock::unlock()
{
    if (m_handle) {
        OVERLAPPED overlapped {};
        UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &overlapped);
        CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
}

bool VaultLock::isLocked() const
{
    return m_handle != nullptr;
}

#else

bool VaultLock::tryLock()
{
    if (isLocked()) {
        return true;
    }
    if (m_path.isEmpty() || !QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        return false;
    }
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    int result = 0;
    // Retries only when a signal interrupted the call; with LOCK_NB, a lock held elsewhere fails
    // with a different errno and ends the loop.
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // The holder's pid, for a person looking at the file; nothing reads it.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // Truncates before writing, so a longer pid left by an earlier holder leaves no stray digits;
    // a failed write still keeps the lock.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    }
    return true;
}

void VaultLock::unlock()
{
    if (m_fd >= 0) {
        // Closing the last descriptor releases the lock. The file stays: removing it would let a
        // process that opened it a moment earlier lock a file nobody else can find any more.
        ::close(m_fd);
        m_fd = -1;
    }
}

bool VaultLock::isLocked() const
{
    return m_fd >= 0;
}

#endif

} // namespace quillkey
