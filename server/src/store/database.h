#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillkey::cloud {

enum class TxMode { Read, Write };

// A parameter or column value: NULL, an integer or a text.
using DbValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

struct DbRow
{
    std::vector<DbValue> values;

    [[nodiscard]] bool isNull(std::size_t column) const;
    [[nodiscard]] std::int64_t integer(std::size_t column) const;
    [[nodiscard]] const std::string& text(std::size_t column) const;
    // The text of a column moved out of the row (which is left with an empty text there).
    [[nodiscard]] std::string takeText(std::size_t column);
};
using DbRows = std::vector<DbRow>;

enum class Dialect { Sqlite, Postgres };

class DbError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// No connection became free in time.
class DbBusy : public DbError
{
public:
    using DbError::DbError;
};

// One transaction on one pooled connection. SQL is written once for both engines: parameters are
// $1, $2, … in both. Destroying an uncommitted transaction rolls it back.
class Transaction
{
public:
    virtual ~Transaction() = default;
    virtual DbRows query(const std::string& sql, const std::vector<DbValue>& params = {}) = 0;
    // Returns the number of rows changed.
    virtual std::int64_t execute(const std::string& sql, const std::vector<DbValue>& params = {}) = 0;
    // Several statements without parameters (migrations).
    virtual void executeScript(const std::string& sql) = 0;
    virtual void commit() = 0;
    [[nodiscard]] virtual Dialect dialect() const = 0;
    [[nodiscard]] virtual bool writes() const = 0;
};

// How often transactions had to wait for a pooled connection.
struct PoolStats
{
    std::uint64_t waits = 0;
    int waiting = 0;
    std::uint64_t timeouts = 0;
};

// Runs the work in the transaction and commits it; a throw leaves it to roll back. Gives the
// work's result.
template<class Tx, class F> auto runCommitted(std::unique_ptr<Tx> tx, F&& work)
{
    if constexpr (std::is_void_v<decltype(work(*tx))>) {
        work(*tx);
        tx->commit();
    } else {
        auto result = work(*tx);
        tx->commit();
        return result;
    }
}

class Database
{
public:
    virtual ~Database() = default;
    [[nodiscard]] PoolStats poolStats() const { return {m_waits.load(), m_waiting.load(), m_timeouts.load()}; }
    [[nodiscard]] virtual std::unique_ptr<Transaction> begin(TxMode mode) = 0;
    [[nodiscard]] virtual Dialect dialect() const = 0;
    // Where the data lives, without credentials, for the start-up log line.
    [[nodiscard]] virtual std::string describe() const = 0;

    template<class F> auto read(F&& work) { return runCommitted(begin(TxMode::Read), std::forward<F>(work)); }
    template<class F> auto write(F&& work) { return runCommitted(begin(TxMode::Write), std::forward<F>(work)); }

protected:
    // Waits on `available` for `ready`; counted, and DbBusy when the limit passes.
    template<class Lock, class Ready>
    void waitForConnection(std::condition_variable& available, Lock& lock, std::chrono::seconds limit, Ready ready)
    {
        if (ready()) {
            return;
        }
        ++m_waits;
        ++m_waiting;
        const bool got = available.wait_for(lock, limit, ready);
        --m_waiting;
        if (!got) {
            ++m_timeouts;
            throw DbBusy("no database connection became free");
        }
    }

private:
    std::atomic<std::uint64_t> m_waits {0};
    std::atomic<int> m_waiting {0};
    std::atomic<std::uint64_t> m_timeouts {0};
};

// "sqlite:PATH" or a "postgresql://…" / "postgres://…" URL.
[[nodiscard]] std::unique_ptr<Database> openDatabase(const std::string& url, int poolSize);
[[nodiscard]] bool isPostgresUrl(const std::string& url);
// The file of a "sqlite:" URL (sqlite:PATH, sqlite:///PATH).
[[nodiscard]] std::string sqlitePath(const std::string& url);

} // namespace quillkey::cloud
