/*
 * Provides the shared pieces of signing in: body access, 429 answers, attempt-based rate limits,
 * password checks, and the issuing and checking of tokens and codes. Limits count stored attempt
 * rows per kind and subject inside a time window. Failures add rows, and a successful sign-in
 * clears the account's rows. Tokens and codes are returned in clear once and stored only as
 * hashes.
 */
#include "credentials.h"

#include "texts.h"

namespace quillkey::cloud {

// A missing or non-string member gives 400. The returned reference points into body, so it must
// not outlive body.
const std::string& requireText(const Json& body, const char* name)
{
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string()) {
        throw ApiError(400, texts::kBadRequest);
    }
    return found->get_ref<const std::string&>();
}

ApiError tooMany(const std::string& message, int seconds)
{
    // The wait is at least one second, so 0 becomes 1.
    seconds = std::max(1, seconds);
    Json detail = Json::object();
    detail["message"] = message;
    detail["retry_after_seconds"] = seconds;
    return ApiError(429, detail, seconds);
}

std::string minutesText(int seconds)
{
    // Rounds up to whole minutes, with a minimum of 1: 61 seconds gives 2 and 0 gives 1.
    return std::to_string(std::max(1, (seconds + 59) / 60));
}

Credentials::Credentials(const ServiceContext& context)
    : m_context(context)
{ }

std::optional<int> Credentials::limited(
    StoreTransaction& tx, const char* kind, const std::string& subject, int limit, int window, std::int64_t now) const
{
    // The limit-th newest attempt inside the window decides: once it leaves the window, the count
    // drops below the limit again.
    const auto at = tx.attemptAt(kind, subject, now - window, limit - 1);
    if (!at) {
        return std::nullopt;
    }
    return static_cast<int>(*at + window - now);
}

void Credentials::checkSignInLimits(const std::string& accountKey, const RequestContext& request, std::int64_t now)
{
    const auto& limits = m_context.limits;
    // Both limits are read in one transaction; the client limit is reported first.
    auto [client, account] = m_context.store.read([&](StoreTransaction& tx) {
        return std::pair {
            limited(tx, kAttemptClient, request.client, limits.failuresPerClient, limits.signInWindow, now),
            limited(tx, kAttemptSignIn, accountKey, limits.signInFailuresPerAccount, limits.signInWindow, now)};
    });
    if (client) {
        throw tooMany("尝试次数过多，请 " + minutesText(*client) + " 分钟后再试", *client);
    }
    if (account) {
        throw tooMany("登录失败次数过多，请 " + minutesText(*account) + " 分钟后再试", *account);
    }
}

void Credentials::checkClientLimit(const RequestContext& request, std::int64_t now)
{
    const auto& limits = m_context.limits;
    const auto wait = m_context.store.read([&](StoreTransaction& tx) {
        return limited(tx, kAttemptClient, request.client, limits.failuresPerClient, limits.signInWindow, now);
    });
    if (wait) {
        throw tooMany("尝试次数过多，请 " + minutesText(*wait) + " 分钟后再试", *wait);
    }
}

void Credentials::recordClientFailure(StoreTransaction& tx, const RequestContext& request, std::int64_t now)
{
    tx.addAttempt(kAttemptClient, request.client, now);
}

void Credentials::recordSignInFailure(const std::string& accountKey, const RequestContext& request, std::int64_t now)
{
    // One failure counts against both the account and the client address, in one write.
    m_context.store.write([&](StoreTransaction& tx) {
        tx.addAttempt(kAttemptSignIn, accountKey, now);
        recordClientFailure(tx, request, now);
    });
}

void Credentials::clearSignInFailures(StoreTransaction& tx, const std::string& accountKey)
{
    tx.clearAttempts(kAttemptSignIn, accountKey);
}

UserRecord Credentials::signIn(
    const std::string& accountKey, const std::string& password, const RequestContext& request, std::int64_t now)
{
    // Limits are checked before the password, so a blocked request costs no hash.
    checkSignInLimits(accountKey, request, now);
    auto user = m_context.store.read([&](StoreTransaction& tx) { return tx.findUser(accountKey); });
    if (!checkPassword(user, password)) {
        // The clock is read again because password verification takes time.
        recordSignInFailure(accountKey, request, m_context.clock.now());
        throw ApiError(401, texts::kSignInFailed);
    }
    return *user;
}

bool Credentials::checkPassword(const std::optional<UserRecord>& user, const std::string& password)
{
    if (!user) {
        // An unknown address still runs a dummy verification, so it takes about as long as a wrong
        // password.
        m_context.hasher.verifyDummy(password);
        return false;
    }
    return m_context.hasher.verify(user->passwordHash, password);
}

std::string Credentials::issueToken(StoreTransaction& tx, const std::string& userId, std::int64_t now)
{
    auto token = randomToken();
    tx.addToken(sha256Hex(token), userId, now);
    return token;
}

std::string Credentials::codeHash(const std::string& userId, const char* purpose, const std::string& code) const
{
    // The hash covers the user id and the purpose, so a code issued for one user or purpose never
    // matches another.
    return m_context.key.codeHash(userId + "\n" + purpose + "\n" + code);
}

std::string Credentials::issueCode(
    StoreTransaction& tx, const std::string& userId, const char* purpose, std::int64_t now, int validity)
{
    auto code = randomCode();
    // Stored with sentAt set to now, expiry at now + validity, and zero failed attempts.
    tx.putCode(userId, purpose, CodeRecord {codeHash(userId, purpose, code), now, now + validity, 0});
    return code;
}

bool Credentials::codeMatches(
    const CodeRecord& row, const std::string& userId, const char* purpose, const std::string& code) const
{
    return constantTimeEquals(row.hash, codeHash(userId, purpose, code));
}

std::int64_t Credentials::countWrongCode(
    StoreTransaction& tx, const CodeRecord& row, const std::string& userId, const char* purpose)
{
    // For example, with a maximum of 5, the fifth wrong try removes the code; earlier tries store
    // the new count.
    const auto failures = row.failedAttempts + 1;
    if (failures >= m_context.limits.maxCodeAttempts) {
        tx.removeCode(userId, purpose);
    } else {
        tx.setCodeFailures(userId, purpose, failures);
    }
    return failures;
}

Json Credentials::sessionAnswer(const std::string& token, const std::string& email)
{
    Json answer = Json::object();
    answer["access_token"] = token;
    answer["user"] = Json::object();
    answer["user"]["email"] = email;
    return answer;
}

} // namespace quillkey::cloud
