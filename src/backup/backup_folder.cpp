#include "backup_folder.h"

#include "core/errors.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <functional>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace quillkey::BackupFolder {

namespace {

const QString kPrefix = QStringLiteral("quillkey-backup-");
const QString kStampFormat = QStringLiteral("yyyyMMdd-HHmmss-zzz");

const QRegularExpression& namePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^quillkey-backup-(\\d{8}-\\d{6}-\\d{3})\\.") + QString::fromUtf16(kExtension) + u'$');
    return pattern;
}

[[noreturn]] void fail(const QString& why)
{
    throw StateError(QStringLiteral("无法写入备份：") + why);
}

bool syncToDisk(QFile& file)
{
#if defined(Q_OS_UNIX)
    return ::fsync(file.handle()) == 0;
#elif defined(Q_OS_WIN)
    return file.handle() < 0 || ::_commit(file.handle()) == 0;
#else
    return true;
#endif
}

// The rename itself must reach the disk too, or a crash could leave the folder without the entry.
void syncFolder(const QString& folder)
{
#if defined(Q_OS_UNIX)
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

} // namespace

QString fileName(qint64 msSinceEpoch)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, QTimeZone::utc());
    return kPrefix + time.toString(kStampFormat) + u'.' + QString::fromUtf16(kExtension);
}

std::optional<QDateTime> timeOf(const QString& name)
{
    const QRegularExpressionMatch match = namePattern().match(name);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Read as UTC directly: through local time, a stamp in a daylight-saving gap would shift.
    const QString stamp = match.captured(1);
    const QDate date = QDate::fromString(stamp.first(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(stamp.sliced(9, 6) + stamp.last(3), QStringLiteral("HHmmsszzz"));
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, QTimeZone::utc());
}

QStringList list(const QString& folder)
{
    const QDir dir(folder);
    QStringList names = dir.entryList({kPrefix + QStringLiteral("*.") + QString::fromUtf16(kExtension)}, QDir::Files);
    names.removeIf([](const QString& name) { return !namePattern().match(name).hasMatch(); });
    // The names hold the time with fixed widths: descending by name is newest first.
    std::sort(names.begin(), names.end(), std::greater<>());
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : std::as_const(names)) {
        paths.append(dir.filePath(name));
    }
    return paths;
}

QString writeAtomically(const QString& folder, const QString& name, QByteArrayView bytes)
{
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        fail(QStringLiteral("无法创建文件夹 ") + QDir::toNativeSeparators(folder));
    }
    const QString path = dir.filePath(name);
    if (QFile::exists(path)) {
        fail(QStringLiteral("文件已存在 ") + name);
    }
    const QString temporary = path + QStringLiteral(".part");
    QFile file(temporary);
    // Readable by its owner only (the content is encrypted, but other users have no reason to try
    // passwords against it). A part left by a crash is made anew, so it cannot keep looser rights.
    QFile::remove(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(file.errorString());
    }
    const bool written = file.write(bytes.data(), bytes.size()) == bytes.size() && file.flush() && syncToDisk(file);
    const QString why = file.errorString();
    file.close();
    if (!written || !QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        fail(why.isEmpty() ? QStringLiteral("磁盘已满或没有写入权限") : why);
    }
    syncFolder(folder);
    return path;
}

int prune(const QString& folder, int keep)
{
    const QStringList paths = list(folder);
    int removed = 0;
    for (qsizetype i = keep; i < paths.size(); ++i) {
        if (QFile::remove(paths.at(i))) {
            ++removed;
        }
    }
    return removed;
}

} // namespace quillkey::BackupFolder
