#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The folder of automatic backups: how their files are named, written and pruned. Plain file work,
// safe to run on a worker thread; every failure is a StateError with a message for the user.
namespace quillkey::BackupFolder {

// The newest this many backups are kept.
inline constexpr int kKeep = 10;
inline constexpr char16_t kExtension[] = u"qkbackup";

// "quillkey-backup-20261216-073000-123.qkbackup": the UTC time to the millisecond, so names sort
// in the order the backups were made.
[[nodiscard]] QString fileName(qint64 msSinceEpoch);
// The time in a name of fileName(); none for any other name.
[[nodiscard]] std::optional<QDateTime> timeOf(const QString& name);

// The backups in the folder (full paths), newest first. Other files are never listed.
[[nodiscard]] QStringList list(const QString& folder);

// Writes a new file: the bytes go to a temporary file in the same folder, are flushed to the disk,
// and only then is it renamed to the final name, so the name never shows a half-written file. The
// folder is made when missing. Returns the file's path.
QString writeAtomically(const QString& folder, const QString& name, QByteArrayView bytes);

// Removes all but the newest `keep` backups. Returns how many it removed.
int prune(const QString& folder, int keep = kKeep);

} // namespace quillkey::BackupFolder
