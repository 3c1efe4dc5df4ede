#pragma once

#include "sql_store.h"

namespace quillkey::cloud {

// PostgreSQL: rows read by a writer are locked (FOR UPDATE) so two requests racing with one code
// cannot both use it; copies are pg_dump's job.
class PostgresStore : public SqlStore
{
public:
    PostgresStore(const std::string& url, int poolSize);
    void backupTo(const std::string& path) override;

protected:
    [[nodiscard]] std::string_view lockSuffix() const override { return " FOR UPDATE"; }
};

} // namespace quillkey::cloud
