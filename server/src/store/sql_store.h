/*
 * Declares the SQL store shared by the engines. SqlStore owns a Database and, on each begin, wraps
 * one engine transaction in a SqlStoreTransaction that issues the per-operation SQL. An engine's
 * subclass supplies lockSuffix, which SqlStore passes on only to write transactions. migrate and
 * poolStats forward to the same Database.
 */
#pragma once

#include "store.h"

namespace quillkey::cloud {

// The named operations as SQL that both engines run ($1, $2, … parameters, the same schema).
// What differs per engine comes from the engine's store: how a row is locked for the rest of a
// write transaction.
class SqlStoreTransaction : public StoreTransaction
{
public:
    // `lockSuffix` is appended to selects of rows that a write transaction goes on to change.
    SqlStoreTransaction(std::unique_ptr<Transaction> tx, std::string_view lockSuffix);

    // Until this is called nothing is committed; the PostgreSQL engine rolls an uncommitted
    // transaction back when it is destroyed.
    void commit() override;

    std::optional<UserRecord> findUser(const std::string& emailKey) override;
    bool addUser(const UserRecord& user, std::int64_t now) override;
    void setPassword(const std::string& userId, const std::string& hash, std::int64_t now) override;
    bool replacePassword(
        const std::string& userId, const std::string& oldHash, const std::string& newHash, std::int64_t now) override;
    void markVerified(const std::string& userId, std::int64_t now) override;

    void addToken(const std::string& tokenHash, const std::string& userId, std::int64_t now) override;
    std::optional<TokenRecord> findToken(const std::string& tokenHash) override;
    void touchToken(const std::string& tokenHash, std::int64_t now) override;
    void removeTokens(const std::string& userId, const std::optional<std::string>& keep) override;

    // In a write transaction the select carries the lock suffix, so on PostgreSQL a second writer
    // reading the same code waits until this one ends.
    std::optional<CodeRecord> findCode(const std::string& userId, const std::string& purpose) override;
    void putCode(const std::string& userId, const std::string& purpose, const CodeRecord& code) override;
    void setCodeFailures(const std::string& userId, const std::string& purpose, std::int64_t failures) override;
    void removeCode(const std::string& userId, const std::string& purpose) override;

    void addAttempt(const std::string& kind, const std::string& subject, std::int64_t at) override;
    // Returns the time of the attempt that lies skip places below the newest one later than after,
    // or nothing if there are not that many.
    std::optional<std::int64_t> attemptAt(
        const std::string& kind, const std::string& subject, std::int64_t after, std::int64_t skip) override;
    void clearAttempts(const std::string& kind, const std::string& subject) override;

    // True only when this call wrote the slot.
    bool claimMailSlot(
        const std::string& emailKey, const std::string& purpose, std::int64_t now, std::int64_t freeBefore) override;
    std::optional<std::int64_t> mailSlotTakenAt(const std::string& emailKey, const std::string& purpose) override;

    std::vector<StoredAccount> listAccounts(const std::string& userId) override;
    AccountUsage accountUsage(const std::string& userId, const std::string& id) override;
    void putAccount(const std::string& userId, const std::string& id, std::int64_t position, const std::string& sealed,
        std::int64_t size, std::int64_t now) override;
    bool removeAccount(const std::string& userId, const std::string& id) override;

    void putDevice(const std::string& installationId, const std::optional<std::string>& userId,
        const std::string& report, std::int64_t now) override;

    std::optional<UpdatePolicy> findUpdatePolicy(const std::string& platform) override;
    void putUpdatePolicy(const std::string& platform, const UpdatePolicy& policy, std::int64_t now) override;

    std::optional<std::string> metaValue(const std::string& name) override;
    void setMetaValue(const std::string& name, const std::string& value) override;

    void ping() override;
    void prune(const PruneBefore& before) override;

private:
    // Owned engine transaction; every operation runs through it.
    std::unique_ptr<Transaction> m_tx;
    // Text of the findCode select with the lock suffix already appended.
    std::string m_findCode;
};

// A store over one of the engines of database.h; each engine's store says how it locks and copies.
class SqlStore : public Store
{
public:
    explicit SqlStore(std::unique_ptr<Database> database);

    [[nodiscard]] std::unique_ptr<StoreTransaction> begin(TxMode mode) override;
    [[nodiscard]] std::string describe() const override;
    int migrate() override;
    [[nodiscard]] PoolStats poolStats() const override { return m_database->poolStats(); }

protected:
    // Text appended to findCode's select in write transactions; PostgresStore returns " FOR
    // UPDATE".
    [[nodiscard]] virtual std::string_view lockSuffix() const = 0;
    // Gives engine subclasses direct access to the owned Database.
    [[nodiscard]] Database& database() { return *m_database; }

private:
    std::unique_ptr<Database> m_database;
};

} // namespace quillkey::cloud
