/*
 * Builds a SqlStore over a pooled PostgresDatabase; backupTo always throws ConfigError with
 * kUsePgDump.
 */
#include "postgres_store.h"

#include "config.h"
#include "postgres_database.h"

namespace quillkey::cloud {

PostgresStore::PostgresStore(const std::string& url, int poolSize)
    : SqlStore(std::make_unique<PostgresDatabase>(url, poolSize))
{ }

void PostgresStore::backupTo(const std::string&)
{
    throw ConfigError(kUsePgDump);
}

} // namespace quillkey::cloud
