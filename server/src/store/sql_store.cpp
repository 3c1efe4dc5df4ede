/*
 * Turns each named store operation into one or a few parameterised SQL statements over a
 * Transaction, with the same text on both engines. SqlStore::begin opens an engine transaction and
 * wraps it in a SqlStoreTransaction, passing the engine's row-lock suffix only to write
 * transactions; only findCode uses that suffix. Inserts that may meet an existing row are ON
 * CONFLICT upserts, and methods returning bool report whether execute changed any row. Rows are
 * read by column position, so each select's column order must match the code that unpacks it.
 */
#include "sql_store.h"

#include "migrations.h"

namespace quillkey::cloud {

namespace {

// Maps an absent value to SQL NULL.
DbValue optionalText(const std::optional<std::string>& text)
{
    return text ? DbValue(*text) : DbValue(nullptr);
}

std::optional<std::string> textOrNone(const DbRow& row, std::size_t column)
{
    if (row.isNull(column)) {
        return std::nullopt;
    }
    return row.text(column);
}

// Expects the columns id, email, email_key, password_hash, verified_at in that order; the user
// counts as verified when verified_at is not NULL.
UserRecord userFrom(const DbRow& row)
{
    return UserRecord {row.text(0), row.text(1), row.text(2), row.text(3), !row.isNull(4)};
}

} // namespace

SqlStoreTransaction::SqlStoreTransaction(std::unique_ptr<Transaction> tx, std::string_view lockSuffix)
    : m_tx(std::move(tx))
    , m_findCode(std::string("SELECT code_hash, sent_at, expires_at, failed_attempts FROM codes "
                             "WHERE user_id = $1 AND purpose = $2")
          + std::string(lockSuffix))
{ }

void SqlStoreTransaction::commit()
{
    m_tx->commit();
}

std::optional<UserRecord> SqlStoreTransaction::findUser(const std::string& emailKey)
{
    const auto rows = m_tx->query(
        "SELECT id, email, email_key, password_hash, verified_at FROM users WHERE email_key = $1", {emailKey});
    if (rows.empty()) {
        return std::nullopt;
    }
    return userFrom(rows.front());
}

bool SqlStoreTransaction::addUser(const UserRecord& user, std::int64_t now)
{
    // created_at and password_changed_at both take $5. A duplicate email_key changes no row, so
    // the result is false rather than an error.
    return m_tx->execute("INSERT INTO users (id, email, email_key, password_hash, verified_at, created_at, "
                         "password_changed_at) VALUES ($1, $2, $3, $4, NULL, $5, $5) "
                         "ON CONFLICT (email_key) DO NOTHING",
               {user.id, user.email, user.emailKey, user.passwordHash, now})
        > 0;
}

void SqlStoreTransaction::setPassword(const std::string& userId, const std::string& hash, std::int64_t now)
{
    m_tx->execute("UPDATE users SET password_hash = $1, password_changed_at = $2 WHERE id = $3", {hash, now, userId});
}

bool SqlStoreTransaction::replacePassword(
    const std::string& userId, const std::string& oldHash, const std::string& newHash, std::int64_t now)
{
    // Changes the hash only while it still equals oldHash; false when the user is missing or the
    // stored hash differs.
    return m_tx->execute("UPDATE users SET password_hash = $1, password_changed_at = $2 "
                         "WHERE id = $3 AND password_hash = $4",
               {newHash, now, userId, oldHash})
        > 0;
}

void SqlStoreTransaction::markVerified(const std::string& userId, std::int64_t now)
{
    m_tx->execute("UPDATE users SET verified_at = $1 WHERE id = $2", {now, userId});
}

void SqlStoreTransaction::addToken(const std::string& tokenHash, const std::string& userId, std::int64_t now)
{
    m_tx->execute("INSERT INTO tokens (token_hash, user_id, created_at, last_used_at) VALUES ($1, $2, $3, $3)",
        {tokenHash, userId, now});
}

std::optional<TokenRecord> SqlStoreTransaction::findToken(const std::string& tokenHash)
{
    // One join yields both records; columns 0 to 4 follow userFrom's order and column 5 is the
    // token's last use.
    const auto rows = m_tx->query("SELECT u.id, u.email, u.email_key, u.password_hash, u.verified_at, t.last_used_at "
                                  "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = $1",
        {tokenHash});
    if (rows.empty()) {
        return std::nullopt;
    }
    return TokenRecord {userFrom(rows.front()), tokenHash, rows.front().integer(5)};
}

void SqlStoreTransaction::touchToken(const std::string& tokenHash, std::int64_t now)
{
    // The last_used_at < $1 test only moves the time forward, so a call with an older or equal now
    // changes nothing.
    m_tx->execute("UPDATE tokens SET last_used_at = $1 WHERE token_hash = $2 AND last_used_at < $1", {now, tokenHash});
}

void SqlStoreTransaction::removeTokens(const std::string& userId, const std::optional<std::string>& keep)
{
    // With keep set, every token of the user except that one is removed.
    if (keep) {
        m_tx->execute("DELETE FROM tokens WHERE user_id = $1 AND token_hash <> $2", {userId, *keep});
    } else {
        m_tx->execute("DELETE FROM tokens WHERE user_id = $1", {userId});
    }
}

std::optional<CodeRecord> SqlStoreTransaction::findCode(const std::string& userId, const std::string& purpose)
{
    const auto rows = m_tx->query(m_findCode, {userId, purpose});
    if (rows.empty()) {
        return std::nullopt;
    }
    const auto& row = rows.front();
    return CodeRecord {row.text(0), row.integer(1), row.integer(2), row.integer(3)};
}

void SqlStoreTransaction::putCode(const std::string& userId, const std::string& purpose, const CodeRecord& code)
{
    // The upsert replaces every field, so storing a new code also resets failed_attempts to the
    // value in code.
    m_tx->execute("INSERT INTO codes (user_id, purpose, code_hash, sent_at, expires_at, failed_attempts) "
                  "VALUES ($1, $2, $3, $4, $5, $6) "
                  "ON CONFLICT (user_id, purpose) DO UPDATE SET code_hash = excluded.code_hash, "
                  "sent_at = excluded.sent_at, expires_at = excluded.expires_at, "
                  "failed_attempts = excluded.failed_attempts",
        {userId, purpose, code.hash, code.sentAt, code.expiresAt, code.failedAttempts});
}

void SqlStoreTransaction::setCodeFailures(const std::string& userId, const std::string& purpose, std::int64_t failures)
{
    m_tx->execute(
        "UPDATE codes SET failed_attempts = $1 WHERE user_id = $2 AND purpose = $3", {failures, userId, purpose});
}

void SqlStoreTransaction::removeCode(const std::string& userId, const std::string& purpose)
{
    m_tx->execute("DELETE FROM codes WHERE user_id = $1 AND purpose = $2", {userId, purpose});
}

void SqlStoreTransaction::addAttempt(const std::string& kind, const std::string& subject, std::int64_t at)
{
    m_tx->execute("INSERT INTO attempts (kind, subject, at) VALUES ($1, $2, $3)", {kind, subject, at});
}

std::optional<std::int64_t> SqlStoreTransaction::attemptAt(
    const std::string& kind, const std::string& subject, std::int64_t after, std::int64_t skip)
{
    // Gives the time of the (skip+1)-th newest attempt later than after: with attempts at 100, 200
    // and 300, after 50 and skip 1 gives 200, and skip 3 gives nothing.
    const auto rows = m_tx->query("SELECT at FROM attempts WHERE kind = $1 AND subject = $2 AND at > $3 "
                                  "ORDER BY at DESC LIMIT 1 OFFSET $4",
        {kind, subject, after, skip});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front().integer(0);
}

void SqlStoreTransaction::clearAttempts(const std::string& kind, const std::string& subject)
{
    m_tx->execute("DELETE FROM attempts WHERE kind = $1 AND subject = $2", {kind, subject});
}

bool SqlStoreTransaction::claimMailSlot(
    const std::string& emailKey, const std::string& purpose, std::int64_t now, std::int64_t freeBefore)
{
    // Inserts a new slot, or takes over an existing one only if its sent_at is at or before
    // freeBefore; otherwise the conditional update changes no row and the result is false. With
    // sent_at 1000, freeBefore 940 returns false and freeBefore 1000 claims the slot.
    return m_tx->execute("INSERT INTO mail_throttle (email_key, purpose, sent_at) VALUES ($1, $2, $3) "
                         "ON CONFLICT (email_key, purpose) DO UPDATE SET sent_at = excluded.sent_at "
                         "WHERE mail_throttle.sent_at <= $4",
               {emailKey, purpose, now, freeBefore})
        > 0;
}

std::optional<std::int64_t> SqlStoreTransaction::mailSlotTakenAt(
    const std::string& emailKey, const std::string& purpose)
{
    const auto rows
        = m_tx->query("SELECT sent_at FROM mail_throttle WHERE email_key = $1 AND purpose = $2", {emailKey, purpose});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front().integer(0);
}

std::vector<StoredAccount> SqlStoreTransaction::listAccounts(const std::string& userId)
{
    // Ordering by position then id keeps the order stable when positions tie.
    auto rows = m_tx->query("SELECT id, sealed FROM accounts WHERE user_id = $1 ORDER BY position, id", {userId});
    std::vector<StoredAccount> accounts;
    accounts.reserve(rows.size());
    for (auto& row : rows) {
        // takeText moves the strings out of the rows, which is why rows is not const here.
        accounts.push_back(StoredAccount {row.takeText(0), row.takeText(1)});
    }
    return accounts;
}

AccountUsage SqlStoreTransaction::accountUsage(const std::string& userId, const std::string& id)
{
    const auto existing = m_tx->query("SELECT size FROM accounts WHERE user_id = $1 AND id = $2", {userId, id});
    // COALESCE gives 0 for the sum and maximum when the user has no accounts; an aggregate without
    // GROUP BY always returns one row, so front() is valid.
    const auto totals = m_tx->query("SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(MAX(position), 0) "
                                    "FROM accounts WHERE user_id = $1",
        {userId});
    AccountUsage usage;
    usage.count = totals.front().integer(0);
    usage.storedBytes = totals.front().integer(1);
    usage.lastPosition = totals.front().integer(2);
    // existingSize is set only when id is already stored; otherwise it keeps its default.
    if (!existing.empty()) {
        usage.existingSize = existing.front().integer(0);
    }
    return usage;
}

void SqlStoreTransaction::putAccount(const std::string& userId, const std::string& id, std::int64_t position,
    const std::string& sealed, std::int64_t size, std::int64_t now)
{
    // On conflict position is left unchanged, so updating an account keeps its place; position
    // only takes effect for a new row.
    m_tx->execute("INSERT INTO accounts (user_id, id, position, sealed, size, updated_at) "
                  "VALUES ($1, $2, $3, $4, $5, $6) "
                  "ON CONFLICT (user_id, id) DO UPDATE SET sealed = excluded.sealed, size = excluded.size, "
                  "updated_at = excluded.updated_at",
        {userId, id, position, sealed, size, now});
}

bool SqlStoreTransaction::removeAccount(const std::string& userId, const std::string& id)
{
    return m_tx->execute("DELETE FROM accounts WHERE user_id = $1 AND id = $2", {userId, id}) > 0;
}

void SqlStoreTransaction::putDevice(const std::string& installationId, const std::optional<std::string>& userId,
    const std::string& report, std::int64_t now)
{
    // first_seen is kept on update, and a call without a user leaves an earlier user_id in place
    // through COALESCE.
    m_tx->execute("INSERT INTO devices (installation_id, user_id, report, first_seen, last_seen) "
                  "VALUES ($1, $2, $3, $4, $4) "
                  "ON CONFLICT (installation_id) DO UPDATE SET report = excluded.report, "
                  "last_seen = excluded.last_seen, user_id = COALESCE(excluded.user_id, devices.user_id)",
        {installationId, optionalText(userId), report, now});
}

std::optional<UpdatePolicy> SqlStoreTransaction::findUpdatePolicy(const std::string& platform)
{
    const auto rows = m_tx->query("SELECT latest_version, min_supported_version, download_url, release_notes "
                                  "FROM update_policy WHERE platform = $1",
        {platform});
    if (rows.empty()) {
        return std::nullopt;
    }
    const auto& row = rows.front();
    return UpdatePolicy {row.text(0), row.text(1), textOrNone(row, 2), textOrNone(row, 3)};
}

void SqlStoreTransaction::putUpdatePolicy(const std::string& platform, const UpdatePolicy& policy, std::int64_t now)
{
    // A missing download URL or notes are written as NULL, clearing any earlier value.
    m_tx->execute("INSERT INTO update_policy (platform, latest_version, min_supported_version, download_url, "
                  "release_notes, published_at) VALUES ($1, $2, $3, $4, $5, $6) "
                  "ON CONFLICT (platform) DO UPDATE SET latest_version = excluded.latest_version, "
                  "min_supported_version = excluded.min_supported_version, download_url = excluded.download_url, "
                  "release_notes = excluded.release_notes, published_at = excluded.published_at",
        {platform, policy.latest, policy.minSupported, optionalText(policy.downloadUrl), optionalText(policy.notes),
            now});
}

std::optional<std::string> SqlStoreTransaction::metaValue(const std::string& name)
{
    const auto rows = m_tx->query("SELECT value FROM service_meta WHERE name = $1", {name});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front().text(0);
}

void SqlStoreTransaction::setMetaValue(const std::string& name, const std::string& value)
{
    // Setting a name again keeps one row holding the newest value.
    m_tx->execute("INSERT INTO service_meta (name, value) VALUES ($1, $2) "
                  "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
        {name, value});
}

void SqlStoreTransaction::ping()
{
    // A round trip whose rows are ignored; a failure reaches the caller as the query's exception.
    m_tx->query("SELECT 1");
}

void SqlStoreTransaction::prune(const PruneBefore& before)
{
    // Each table has its own cutoff and each comparison is inclusive: a row exactly at its cutoff
    // is removed.
    m_tx->execute("DELETE FROM attempts WHERE at <= $1", {before.attempts});
    m_tx->execute("DELETE FROM codes WHERE expires_at <= $1", {before.codesExpired});
    m_tx->execute("DELETE FROM tokens WHERE last_used_at <= $1", {before.tokensUsed});
    m_tx->execute("DELETE FROM mail_throttle WHERE sent_at <= $1", {before.mailSlots});
}

SqlStore::SqlStore(std::unique_ptr<Database> database)
    : m_database(std::move(database))
{ }

std::unique_ptr<StoreTransaction> SqlStore::begin(TxMode mode)
{
    // Only a writer locks what it read; a reader changes nothing.
    return std::make_unique<SqlStoreTransaction>(
        m_database->begin(mode), mode == TxMode::Write ? lockSuffix() : std::string_view());
}

std::string SqlStore::describe() const
{
    return m_database->describe();
}

int SqlStore::migrate()
{
    // Runs on the same Database that begin uses.
    return runMigrations(*m_database);
}

} // namespace quillkey::cloud
