/*
 * Builds the SQL store on a SqliteDatabase at the given path and copies that file on demand.
 * backupTo reserves a new ".partial" file, refuses a target that exists, copies every page from a
 * separate read-only connection with SQLite's online backup API, and renames the result into
 * place; each failure after the reservation removes the partial file.
 */
#include "sqlite_store.h"

#include "config.h"
#include "sqlite_database.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace quillkey::cloud {

SqliteStore::SqliteStore(const std::string& path, int poolSize)
    : SqlStore(std::make_unique<SqliteDatabase>(path, poolSize))
    , m_path(path)
{ }

void SqliteStore::backupTo(const std::string& path)
{
    // Written beside the target and renamed at the end, so a failed copy never looks complete.
    const auto partial = path + ".partial";
    // O_EXCL fails when a .partial file is already there, so two backups never write one file;
    // mode 0600 keeps it private.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw DbError("cannot create " + partial + ": " + std::strerror(errno));
    }
    ::close(fd);
    // Checked after the partial file exists, which is removed before throwing.
    if (::access(path.c_str(), F_OK) == 0) {
        std::remove(partial.c_str());
        throw ConfigError(path + " exists already; back up to a new file");
    }
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    auto closeBoth = [&] {
        sqlite3_close(target);
        sqlite3_close(source);
    };
    std::string failure;
    if (sqlite3_open_v2(m_path.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
        || sqlite3_open_v2(partial.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        failure = source != nullptr ? sqlite3_errmsg(source) : "out of memory";
    } else {
        sqlite3_busy_timeout(source, 10000);
        // One step copies every page under one read transaction: a snapshot, while writers go on (WAL).
        auto* backup = sqlite3_backup_init(target, "main", source, "main");
        if (backup == nullptr) {
            failure = sqlite3_errmsg(target);
        } else {
            // -1 copies all remaining pages in one step.
            const int stepped = sqlite3_backup_step(backup, -1);
            // Finish runs whatever the step returned, releasing the backup object.
            sqlite3_backup_finish(backup);
            if (stepped != SQLITE_DONE) {
                failure = sqlite3_errstr(stepped);
            }
        }
    }
    closeBoth();
    if (!failure.empty()) {
        std::remove(partial.c_str());
        throw DbError("backup failed: " + failure);
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        throw DbError("cannot rename the backup to " + path + ": " + std::strerror(errno));
    }
}

} // namespace quillkey::cloud
