/*
 * Keeps the ordered list of schema steps and applies the ones a database lacks. runMigrations
 * works inside one write transaction. On PostgreSQL it first takes a lock scoped to that
 * transaction. It then makes sure the schema_migrations table exists, reads which versions are
 * recorded, and refuses a database that is ahead of this program. Finally it runs each unrecorded
 * step in array order, recording and logging each one. latestSchemaVersion reads the last array
 * entry, so the array must stay sorted by version.
 */
#include "migrations.h"

#include "log.h"

#include <ctime>
#include <iterator>
#include <set>

namespace quillkey::cloud {

namespace {

// One schema step. A step is skipped whenever its version is already recorded, so editing the SQL
// of an applied step does nothing to existing databases; each version must be unique.
struct Migration
{
    int version;
    const char* name;
    const char* sql;
};

// One schema for both engines: only types and statements that SQLite and PostgreSQL read alike.
// Binary values (hashes, sealed records) are stored as text. Times are Unix seconds.
// clang-format off
const Migration kMigrations[] = {
    { 1, "initial schema", R"SQL(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    email_key TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    verified_at BIGINT,
    created_at BIGINT NOT NULL,
    password_changed_at BIGINT NOT NULL
);
CREATE TABLE tokens (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at BIGINT NOT NULL,
    last_used_at BIGINT NOT NULL
);
CREATE INDEX tokens_by_user ON tokens(user_id);
CREATE INDEX tokens_by_last_use ON tokens(last_used_at);
CREATE TABLE codes (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    purpose TEXT NOT NULL,
    code_hash TEXT NOT NULL,
    sent_at BIGINT NOT NULL,
    expires_at BIGINT NOT NULL,
    failed_attempts INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (user_id, purpose)
);
CREATE TABLE mail_throttle (
    email_key TEXT NOT NULL,
    purpose TEXT NOT NULL,
    sent_at BIGINT NOT NULL,
    PRIMARY KEY (email_key, purpose)
);
CREATE TABLE attempts (
    kind TEXT NOT NULL,
    subject TEXT NOT NULL,
    at BIGINT NOT NULL
);
CREATE INDEX attempts_lookup ON attempts(kind, subject, at);
CREATE INDEX attempts_by_time ON attempts(at);
CREATE TABLE accounts (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    position BIGINT NOT NULL,
    sealed TEXT NOT NULL,
    size INTEGER NOT NULL,
    updated_at BIGINT NOT NULL,
    PRIMARY KEY (user_id, id)
);
CREATE INDEX accounts_in_order ON accounts(user_id, position, id);
CREATE TABLE devices (
    installation_id TEXT PRIMARY KEY,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    report TEXT NOT NULL,
    first_seen BIGINT NOT NULL,
    last_seen BIGINT NOT NULL
);
CREATE INDEX devices_by_user ON devices(user_id);
CREATE TABLE update_policy (
    platform TEXT PRIMARY KEY,
    latest_version TEXT NOT NULL,
    min_supported_version TEXT NOT NULL,
    download_url TEXT,
    release_notes TEXT,
    published_at BIGINT NOT NULL
);
CREATE TABLE service_meta (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)SQL" },
};
// clang-format on

} // namespace

int latestSchemaVersion()
{
    // Assumes kMigrations is non-empty and ascending; with steps 1, 2 and 3 listed in order this
    // returns 3.
    return std::prev(std::end(kMigrations))->version;
}

int runMigrations(Database& database)
{
    return database.write([](Transaction& tx) {
        if (tx.dialect() == Dialect::Postgres) {
            // Serialises instances that start at the same time; released at commit.
            tx.query("SELECT pg_advisory_xact_lock(7312440015)");
        }
        // Created outside the numbered steps because the list of applied steps must be readable
        // before any step runs; IF NOT EXISTS makes every later run a no-op here.
        tx.executeScript("CREATE TABLE IF NOT EXISTS schema_migrations ("
                         "version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at BIGINT NOT NULL)");
        std::set<std::int64_t> applied;
        for (const auto& row : tx.query("SELECT version FROM schema_migrations")) {
            applied.insert(row.integer(0));
        }
        // rbegin of the ordered set is the highest recorded version; for example a record of
        // version 2 against a program whose last step is 1 stops the run before anything is
        // applied.
        if (!applied.empty() && *applied.rbegin() > latestSchemaVersion()) {
            throw DbError("the database schema is newer than this program (version " + std::to_string(*applied.rbegin())
                + "); upgrade quillkey-cloud");
        }
        int count = 0;
        for (const auto& migration : kMigrations) {
            if (applied.count(migration.version) != 0) {
                continue;
            }
            // A step and the row recording it run in the same transaction, so they are committed
            // together.
            tx.executeScript(migration.sql);
            tx.execute("INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)",
                {static_cast<std::int64_t>(migration.version), std::string(migration.name),
                    static_cast<std::int64_t>(std::time(nullptr))});
            logEvent(LogLevel::Info, "migration_applied", {{"version", migration.version}, {"name", migration.name}});
            ++count;
        }
        // Zero means the schema was already current.
        return count;
    });
}

} // namespace quillkey::cloud
