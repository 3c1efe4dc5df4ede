#pragma once

#include "sql_store.h"

namespace quillkey::cloud {

class SqliteDatabase;

// SQLite: one writer at a time already, so rows need no lock; copies with the online backup API.
class SqliteStore : public SqlStore
{
public:
    SqliteStore(const std::string& path, int poolSize);
    void backupTo(const std::string& path) override;

protected:
    [[nodiscard]] std::string_view lockSuffix() const override { return {}; }

private:
    std::string m_path;
};

} // namespace quillkey::cloud
