/*
 * Opens a PostgreSQL store for a URL isPostgresUrl accepts, and a SQLite store at sqlitePath(url)
 * for anything else.
 */
#include "store.h"

#include "postgres_store.h"
#include "sqlite_store.h"

namespace quillkey::cloud {

std::unique_ptr<Store> openStore(const std::string& url, int poolSize)
{
    if (isPostgresUrl(url)) {
        return std::make_unique<PostgresStore>(url, poolSize);
    }
    return std::make_unique<SqliteStore>(sqlitePath(url), poolSize);
}

} // namespace quillkey::cloud
