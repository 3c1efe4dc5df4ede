#pragma once

#include "database.h"

#include <condition_variable>
#include <mutex>

struct sqlite3;

namespace quillkey::cloud {

// SQLite in WAL mode with durable commits (synchronous=FULL). Readers use pooled connections in
// parallel; writers take one process-wide lock before BEGIN IMMEDIATE so they queue instead of
// spinning on SQLITE_BUSY.
class SqliteDatabase : public Database
{
public:
    SqliteDatabase(std::string path, int poolSize);
    ~SqliteDatabase() override;

    [[nodiscard]] std::unique_ptr<Transaction> begin(TxMode mode) override;
    [[nodiscard]] Dialect dialect() const override { return Dialect::Sqlite; }
    [[nodiscard]] std::string describe() const override { return "sqlite:" + m_path; }
    [[nodiscard]] const std::string& path() const { return m_path; }

    class Connection;

private:
    friend class SqliteTransaction;
    std::unique_ptr<Connection> acquire();
    void release(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> openConnection();

    std::string m_path;
    int m_poolSize;
    int m_open = 0;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::mutex m_writeLock;
};

} // namespace quillkey::cloud
