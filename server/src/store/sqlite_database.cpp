/*
 * Pools SQLite connections and runs transactions on them. begin builds a SqliteTransaction that,
 * for writes, first takes the process-wide m_writeLock, then acquires a pooled connection and
 * issues BEGIN or BEGIN IMMEDIATE. Each Connection caches its prepared statements by SQL text,
 * binds $N parameters from a DbValue vector and copies result rows into DbRows. Ending a
 * transaction without a commit rolls it back; the connection then returns to the idle list, or is
 * dropped after a failed rollback, which frees a slot in the open count. m_open, m_idle and
 * m_available are shared between threads and guarded by m_mutex.
 */
#include "sqlite_database.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace quillkey::cloud {

namespace {

// Wait bound handed to waitForConnection when the pool is full and no connection is idle.
constexpr auto kAcquireLimit = std::chrono::seconds(10);
const std::string kBeginRead = "BEGIN";
// BEGIN IMMEDIATE takes SQLite's write lock at the start, so a write transaction cannot fail later
// at its first write; the busy timeout covers other processes holding that lock.
const std::string kBeginWrite = "BEGIN IMMEDIATE";
const std::string kCommit = "COMMIT";
const std::string kRollback = "ROLLBACK";

// Adds SQLite's last message for the handle to the context; a null handle yields an out-of-memory
// message instead.
[[noreturn]] void fail(sqlite3* db, const std::string& what)
{
    throw DbError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

class SqliteDatabase::Connection
{
public:
    explicit Connection(const std::string& path)
    {
        // NOMUTEX drops SQLite's per-connection locking; acquire hands each pooled connection to
        // one transaction at a time.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        // sqlite3_open_v2 can return a handle even on failure, so its message is copied and the
        // handle closed before throwing.
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw DbError("cannot open " + path + ": " + message);
        }
        sqlite3_extended_result_codes(m_db, 1);
        // Waits up to 10000 ms for locks held by other connections or processes before a statement
        // fails with SQLITE_BUSY.
        sqlite3_busy_timeout(m_db, 10000);
        // WAL lets readers run beside one writer; synchronous=FULL syncs the log at each commit;
        // foreign_keys is a per-connection setting, so every connection sets it.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA foreign_keys=ON");
    }

    // Cached statements are finalized first, since sqlite3_close will not close a handle that
    // still has unfinalized statements.
    ~Connection()
    {
        for (auto& [sql, statement] : m_statements) {
            sqlite3_finalize(statement);
        }
        sqlite3_close(m_db);
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs text that may hold several statements, uncached; the message sqlite3_exec allocates is
    // preferred and freed with sqlite3_free.
    void exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error != nullptr ? error : sqlite3_errmsg(m_db);
            sqlite3_free(error);
            throw DbError("sqlite: " + message);
        }
    }

    sqlite3_stmt* prepare(const std::string& sql, const std::vector<DbValue>& params)
    {
        // The cache is keyed by exact SQL text, so each distinct text is prepared once per
        // connection and kept until the connection closes.
        auto found = m_statements.find(sql);
        sqlite3_stmt* statement = nullptr;
        if (found != m_statements.end()) {
            statement = found->second;
        } else {
            if (sqlite3_prepare_v3(
                    m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
                != SQLITE_OK) {
                fail(m_db, "sqlite prepare");
            }
            m_statements.emplace(sql, statement);
        }
        // Reset and clear before binding so values from the statement's previous run never carry
        // into this one.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        const int count = sqlite3_bind_parameter_count(statement);
        // Positions are mapped by name, not order: in "a = $2 AND b = $1" with params {x, y},
        // position 1 ($2) gets y and position 2 ($1) gets x. SQLite gives a name repeated in the
        // text a single position.
        for (int i = 1; i <= count; ++i) {
            // Parameters are named $1, $2, … so the same SQL runs on PostgreSQL.
            const char* name = sqlite3_bind_parameter_name(statement, i);
            if (name == nullptr || name[0] != '$') {
                throw DbError("sqlite: parameters must be written $1, $2, …");
            }
            // atoi yields 0 for a name with no leading digits, which the range check below
            // rejects.
            const auto index = static_cast<std::size_t>(std::atoi(name + 1));
            // With two params, $1 and $2 bind and $3 throws; params the SQL never names are
            // ignored.
            if (index < 1 || index > params.size()) {
                throw DbError(std::string("sqlite: no value for parameter ") + name);
            }
            const auto& value = params[index - 1];
            int rc = SQLITE_OK;
            if (const auto* number = std::get_if<std::int64_t>(&value)) {
                rc = sqlite3_bind_int64(statement, i, *number);
            } else if (const auto* text = std::get_if<std::string>(&value)) {
                // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need not
                // outlive the statement.
                rc = sqlite3_bind_text(statement, i, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_null(statement, i);
            }
            if (rc != SQLITE_OK) {
                fail(m_db, "sqlite bind");
            }
        }
        return statement;
    }

    // A statement without parameters or rows (transaction control), prepared once per connection
    // like every other: sqlite3_exec would parse it again for every transaction.
    void step(const std::string& sql) { (void)run(sql, {}, nullptr); }

    DbRows run(const std::string& sql, const std::vector<DbValue>& params, std::int64_t* changes)
    {
        sqlite3_stmt* statement = prepare(sql, params);
        DbRows rows;
        const int columns = sqlite3_column_count(statement);
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                // Copied before the reset so the thrown text is the failed step's message.
                std::string message = sqlite3_errmsg(m_db);
                sqlite3_reset(statement);
                throw DbError("sqlite: " + message);
            }
            DbRow row;
            row.values.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_NULL:
                    row.values.emplace_back(nullptr);
                    break;
                case SQLITE_INTEGER:
                // REAL values are read through sqlite3_column_int64 and so arrive as integers;
                // rows carry only int64, text and null.
                case SQLITE_FLOAT:
                    row.values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, c)));
                    break;
                // TEXT and BLOB both become strings copied by byte count, so embedded NUL bytes
                // survive.
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    const int size = sqlite3_column_bytes(statement, c);
                    row.values.emplace_back(std::string(text != nullptr ? text : "", static_cast<std::size_t>(size)));
                }
                }
            }
            rows.push_back(std::move(row));
        }
        // sqlite3_changes64 counts rows changed by the most recent INSERT, UPDATE or DELETE on
        // this connection.
        if (changes != nullptr) {
            *changes = sqlite3_changes64(m_db);
        }
        // Resetting after the last row leaves the cached statement idle until its next prepare.
        sqlite3_reset(statement);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

// Members are initialised in declaration order, so a writer waits on m_writeLock before it holds a
// connection; they are destroyed in reverse, so the lock is released only after the destructor has
// returned the connection.
class SqliteTransaction : public Transaction
{
public:
    SqliteTransaction(SqliteDatabase& owner, TxMode mode)
        : m_owner(owner)
        , m_writes(mode == TxMode::Write)
        , m_writeLock(
              mode == TxMode::Write ? std::unique_lock<std::mutex>(owner.m_writeLock) : std::unique_lock<std::mutex>())
        , m_connection(owner.acquire())
    {
        // If BEGIN fails the destructor will not run, so the connection is handed back here; the
        // write lock is released with its member.
        try {
            m_connection->step(mode == TxMode::Write ? kBeginWrite : kBeginRead);
        } catch (...) {
            owner.release(std::move(m_connection));
            throw;
        }
    }

    ~SqliteTransaction() override
    {
        if (!m_connection) {
            return;
        }
        // Also true when commit threw, so a failed COMMIT is followed by a ROLLBACK.
        if (!m_done) {
            try {
                m_connection->step(kRollback);
            } catch (const DbError&) {
                // The connection is discarded below; SQLite rolls back when it closes.
                m_connection.reset();
            }
        }
        // A null pointer here tells release to forget the connection and lower the open count.
        m_owner.release(std::move(m_connection));
    }

    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    DbRows query(const std::string& sql, const std::vector<DbValue>& params) override
    {
        return m_connection->run(sql, params, nullptr);
    }

    std::int64_t execute(const std::string& sql, const std::vector<DbValue>& params) override
    {
        std::int64_t changes = 0;
        m_connection->run(sql, params, &changes);
        return changes;
    }

    // Runs through exec, so multi-statement scripts work but are not cached.
    void executeScript(const std::string& sql) override { m_connection->exec(sql); }

    void commit() override
    {
        m_connection->step(kCommit);
        // Set only after COMMIT succeeds; otherwise the destructor rolls back.
        m_done = true;
    }

    [[nodiscard]] Dialect dialect() const override { return Dialect::Sqlite; }
    [[nodiscard]] bool writes() const override { return m_writes; }

private:
    SqliteDatabase& m_owner;
    bool m_writes;
    // Taken before a connection so that queued writers do not hold connections readers need.
    std::unique_lock<std::mutex> m_writeLock;
    std::unique_ptr<SqliteDatabase::Connection> m_connection;
    bool m_done = false;
};

// A poolSize below 1 is raised to 1.
SqliteDatabase::SqliteDatabase(std::string path, int poolSize)
    : m_path(std::move(path))
    , m_poolSize(std::max(1, poolSize))
{
    const auto folder = std::filesystem::path(m_path).parent_path();
    // An existing folder keeps its permissions; only the innermost folder created here is made
    // owner-only.
    if (!folder.empty() && !std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    // Create the file private to its owner; SQLite gives the WAL and index files the same mode.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw DbError("cannot open " + m_path + ": " + std::strerror(errno));
    }
    ::close(fd);
    // Counts the first connection before opening it; if opening throws, so does the constructor.
    m_open = 1;
    // Opening one connection now reports a bad path or database at start-up and switches the file
    // to WAL; the connection then waits in the idle list.
    release(openConnection());
}

SqliteDatabase::~SqliteDatabase() = default;

std::unique_ptr<SqliteDatabase::Connection> SqliteDatabase::openConnection()
{
    return std::make_unique<Connection>(m_path);
}

std::unique_ptr<SqliteDatabase::Connection> SqliteDatabase::acquire()
{
    std::unique_lock lock(m_mutex);
    // With poolSize 4: while fewer than 4 are open and none is idle, a new one is opened; with 4
    // open and all in use, the caller waits for a release.
    if (m_idle.empty() && m_open < m_poolSize) {
        // The slot is reserved under the lock and the connection opened outside it, so a slow open
        // never blocks other threads; on failure the slot is given back and one waiter woken.
        ++m_open;
        lock.unlock();
        try {
            return openConnection();
        } catch (...) {
            lock.lock();
            --m_open;
            m_available.notify_one();
            throw;
        }
    }
    waitForConnection(m_available, lock, kAcquireLimit, [this] { return !m_idle.empty(); });
    // Takes the most recently returned connection.
    auto connection = std::move(m_idle.back());
    m_idle.pop_back();
    return connection;
}

void SqliteDatabase::release(std::unique_ptr<Connection> connection)
{
    std::lock_guard lock(m_mutex);
    // Null means the connection was discarded, so its slot is freed for acquire to open a new one.
    if (connection) {
        m_idle.push_back(std::move(connection));
    } else {
        --m_open;
    }
    m_available.notify_one();
}

// For a write, the constructor blocks until the previous writer's transaction has ended.
std::unique_ptr<Transaction> SqliteDatabase::begin(TxMode mode)
{
    return std::make_unique<SqliteTransaction>(*this, mode);
}

} // namespace quillkey::cloud
