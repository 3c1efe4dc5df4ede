#pragma once

#include "database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quillkey::cloud {

struct UserRecord
{
    std::string id;
    std::string email;
    std::string emailKey;
    std::string passwordHash;
    bool verified = false;
};

// A bearer token's row with its user.
struct TokenRecord
{
    UserRecord user;
    std::string tokenHash;
    std::int64_t lastUsedAt = 0;
};

struct CodeRecord
{
    std::string hash;
    std::int64_t sentAt = 0;
    std::int64_t expiresAt = 0;
    std::int64_t failedAttempts = 0;
};

// One account record as stored: its id and its sealed members.
struct StoredAccount
{
    std::string id;
    std::string sealed;
};

// What a user's records take, and the size of the record with a given id if it exists.
struct AccountUsage
{
    std::int64_t count = 0;
    std::int64_t storedBytes = 0;
    std::int64_t lastPosition = 0;
    std::optional<std::int64_t> existingSize;
};

struct UpdatePolicy
{
    std::string latest;
    std::string minSupported;
    std::optional<std::string> downloadUrl;
    std::optional<std::string> notes;
};

// Everything older than these moments goes when the store is pruned.
struct PruneBefore
{
    std::int64_t attempts = 0;
    std::int64_t codesExpired = 0;
    std::int64_t tokensUsed = 0;
    std::int64_t mailSlots = 0;
};

// The service's data, one named operation at a time, inside one transaction. Implementations own
// the query text; nothing above this interface knows the engine.
class StoreTransaction
{
public:
    virtual ~StoreTransaction() = default;
    virtual void commit() = 0;

    // Users, looked up by their folded address.
    virtual std::optional<UserRecord> findUser(const std::string& emailKey) = 0;
    // False when the address was taken first (by a concurrent registration).
    virtual bool addUser(const UserRecord& user, std::int64_t now) = 0;
    virtual void setPassword(const std::string& userId, const std::string& hash, std::int64_t now) = 0;
    // Sets the password only if it is still `oldHash`; false otherwise.
    virtual bool replacePassword(
        const std::string& userId, const std::string& oldHash, const std::string& newHash, std::int64_t now)
        = 0;
    virtual void markVerified(const std::string& userId, std::int64_t now) = 0;

    virtual void addToken(const std::string& tokenHash, const std::string& userId, std::int64_t now) = 0;
    virtual std::optional<TokenRecord> findToken(const std::string& tokenHash) = 0;
    virtual void touchToken(const std::string& tokenHash, std::int64_t now) = 0;
    // Every token of the user but `keep`, if given.
    virtual void removeTokens(const std::string& userId, const std::optional<std::string>& keep = std::nullopt) = 0;

    // In a write transaction the code stays locked until the end, so one code is used only once.
    virtual std::optional<CodeRecord> findCode(const std::string& userId, const std::string& purpose) = 0;
    // Replaces the user's code of that purpose.
    virtual void putCode(const std::string& userId, const std::string& purpose, const CodeRecord& code) = 0;
    virtual void setCodeFailures(const std::string& userId, const std::string& purpose, std::int64_t failures) = 0;
    virtual void removeCode(const std::string& userId, const std::string& purpose) = 0;

    virtual void addAttempt(const std::string& kind, const std::string& subject, std::int64_t at) = 0;
    // The time of the (skip+1)-th newest attempt after `after`, if there are that many.
    virtual std::optional<std::int64_t> attemptAt(
        const std::string& kind, const std::string& subject, std::int64_t after, std::int64_t skip)
        = 0;
    virtual void clearAttempts(const std::string& kind, const std::string& subject) = 0;

    // Takes the mail slot of an address unless it was taken after `freeBefore`; true when taken.
    virtual bool claimMailSlot(
        const std::string& emailKey, const std::string& purpose, std::int64_t now, std::int64_t freeBefore)
        = 0;
    virtual std::optional<std::int64_t> mailSlotTakenAt(const std::string& emailKey, const std::string& purpose) = 0;

    // In the order they were first stored.
    virtual std::vector<StoredAccount> listAccounts(const std::string& userId) = 0;
    virtual AccountUsage accountUsage(const std::string& userId, const std::string& id) = 0;
    // Inserts at `position`, or replaces the record with the same id where it is.
    virtual void putAccount(const std::string& userId, const std::string& id, std::int64_t position,
        const std::string& sealed, std::int64_t size, std::int64_t now)
        = 0;
    virtual bool removeAccount(const std::string& userId, const std::string& id) = 0;

    // A report without a user keeps the user an earlier report named.
    virtual void putDevice(const std::string& installationId, const std::optional<std::string>& userId,
        const std::string& report, std::int64_t now)
        = 0;

    virtual std::optional<UpdatePolicy> findUpdatePolicy(const std::string& platform) = 0;
    virtual void putUpdatePolicy(const std::string& platform, const UpdatePolicy& policy, std::int64_t now) = 0;

    virtual std::optional<std::string> metaValue(const std::string& name) = 0;
    virtual void setMetaValue(const std::string& name, const std::string& value) = 0;

    // A round trip to the engine.
    virtual void ping() = 0;
    virtual void prune(const PruneBefore& before) = 0;
};

class Store
{
public:
    virtual ~Store() = default;
    [[nodiscard]] virtual std::unique_ptr<StoreTransaction> begin(TxMode mode) = 0;
    // Where the data lives, without credentials.
    [[nodiscard]] virtual std::string describe() const = 0;
    // Applies the schema steps not applied yet; the number applied.
    virtual int migrate() = 0;
    // A consistent copy of everything to a new file while the service runs. Engines whose copies
    // are made by their own tools throw ConfigError saying which.
    virtual void backupTo(const std::string& path) = 0;
    [[nodiscard]] virtual PoolStats poolStats() const = 0;

    template<class F> auto read(F&& work) { return run(TxMode::Read, std::forward<F>(work)); }
    template<class F> auto write(F&& work) { return run(TxMode::Write, std::forward<F>(work)); }

private:
    template<class F> auto run(TxMode mode, F&& work) { return runCommitted(begin(mode), std::forward<F>(work)); }
};

// Why `backup` does not copy PostgreSQL databases itself.
inline constexpr const char* kUsePgDump
    = "back up a PostgreSQL database with pg_dump (see the README); keep the data key file apart from the dump";

// "sqlite:PATH" or a "postgresql://…" / "postgres://…" URL.
[[nodiscard]] std::unique_ptr<Store> openStore(const std::string& url, int poolSize);

} // namespace quillkey::cloud
