#pragma once

#include "database.h"

#include <condition_variable>
#include <mutex>

namespace quillkey::cloud {

// PostgreSQL through libpq with a small pool of connections; statements are prepared once per
// connection. A connection that broke is replaced on its next use.
class PostgresDatabase : public Database
{
public:
    PostgresDatabase(std::string url, int poolSize);
    ~PostgresDatabase() override;

    [[nodiscard]] std::unique_ptr<Transaction> begin(TxMode mode) override;
    [[nodiscard]] Dialect dialect() const override { return Dialect::Postgres; }
    [[nodiscard]] std::string describe() const override { return m_description; }

    class Connection;

private:
    friend class PostgresTransaction;
    std::unique_ptr<Connection> acquire();
    void release(std::unique_ptr<Connection> connection);

    std::string m_url;
    std::string m_description;
    int m_poolSize;
    int m_open = 0;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_available;
};

} // namespace quillkey::cloud
