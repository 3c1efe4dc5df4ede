#pragma once

#include "api_error.h"
#include "clock.h"
#include "crypto.h"
#include "database.h"
#include "mailer.h"

#include <cstdint>
#include <string>

namespace quillkey::cloud {

struct PublishConfig;

// Who is asking: the client address (for rate limits) and the Authorization header, if any.
struct RequestContext
{
    std::string client;
    std::optional<std::string> authorization;
};

struct ServiceLimits
{
    int codeValidity = 600; // e-mail verification codes, seconds
    int resetCodeValidity = 900; // password-reset codes
    int resendInterval = 60; // between two mails of one kind to one address
    int maxCodeAttempts = 5; // wrong tries before a code dies
    int signInWindow = 900;
    int signInFailuresPerAccount = 10;
    int failuresPerClient = 100; // failed sign-ins and codes per client address per window
    int registrationWindow = 3600;
    int registrationsPerClient = 50;
    int tokenIdleLifetime = 30 * 86400; // tokens expire after this long unused
    int tokenTouchInterval = 300; // last use is written at most this often
    int maxAccounts = 1000; // account records per user
    std::size_t maxRecordBytes = 4096; // one record as JSON
    std::size_t maxStoredBytes = 1024 * 1024; // all records of one user
    std::size_t maxDeviceReportBytes = 16 * 1024;
};

// The service's behaviour, independent of HTTP: every public operation takes the parsed request
// body and answers a Reply (or throws ApiError for failures that change nothing).
class CloudService
{
public:
    CloudService(Database& database, const Clock& clock, Mailer& mailer, const DataKey& key, PasswordHasher& hasher,
        ServiceLimits limits = {});

    // Binds the data key to the database on first use and refuses a different key later.
    void checkDataKey();

    Reply registerUser(const Json& body, const RequestContext& context);
    Reply login(const Json& body, const RequestContext& context);
    Reply verifyEmail(const Json& body, const RequestContext& context);
    Reply resendVerification(const Json& body, const RequestContext& context);
    Reply forgotPassword(const Json& body, const RequestContext& context);
    Reply resetPassword(const Json& body, const RequestContext& context);
    Reply changePassword(const Json& body, const RequestContext& context);
    Reply me(const RequestContext& context);
    Reply listAccounts(const RequestContext& context);
    Reply upsertAccount(const Json& body, const RequestContext& context);
    Reply deleteAccount(const std::string& id, const RequestContext& context);
    Reply putDevice(const Json& body, const RequestContext& context);
    Reply updateCheck(const Json& body);
    Reply health();

    // Drops expired codes, tokens and old attempt records.
    void prune();

    static void publishUpdate(Database& database, const PublishConfig& config, std::int64_t now);

    struct User
    {
        std::string id;
        std::string email;
        std::string emailKey;
        std::string passwordHash;
        bool verified = false;
    };

private:
    struct Session
    {
        User user;
        std::string tokenHash;
        std::int64_t lastUsedAt = 0;
    };

    Session authenticate(Transaction& tx, const RequestContext& context, std::int64_t now);
    void touchToken(const Session& session, std::int64_t now);
    std::optional<int> limited(
        Transaction& tx, const char* kind, const std::string& subject, int limit, int window, std::int64_t now);
    void checkSignInLimits(const std::string& accountKey, const RequestContext& context, std::int64_t now);
    void recordSignInFailure(const std::string& accountKey, const RequestContext& context, std::int64_t now);
    void recordClientFailure(Transaction& tx, const RequestContext& context, std::int64_t now);
    bool checkPassword(const std::optional<User>& user, const std::string& password);
    // The account's user when the sign-in limits allow a try and the password is right; a wrong
    // password counts against the limits and answers 401.
    std::optional<User> signInUser(
        const std::string& key, const std::string& password, const RequestContext& context, std::int64_t now);
    std::string issueToken(Transaction& tx, const std::string& userId, std::int64_t now);
    std::string issueCode(
        Transaction& tx, const std::string& userId, const char* purpose, std::int64_t now, int validity);
    std::string codeHash(const std::string& userId, const char* purpose, const std::string& code) const;
    void mailCode(const std::string& to, const char* purpose, const std::string& code, std::int64_t now);
    // The verification data of an answer: time left on the current code and whether this request sent it.
    struct CodeState
    {
        std::int64_t expiresIn = 0;
        std::int64_t resendAfter = 0;
        bool sent = false;
    };
    [[nodiscard]] CodeState freshCode() const;
    Json challenge(const std::string& email, const char* message, const CodeState& code) const;
    Json sessionAnswer(const std::string& token, const std::string& email) const;
    std::string accountContext(const std::string& userId, const std::string& accountId) const;

    Database& m_db;
    const Clock& m_clock;
    Mailer& m_mailer;
    const DataKey& m_key;
    PasswordHasher& m_hasher;
    ServiceLimits m_limits;
};

} // namespace quillkey::cloud
