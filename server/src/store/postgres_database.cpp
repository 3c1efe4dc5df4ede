/*
 * Runs transactions against PostgreSQL over a bounded pool of libpq connections. PostgresDatabase
 * lends one Connection to each PostgresTransaction through acquire and takes it back through
 * release. m_open counts connections that exist, idle or lent out, and is guarded by m_mutex. Each
 * Connection prepares a statement the first time its text runs, reuses that name afterwards, and
 * converts result columns into integer or text DbValues. A transaction that ends without commit is
 * rolled back, and a connection that fails or turns unhealthy is dropped instead of returned to
 * the pool.
 */
#include "postgres_database.h"

#include <chrono>
#include <libpq-fe.h>
#include <unordered_map>

namespace quillkey::cloud {

namespace {

// Wait limit handed to waitForConnection when the pool is full.
constexpr auto kAcquireLimit = std::chrono::seconds(10);

// Type OIDs of the integer and boolean types (pg_type.h).
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;

// Strips the trailing newlines and spaces libpq leaves on its error messages so they read as one
// line inside a DbError.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

class PostgresDatabase::Connection
{
public:
    explicit Connection(const std::string& url)
    {
        // Defaults first; anything the URL says overrides them.
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"10", "quillkey-cloud", url.c_str(), nullptr};
        // The final argument makes libpq parse the dbname value as a full connection string or
        // URI, whose settings replace the defaults listed before it.
        m_conn = PQconnectdbParams(keys, values, 1);
        if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
            std::string message = m_conn != nullptr ? trimmed(PQerrorMessage(m_conn)) : "out of memory";
            PQfinish(m_conn);
            throw DbError("cannot connect to PostgreSQL: " + message);
        }
    }

    ~Connection() { PQfinish(m_conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] bool healthy() const { return PQstatus(m_conn) == CONNECTION_OK; }

    [[nodiscard]] std::string describe() const
    {
        // Built from host, port and database only, so a user name or password in the URL never
        // appears in the description.
        return std::string("postgresql://") + PQhost(m_conn) + ":" + PQport(m_conn) + "/" + PQdb(m_conn);
    }

    void exec(const std::string& sql)
    {
        PGresult* result = PQexec(m_conn, sql.c_str());
        check(result);
        PQclear(result);
    }

    // Returns all rows converted to DbValue and, when changes is given, stores the affected-row
    // count there.
    DbRows run(const std::string& sql, const std::vector<DbValue>& params, std::int64_t* changes)
    {
        auto found = m_prepared.find(sql);
        if (found == m_prepared.end()) {
            // Names follow the map size, so they stay unique on this connection: the third
            // distinct SQL text becomes "q3". The map lives exactly as long as the connection that
            // holds those prepared statements.
            std::string name = std::to_string(m_prepared.size() + 1);
            name.insert(name.begin(), 'q');
            PGresult* prepared = PQprepare(m_conn, name.c_str(), sql.c_str(), 0, nullptr);
            check(prepared);
            PQclear(prepared);
            found = m_prepared.emplace(sql, name).first;
        }
        // texts keeps formatted integers alive until PQexecPrepared returns; strings pass their
        // own buffers, and any other alternative, such as null, leaves a null pointer, which libpq
        // sends as SQL NULL.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> pointers(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
                texts[i] = std::to_string(*number);
                pointers[i] = texts[i].c_str();
            } else if (const auto* text = std::get_if<std::string>(&params[i])) {
                pointers[i] = text->c_str();
            }
        }
        // Text format for parameters and results, so the loop below parses each value by its
        // column type.
        PGresult* result = PQexecPrepared(
            m_conn, found->second.c_str(), static_cast<int>(params.size()), pointers.data(), nullptr, nullptr, 0);
        check(result);
        DbRows rows;
        const int rowCount = PQntuples(result);
        const int columns = PQnfields(result);
        rows.reserve(static_cast<std::size_t>(rowCount));
        for (int r = 0; r < rowCount; ++r) {
            DbRow row;
            row.values.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result, r, c) != 0) {
                    row.values.emplace_back(nullptr);
                    continue;
                }
                const char* value = PQgetvalue(result, r, c);
                const Oid type = PQftype(result, c);
                // Every integer width becomes int64; an int4 column holding 42 yields 42.
                if (type == kInt8Oid || type == kInt4Oid || type == kInt2Oid) {
                    row.values.emplace_back(static_cast<std::int64_t>(std::stoll(value)));
                } else if (type == kBoolOid) {
                    // PostgreSQL writes booleans in text form as t or f.
                    row.values.emplace_back(static_cast<std::int64_t>(value[0] == 't' ? 1 : 0));
                } else {
                    row.values.emplace_back(std::string(value, static_cast<std::size_t>(PQgetlength(result, r, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        if (changes != nullptr) {
            // Empty for commands that carry no row count; those report 0.
            const char* tuples = PQcmdTuples(result);
            *changes = tuples[0] != '\0' ? std::stoll(tuples) : 0;
        }
        PQclear(result);
        return rows;
    }

private:
    // Throws on any status other than success with or without rows, freeing the result first, so
    // callers only clear results that passed. A null result is reported with the connection's own
    // error message.
    void check(PGresult* result)
    {
        const auto status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            return;
        }
        std::string message = trimmed(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(m_conn));
        PQclear(result);
        throw DbError("postgresql: " + message);
    }

    PGconn* m_conn = nullptr;
    // Maps SQL text to its prepared-statement name on this connection.
    std::unordered_map<std::string, std::string> m_prepared;
};

class PostgresTransaction : public Transaction
{
public:
    PostgresTransaction(PostgresDatabase& owner, TxMode mode)
        : m_owner(owner)
        , m_writes(mode == TxMode::Write)
        , m_connection(owner.acquire())
    {
        // A throwing constructor means the destructor never runs, so the connection is dropped and
        // release(nullptr) gives back its pool slot here instead.
        try {
            m_connection->exec(mode == TxMode::Write ? "BEGIN" : "BEGIN READ ONLY");
        } catch (...) {
            m_connection.reset();
            owner.release(nullptr);
            throw;
        }
    }

    ~PostgresTransaction() override
    {
        // A transaction not committed is rolled back before its connection is reused; if the
        // rollback itself fails, the connection is discarded rather than returned with an open
        // transaction.
        if (!m_done && m_connection) {
            try {
                m_connection->exec("ROLLBACK");
            } catch (const DbError&) {
                m_connection.reset();
            }
        }
        // A connection that broke during the transaction is discarded so a later acquire opens a
        // fresh one.
        if (m_connection && !m_connection->healthy()) {
            m_connection.reset();
        }
        // A null pointer here tells release to free the pool slot.
        m_owner.release(std::move(m_connection));
    }

    PostgresTransaction(const PostgresTransaction&) = delete;
    PostgresTransaction& operator=(const PostgresTransaction&) = delete;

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

    void executeScript(const std::string& sql) override { m_connection->exec(sql); }

    void commit() override
    {
        // m_done is set only after COMMIT succeeds; if COMMIT throws, the destructor still
        // attempts ROLLBACK.
        m_connection->exec("COMMIT");
        m_done = true;
    }

    [[nodiscard]] Dialect dialect() const override { return Dialect::Postgres; }
    [[nodiscard]] bool writes() const override { return m_writes; }

private:
    PostgresDatabase& m_owner;
    bool m_writes;
    std::unique_ptr<PostgresDatabase::Connection> m_connection;
    bool m_done = false;
};

PostgresDatabase::PostgresDatabase(std::string url, int poolSize)
    : m_url(std::move(url))
    , m_poolSize(std::max(1, poolSize))
{
    // Opening one connection now makes a bad URL or unreachable server fail at construction; it is
    // counted as open and parked idle.
    auto first = std::make_unique<Connection>(m_url);
    m_description = first->describe();
    m_open = 1;
    release(std::move(first));
}

PostgresDatabase::~PostgresDatabase() = default;

std::unique_ptr<PostgresDatabase::Connection> PostgresDatabase::acquire()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Idle connections are reused newest first; an unhealthy one is dropped, its slot freed,
        // and the loop tries again.
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            if (connection->healthy()) {
                return connection;
            }
            --m_open;
            continue;
        }
        if (m_open < m_poolSize) {
            // The slot is reserved before unlocking so callers racing here cannot push m_open past
            // m_poolSize while this one connects without the lock.
            ++m_open;
            lock.unlock();
            try {
                return std::make_unique<Connection>(m_url);
            } catch (...) {
                // On failure the reserved slot is given back and one waiter woken, since that
                // waiter may now open a connection itself.
                lock.lock();
                --m_open;
                m_available.notify_one();
                throw;
            }
        }
        // Waits, with kAcquireLimit as the limit, until an idle connection or a free slot appears,
        // then rechecks from the top.
        waitForConnection(m_available, lock, kAcquireLimit, [this] { return !m_idle.empty() || m_open < m_poolSize; });
    }
}

void PostgresDatabase::release(std::unique_ptr<Connection> connection)
{
    std::lock_guard lock(m_mutex);
    // A null pointer means the caller dropped its connection, so the open count shrinks instead.
    if (connection) {
        m_idle.push_back(std::move(connection));
    } else {
        --m_open;
    }
    // One waiter is woken either way, to take the idle connection or the freed slot.
    m_available.notify_one();
}

std::unique_ptr<Transaction> PostgresDatabase::begin(TxMode mode)
{
    return std::make_unique<PostgresTransaction>(*this, mode);
}

} // namespace quillkey::cloud
