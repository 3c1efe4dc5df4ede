#pragma once

#include "service_context.h"

namespace quillkey::cloud {

// Passwords, sign-in limits, tokens and e-mail codes: the steps the auth and password services share.
class Credentials
{
public:
    explicit Credentials(const ServiceContext& context);

    // The wait in seconds when `limit` attempts of `kind` by `subject` fall within `window`.
    std::optional<int> limited(StoreTransaction& tx, const char* kind, const std::string& subject, int limit,
        int window, std::int64_t now) const;
    // 429 when the client address or the account has failed too often.
    void checkSignInLimits(const std::string& accountKey, const RequestContext& request, std::int64_t now);
    // 429 when the client address has failed too often.
    void checkClientLimit(const RequestContext& request, std::int64_t now);
    void recordSignInFailure(const std::string& accountKey, const RequestContext& request, std::int64_t now);
    void recordClientFailure(StoreTransaction& tx, const RequestContext& request, std::int64_t now);
    // A successful sign-in forgets the account's failures.
    void clearSignInFailures(StoreTransaction& tx, const std::string& accountKey);

    // The account's user when the limits allow a try and the password is right; a wrong password
    // counts against the limits and answers 401.
    UserRecord signIn(
        const std::string& accountKey, const std::string& password, const RequestContext& request, std::int64_t now);
    // Same work for an unknown user, so timing does not tell which addresses exist.
    bool checkPassword(const std::optional<UserRecord>& user, const std::string& password);

    std::string issueToken(StoreTransaction& tx, const std::string& userId, std::int64_t now);
    // A new code replaces the user's previous one of the same purpose.
    std::string issueCode(
        StoreTransaction& tx, const std::string& userId, const char* purpose, std::int64_t now, int validity);
    [[nodiscard]] bool codeMatches(
        const CodeRecord& row, const std::string& userId, const char* purpose, const std::string& code) const;
    // Counts a wrong code; the code dies at the limit. The failures so far.
    std::int64_t countWrongCode(
        StoreTransaction& tx, const CodeRecord& row, const std::string& userId, const char* purpose);

    [[nodiscard]] static Json sessionAnswer(const std::string& token, const std::string& email);

private:
    std::string codeHash(const std::string& userId, const char* purpose, const std::string& code) const;

    const ServiceContext& m_context;
};

// Kinds of recorded attempts.
inline constexpr const char* kAttemptSignIn = "sign_in"; // failed sign-ins per account
inline constexpr const char* kAttemptClient = "client"; // failed sign-ins and codes per client address
inline constexpr const char* kAttemptRegister = "register"; // registrations per client address

} // namespace quillkey::cloud
