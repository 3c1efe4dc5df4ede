/*
 * Implements the sign-up, sign-in, verification and password endpoints, the per-user sealed
 * account records, device reports and update checks on top of Database, with Clock for time,
 * Mailer for codes, DataKey for code hashes and sealing, and PasswordHasher. Handlers that hash a
 * password first check rate limits in a short read transaction, hash outside any transaction, read
 * the clock again and then make their changes in one write transaction; mail is queued only after
 * that transaction returns. Rate limits are rows in attempts counted over a window, mail
 * throttling is a row per address and purpose in mail_throttle, and every refusal is an ApiError
 * carrying a status and the message the app shows.
 */
#include "service.h"

#include "config.h"
#include "log.h"
#include "validation.h"

#include <cmath>
#include <limits>

namespace quillkey::cloud {

namespace {

// Texts the app shows to users as they are.
constexpr const char* kBadRequest = "请求参数无效，请检查输入内容";
constexpr const char* kBadEmail = "请输入有效的邮箱地址";
constexpr const char* kBadPasswordLength = "密码长度需为 8 到 128 位";
constexpr const char* kCodeSent = "验证码已发送至你的邮箱，请查收";
constexpr const char* kCodeResent = "验证码已重新发送，请查收邮件";
constexpr const char* kSignInFailed = "邮箱或密码错误";
constexpr const char* kNotVerified = "邮箱尚未验证，请先完成邮箱验证";
constexpr const char* kAlreadyVerified = "该邮箱已完成验证，请直接登录";
constexpr const char* kCodeMissing = "验证码已失效，请重新发送";
constexpr const char* kCodeExpired = "验证码已过期，请重新发送";
constexpr const char* kCodeExhausted = "验证码错误次数过多，已失效，请重新发送";
constexpr const char* kResetRequested = "如果该邮箱已注册并完成验证，您会收到重置邮件。";
constexpr const char* kResetCodeInvalid = "验证码无效或已过期，请重新获取";
constexpr const char* kPasswordReset = "密码已重置，请使用新密码登录";
constexpr const char* kPasswordChanged = "密码已更新";
constexpr const char* kOldPasswordWrong = "当前密码错误";
constexpr const char* kUnauthorized = "登录已失效，请重新登录";
constexpr const char* kAccountMissing = "账号不存在或已删除";
constexpr const char* kAccountInvalid = "账号数据无效";
constexpr const char* kAccountTooLarge = "账号数据过大";
constexpr const char* kDeviceInvalid = "设备信息无效";
constexpr const char* kVersionInvalid = "版本号格式无效";

// Stored in codes.purpose and mail_throttle.purpose and mixed into the code hash, so a
// verification code never matches a reset code of the same user.
constexpr const char* kPurposeVerify = "verify_email";
constexpr const char* kPurposeReset = "reset_password";
constexpr const char* kPurposeRegisterExisting = "register_existing";

constexpr const char* kAttemptSignIn = "sign_in"; // failed sign-ins per account
constexpr const char* kAttemptClient = "client"; // failed sign-ins and codes per client address
constexpr const char* kAttemptRegister = "register"; // registrations per client address

// Returns a reference into body, valid only while body lives; a missing or non-string member gives
// a 400 with the generic message. Callers trim addresses and codes but use passwords exactly as
// sent.
const std::string& requireText(const Json& body, const char* name)
{
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string()) {
        throw ApiError(400, kBadRequest);
    }
    return found->get_ref<const std::string&>();
}

// 429 with the wait both in the detail and in the Retry-After header.
ApiError tooMany(const std::string& message, int seconds)
{
    // Clamped so the header and detail never carry 0 or a negative wait.
    seconds = std::max(1, seconds);
    Json detail = Json::object();
    detail["message"] = message;
    detail["retry_after_seconds"] = seconds;
    return ApiError(429, detail, seconds);
}

std::string minutesText(int seconds)
{
    // Rounds up to whole minutes with a floor of 1: 61 seconds gives 2, 30 seconds gives 1, 0
    // gives 1.
    return std::to_string(std::max(1, (seconds + 59) / 60));
}

std::optional<CloudService::User> findUser(Transaction& tx, const std::string& key)
{
    // Looked up by the normalised key from emailKey; verified is derived from verified_at being
    // non-NULL.
    const auto rows
        = tx.query("SELECT id, email, email_key, password_hash, verified_at FROM users WHERE email_key = $1", {key});
    if (rows.empty()) {
        return std::nullopt;
    }
    const auto& row = rows.front();
    return CloudService::User {row.text(0), row.text(1), row.text(2), row.text(3), !row.isNull(4)};
}

struct CodeRow
{
    std::string hash;
    std::int64_t sentAt = 0;
    std::int64_t expiresAt = 0;
    std::int64_t failedAttempts = 0;
};

// In a write transaction the row is locked on PostgreSQL, so that two requests racing with the same
// code cannot both use it (SQLite runs one writer at a time anyway).
std::optional<CodeRow> findCode(Transaction& tx, const std::string& userId, const char* purpose)
{
    // Both statements are built once; the FOR UPDATE form is used only on PostgreSQL inside a
    // write transaction, since a read transaction cannot lock rows.
    static const std::string select
        = "SELECT code_hash, sent_at, expires_at, failed_attempts FROM codes WHERE user_id = $1 AND purpose = $2";
    static const std::string selectForUpdate = select + " FOR UPDATE";
    const auto rows = tx.query(
        tx.dialect() == Dialect::Postgres && tx.writes() ? selectForUpdate : select, {userId, std::string(purpose)});
    if (rows.empty()) {
        return std::nullopt;
    }
    const auto& row = rows.front();
    return CodeRow {row.text(0), row.integer(1), row.integer(2), row.integer(3)};
}

// Reads an integer member; integral floating values (6.0) count, anything else does not.
std::optional<std::int64_t> integerMember(const Json& value)
{
    // A string "6" or a boolean gives nothing; 6.5 gives nothing; 1e16 gives nothing because the
    // bound 9.0e15 stays under 2^53, where every integer a double holds converts exactly.
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

bool isValidUtf8(const std::string& text)
{
    // Relies on dump throwing on invalid UTF-8 under its default strict handling; the dumped text
    // itself is discarded.
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

} // namespace

// Database, Clock, Mailer, DataKey and PasswordHasher are held by reference and must outlive the
// service; the limits are copied.
CloudService::CloudService(Database& database, const Clock& clock, Mailer& mailer, const DataKey& key,
    PasswordHasher& hasher, ServiceLimits limits)
    : m_db(database)
    , m_clock(clock)
    , m_mailer(mailer)
    , m_key(key)
    , m_hasher(hasher)
    , m_limits(limits)
{ }

void CloudService::checkDataKey()
{
    // On first use the key's check value is stored; later the stored value is compared in constant
    // time and a different key ends with CryptoError, so records are never sealed under two keys
    // in one database.
    const auto check = m_key.checkValue();
    m_db.write([&](Transaction& tx) {
        const auto rows = tx.query("SELECT value FROM service_meta WHERE name = 'data_key_check'");
        if (rows.empty()) {
            tx.execute("INSERT INTO service_meta (name, value) VALUES ('data_key_check', $1)", {check});
        } else if (!constantTimeEquals(rows.front().text(0), check)) {
            throw CryptoError("the data key file does not belong to this database (its records were sealed "
                              "with another key)");
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Helpers

Json CloudService::challenge(const std::string& email, const char* message, const CodeState& code) const
{
    // The three timing members come from CodeState: expiresIn, resendAfter and whether a code was
    // sent now.
    Json answer = Json::object();
    answer["email"] = email;
    answer["message"] = message;
    answer["expires_in_seconds"] = code.expiresIn;
    answer["resend_after_seconds"] = code.resendAfter;
    answer["code_sent"] = code.sent;
    return answer;
}

CloudService::CodeState CloudService::freshCode() const
{
    // The state right after issuing a verification code: full validity, full resend wait, and sent
    // set.
    return CodeState {m_limits.codeValidity, m_limits.resendInterval, true};
}

Json CloudService::sessionAnswer(const std::string& token, const std::string& email) const
{
    Json answer = Json::object();
    answer["access_token"] = token;
    answer["user"] = Json::object();
    answer["user"]["email"] = email;
    return answer;
}

// Example with limit 5, window 900 and now 10000: the query skips the four newest attempts after
// 9100 and takes the fifth; if that one is at 9400 the wait is 9400 + 900 - 10000 = 300 seconds.
// With fewer than five attempts in the window there is no row and no limit.
std::optional<int> CloudService::limited(
    Transaction& tx, const char* kind, const std::string& subject, int limit, int window, std::int64_t now)
{
    // The limit-th newest attempt inside the window decides: once it leaves the window, the count
    // drops below the limit again.
    const auto rows = tx.query("SELECT at FROM attempts WHERE kind = $1 AND subject = $2 AND at > $3 "
                               "ORDER BY at DESC LIMIT 1 OFFSET $4",
        {std::string(kind), subject, now - window, static_cast<std::int64_t>(limit - 1)});
    if (rows.empty()) {
        return std::nullopt;
    }
    return static_cast<int>(rows.front().integer(0) + window - now);
}

void CloudService::checkSignInLimits(const std::string& accountKey, const RequestContext& context, std::int64_t now)
{
    // Both counters are read in one transaction; the per-client limit is checked first, so when
    // both are hit the caller sees its message.
    auto [client, account] = m_db.read([&](Transaction& tx) {
        return std::pair {
            limited(tx, kAttemptClient, context.client, m_limits.failuresPerClient, m_limits.signInWindow, now),
            limited(tx, kAttemptSignIn, accountKey, m_limits.signInFailuresPerAccount, m_limits.signInWindow, now)};
    });
    if (client) {
        throw tooMany("尝试次数过多，请 " + minutesText(*client) + " 分钟后再试", *client);
    }
    if (account) {
        throw tooMany("登录失败次数过多，请 " + minutesText(*account) + " 分钟后再试", *account);
    }
}

void CloudService::recordClientFailure(Transaction& tx, const RequestContext& context, std::int64_t now)
{
    // Uses the caller's transaction, so the failure commits or rolls back together with that
    // transaction's other changes.
    tx.execute("INSERT INTO attempts (kind, subject, at) VALUES ($1, $2, $3)",
        {std::string(kAttemptClient), context.client, now});
}

void CloudService::recordSignInFailure(const std::string& accountKey, const RequestContext& context, std::int64_t now)
{
    // Both rows go in one transaction, so the per-account and per-client counts rise together.
    m_db.write([&](Transaction& tx) {
        tx.execute("INSERT INTO attempts (kind, subject, at) VALUES ($1, $2, $3)",
            {std::string(kAttemptSignIn), accountKey, now});
        recordClientFailure(tx, context, now);
    });
}

std::optional<CloudService::User> CloudService::signInUser(
    const std::string& key, const std::string& password, const RequestContext& context, std::int64_t now)
{
    // Limits are checked before any hashing, so a caller that is already locked out costs no hash.
    // A value returned always holds a user, since an unknown address or wrong password throws.
    checkSignInLimits(key, context, now);
    auto user = m_db.read([&](Transaction& tx) { return findUser(tx, key); });
    if (!checkPassword(user, password)) {
        // The clock is read again because the hash took time; the failure is recorded at the
        // moment it was known.
        recordSignInFailure(key, context, m_clock.now());
        throw ApiError(401, kSignInFailed);
    }
    return user;
}

bool CloudService::checkPassword(const std::optional<User>& user, const std::string& password)
{
    if (!user) {
        // Same work for an unknown address, so timing does not tell which addresses exist.
        m_hasher.verifyDummy(password);
        return false;
    }
    return m_hasher.verify(user->passwordHash, password);
}

std::string CloudService::issueToken(Transaction& tx, const std::string& userId, std::int64_t now)
{
    // Only the SHA-256 hex of the token is stored; the raw token is returned once, for the answer.
    // created_at and last_used_at both start at now.
    auto token = randomToken();
    tx.execute("INSERT INTO tokens (token_hash, user_id, created_at, last_used_at) VALUES ($1, $2, $3, $3)",
        {sha256Hex(token), userId, now});
    return token;
}

std::string CloudService::codeHash(const std::string& userId, const char* purpose, const std::string& code) const
{
    // The DataKey hash covers user id, purpose and code separated by newlines, so the same six
    // digits give different hashes for each user and purpose.
    return m_key.codeHash(userId + "\n" + purpose + "\n" + code);
}

std::string CloudService::issueCode(
    Transaction& tx, const std::string& userId, const char* purpose, std::int64_t now, int validity)
{
    // The upsert also resets failed_attempts to 0 and moves sent_at and expires_at; the plain code
    // is returned only so it can be mailed.
    auto code = randomCode();
    // A new code replaces the previous one of the same purpose.
    tx.execute("INSERT INTO codes (user_id, purpose, code_hash, sent_at, expires_at, failed_attempts) "
               "VALUES ($1, $2, $3, $4, $5, 0) "
               "ON CONFLICT (user_id, purpose) DO UPDATE SET code_hash = excluded.code_hash, "
               "sent_at = excluded.sent_at, expires_at = excluded.expires_at, failed_attempts = 0",
        {userId, std::string(purpose), codeHash(userId, purpose, code), now, now + validity});
    return code;
}

void CloudService::mailCode(const std::string& to, const char* purpose, const std::string& code, std::int64_t now)
{
    Mail mail;
    mail.to = to;
    mail.code = code;
    mail.purpose = purpose;
    mail.sentAt = now;
    // Any purpose other than verification gets the reset text and the reset validity; the reminder
    // for an existing address is built in registerUser, not here.
    if (std::string_view(purpose) == kPurposeVerify) {
        mail.subject = "岚钥邮箱验证码";
        mail.body = "你好！\n\n你的岚钥邮箱验证码是：" + code
            + "\n\n验证码 10 分钟内有效，只能使用一次。请勿把验证码告诉任何人。\n"
              "如果这不是你本人的操作，请忽略这封邮件。\n\n岚钥";
        mail.validForSeconds = m_limits.codeValidity;
    } else {
        mail.subject = "岚钥密码重置验证码";
        mail.body = "你好！\n\n你正在重置岚钥账号的密码，验证码是：" + code
            + "\n\n验证码自发送起 15 分钟内有效，只能使用一次。请勿把验证码告诉任何人。\n"
              "如果这不是你本人的操作，请忽略这封邮件，你的密码不会改变。\n\n岚钥";
        mail.validForSeconds = m_limits.resetCodeValidity;
    }
    m_mailer.send(std::move(mail));
}

std::string CloudService::accountContext(const std::string& userId, const std::string& accountId) const
{
    // The same context string must be given to open as to seal; it is built from the user id and
    // the record id.
    return "account\n" + userId + "\n" + accountId;
}

CloudService::Session CloudService::authenticate(Transaction& tx, const RequestContext& context, std::int64_t now)
{
    // A request without an Authorization header is refused before any database work.
    if (!context.authorization) {
        throw ApiError(401, kUnauthorized);
    }
    const auto& header = *context.authorization;
    static constexpr std::string_view scheme = "bearer ";
    // The first seven characters, passed through emailKey, must equal "bearer "; a header that is
    // only the scheme fails the size check.
    if (header.size() <= scheme.size() || emailKey(header.substr(0, scheme.size())) != scheme) {
        throw ApiError(401, kUnauthorized);
    }
    const auto token = trimmed(std::string_view(header).substr(scheme.size()));
    // Tokens are 43 characters of base64url; anything else cannot be one.
    if (token.size() != 43) {
        throw ApiError(401, kUnauthorized);
    }
    // Looked up by hash, matching how issueToken stored it.
    const auto hash = sha256Hex(token);
    const auto rows = tx.query("SELECT u.id, u.email, u.email_key, u.password_hash, u.verified_at, t.last_used_at "
                               "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = $1",
        {hash});
    if (rows.empty()) {
        throw ApiError(401, kUnauthorized);
    }
    const auto& row = rows.front();
    Session session {User {row.text(0), row.text(1), row.text(2), row.text(3), !row.isNull(4)}, hash, row.integer(5)};
    // Example with a lifetime of 600: last used at 1000 and now 1600 gives 600, which is not below
    // 600, so the token is refused. Such rows stay until prune removes them.
    if (now - session.lastUsedAt >= m_limits.tokenIdleLifetime) {
        throw ApiError(401, kUnauthorized);
    }
    return session;
}

void CloudService::touchToken(const Session& session, std::int64_t now)
{
    // Written at most every few minutes so that reads stay reads.
    if (now - session.lastUsedAt < m_limits.tokenTouchInterval) {
        return;
    }
    m_db.write([&](Transaction& tx) {
        tx.execute("UPDATE tokens SET last_used_at = $1 WHERE token_hash = $2 AND last_used_at < $1",
            {now, session.tokenHash});
    });
}

// ---------------------------------------------------------------------------------------------
// Accounts of people

Reply CloudService::registerUser(const Json& body, const RequestContext& context)
{
    // The address is trimmed; the password is used exactly as sent.
    const auto email = trimmed(requireText(body, "email"));
    const auto& password = requireText(body, "password");
    if (!isValidEmail(email)) {
        throw ApiError(400, kBadEmail);
    }
    if (!isValidPasswordLength(password)) {
        throw ApiError(400, kBadPasswordLength);
    }
    const auto key = emailKey(email);
    // This first reading serves the rate check; it is read again after hashing so the rows written
    // carry a time after the slow hash.
    auto now = m_clock.now();
    const auto wait = m_db.read([&](Transaction& tx) {
        return limited(
            tx, kAttemptRegister, context.client, m_limits.registrationsPerClient, m_limits.registrationWindow, now);
    });
    if (wait) {
        throw tooMany("注册请求过于频繁，请 " + minutesText(*wait) + " 分钟后再试", *wait);
    }
    // Hashed for every request, known address or not, so that both take the same time.
    const auto passwordHash = m_hasher.hash(password);
    // The hash above can take tens of milliseconds, so the write below uses a fresh reading.
    now = m_clock.now();

    struct Outcome
    {
        std::optional<std::string> code;
        std::string to;
        bool existingVerified = false;
        CodeState state;
    };
    const auto outcome = m_db.write([&](Transaction& tx) {
        // The attempt is recorded whatever follows, so the per-client registration limit counts
        // new, repeated and already verified addresses alike.
        tx.execute("INSERT INTO attempts (kind, subject, at) VALUES ($1, $2, $3)",
            {std::string(kAttemptRegister), context.client, now});
        Outcome result;
        // A verified address answers like a new one, whether or not its owner was told, so the
        // answer never shows who has an account.
        result.state = freshCode();
        auto user = findUser(tx, key);
        if (!user) {
            const auto id = randomUuid();
            // A concurrent registration of the same address may win; then this one continues as a repeat.
            if (tx.execute("INSERT INTO users (id, email, email_key, password_hash, verified_at, created_at, "
                           "password_changed_at) VALUES ($1, $2, $3, $4, NULL, $5, $5) "
                           "ON CONFLICT (email_key) DO NOTHING",
                    {id, email, key, passwordHash, now})
                > 0) {
                result.code = issueCode(tx, id, kPurposeVerify, now, m_limits.codeValidity);
                result.to = email;
                return result;
            }
            user = findUser(tx, key);
        }
        // Mail goes to the address as stored, not as typed this time.
        result.to = user->email;
        if (user->verified) {
            // Tell the owner, at most once per interval; the caller learns nothing.
            const auto changed
                = tx.execute("INSERT INTO mail_throttle (email_key, purpose, sent_at) VALUES ($1, $2, $3) "
                             "ON CONFLICT (email_key, purpose) DO UPDATE SET sent_at = excluded.sent_at "
                             "WHERE mail_throttle.sent_at <= $4",
                    {key, std::string(kPurposeRegisterExisting), now, now - m_limits.resendInterval});
            result.existingVerified = changed > 0;
            return result;
        }
        // Not verified yet: whoever registers again sets the password; only the mailbox owner can
        // finish the verification. A code younger than the resend interval stays valid.
        tx.execute("UPDATE users SET password_hash = $1, password_changed_at = $2 WHERE id = $3",
            {passwordHash, now, user->id});
        tx.execute("DELETE FROM tokens WHERE user_id = $1", {user->id});
        const auto code = findCode(tx, user->id, kPurposeVerify);
        // Example with a resend interval of 60 and validity of 600, code sent at 1000: at 1030 the
        // old code stays and the answer says 570 seconds left, resend after 30, nothing sent; at
        // 1060 or later a new code is issued.
        if (!code || code->sentAt + m_limits.resendInterval <= now || code->expiresAt <= now) {
            result.code = issueCode(tx, user->id, kPurposeVerify, now, m_limits.codeValidity);
        } else {
            // The code mailed earlier still holds: say how long, and that nothing new was sent.
            result.state = CodeState {code->expiresAt - now, code->sentAt + m_limits.resendInterval - now, false};
        }
        return result;
    });
    // Mail is queued only after the transaction has committed; if it threw, nothing is sent.
    if (outcome.code) {
        mailCode(outcome.to, kPurposeVerify, *outcome.code, now);
    } else if (outcome.existingVerified) {
        Mail mail;
        mail.to = outcome.to;
        mail.purpose = kPurposeRegisterExisting;
        mail.sentAt = now;
        // The reminder is worth delivering for an hour in the mail queue.
        mail.validForSeconds = 3600;
        mail.subject = "岚钥注册提醒";
        mail.body = "你好！\n\n刚才有人尝试用这个邮箱注册岚钥账号，但这个邮箱已经注册过了。\n"
                    "如果是你本人，请直接登录；忘记密码时可在登录页选择“忘记密码？”重置。\n"
                    "如果不是你本人的操作，请忽略这封邮件，你的账号不受影响。\n\n岚钥";
        m_mailer.send(std::move(mail));
    }
    return Reply {200, challenge(email, kCodeSent, outcome.state), 0, {}};
}

Reply CloudService::login(const Json& body, const RequestContext& context)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto& password = requireText(body, "password");
    // The address format is not checked here; an invalid one simply finds no user and fails like a
    // wrong password.
    const auto key = emailKey(email);
    auto now = m_clock.now();
    const auto user = signInUser(key, password, context, now);
    now = m_clock.now();
    // An unverified account gets 403 with the current code's timing, clamped at 0, or all zeros
    // when no code row exists; no new code is sent from here.
    if (!user->verified) {
        const auto code = m_db.read([&](Transaction& tx) { return findCode(tx, user->id, kPurposeVerify); });
        Json detail = Json::object();
        detail["message"] = kNotVerified;
        detail["verification_required"] = true;
        detail["email"] = user->email;
        detail["expires_in_seconds"] = code ? std::max<std::int64_t>(0, code->expiresAt - now) : 0;
        detail["resend_after_seconds"]
            = code ? std::max<std::int64_t>(0, code->sentAt + m_limits.resendInterval - now) : 0;
        detail["code_sent"] = false;
        throw ApiError(403, detail);
    }
    const auto token = m_db.write([&](Transaction& tx) {
        // A successful sign-in clears the per-account failures but leaves the per-client ones in
        // place.
        tx.execute("DELETE FROM attempts WHERE kind = $1 AND subject = $2", {std::string(kAttemptSignIn), key});
        return issueToken(tx, user->id, now);
    });
    return Reply {200, sessionAnswer(token, user->email), 0, {}};
}

Reply CloudService::verifyEmail(const Json& body, const RequestContext& context)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto code = trimmed(requireText(body, "verification_code"));
    const auto& password = requireText(body, "password");
    const auto key = emailKey(email);
    auto now = m_clock.now();
    // The password must be right before any code is compared, and signInUser applies the sign-in
    // limits first.
    const auto user = signInUser(key, password, context, now);
    now = m_clock.now();

    enum class Result { Verified, AlreadyVerified, Missing, Expired, Wrong, Exhausted, Changed };
    struct Outcome
    {
        Result result = Result::Missing;
        std::string token;
        std::int64_t left = 0;
    };
    const auto outcome = m_db.write([&](Transaction& tx) {
        Outcome out;
        const auto current = findUser(tx, key);
        // The user is read again inside the write; if the row was removed, replaced or its
        // password hash changed since the sign-in check, for example by a repeated registration,
        // the answer is the same as for a wrong password.
        if (!current || current->id != user->id || current->passwordHash != user->passwordHash) {
            out.result = Result::Changed;
            return out;
        }
        if (current->verified) {
            // A retry after the answer to a successful verification was lost: the password is right,
            // so this is a sign-in.
            tx.execute("DELETE FROM attempts WHERE kind = $1 AND subject = $2", {std::string(kAttemptSignIn), key});
            out.result = Result::AlreadyVerified;
            out.token = issueToken(tx, current->id, now);
            return out;
        }
        const auto row = findCode(tx, current->id, kPurposeVerify);
        if (!row) {
            // A missing, expired or wrong code each count as a client failure, which feeds the
            // per-client limit checked on the next attempt.
            recordClientFailure(tx, context, now);
            out.result = Result::Missing;
            return out;
        }
        // An expired code is deleted at once, so the next try answers Missing rather than Expired.
        if (row->expiresAt <= now) {
            tx.execute(
                "DELETE FROM codes WHERE user_id = $1 AND purpose = $2", {current->id, std::string(kPurposeVerify)});
            recordClientFailure(tx, context, now);
            out.result = Result::Expired;
            return out;
        }
        // A malformed code also uses up a try. Example with maxCodeAttempts 5 and three earlier
        // failures: this one makes 4 and leaves 1; the next wrong code reaches 5, deletes the code
        // and answers Exhausted.
        if (!isSixDigitCode(code) || !constantTimeEquals(row->hash, codeHash(current->id, kPurposeVerify, code))) {
            recordClientFailure(tx, context, now);
            const auto failures = row->failedAttempts + 1;
            if (failures >= m_limits.maxCodeAttempts) {
                tx.execute("DELETE FROM codes WHERE user_id = $1 AND purpose = $2",
                    {current->id, std::string(kPurposeVerify)});
                out.result = Result::Exhausted;
            } else {
                tx.execute("UPDATE codes SET failed_attempts = $1 WHERE user_id = $2 AND purpose = $3",
                    {failures, current->id, std::string(kPurposeVerify)});
                out.result = Result::Wrong;
                out.left = m_limits.maxCodeAttempts - failures;
            }
            return out;
        }
        // Deleting the code, marking the address verified, clearing per-account failures and
        // issuing a token all commit together.
        tx.execute("DELETE FROM codes WHERE user_id = $1 AND purpose = $2", {current->id, std::string(kPurposeVerify)});
        tx.execute("UPDATE users SET verified_at = $1 WHERE id = $2", {now, current->id});
        tx.execute("DELETE FROM attempts WHERE kind = $1 AND subject = $2", {std::string(kAttemptSignIn), key});
        out.result = Result::Verified;
        out.token = issueToken(tx, current->id, now);
        return out;
    });
    switch (outcome.result) {
    case Result::Verified:
        logEvent(LogLevel::Info, "email_verified", {{"user", user->id}});
        // A fresh verification is logged, then answered the same way as an already verified retry.
        [[fallthrough]];
    case Result::AlreadyVerified:
        return Reply {200, sessionAnswer(outcome.token, user->email), 0, {}};
    case Result::Changed:
        throw ApiError(401, kSignInFailed);
    case Result::Missing:
        throw ApiError(400, kCodeMissing);
    case Result::Expired:
        throw ApiError(400, kCodeExpired);
    case Result::Exhausted:
        throw ApiError(400, kCodeExhausted);
    case Result::Wrong:
        throw ApiError(400, "验证码错误，还可尝试 " + std::to_string(outcome.left) + " 次");
    }
    // Reached only if the result held a value outside the enumeration.
    throw ApiError(400, kBadRequest);
}

Reply CloudService::resendVerification(const Json& body, const RequestContext& context)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto& password = requireText(body, "password");
    const auto key = emailKey(email);
    auto now = m_clock.now();
    const auto user = signInUser(key, password, context, now);
    // Checked after the password, so only the owner learns that the address is verified.
    if (user->verified) {
        throw ApiError(409, kAlreadyVerified);
    }
    now = m_clock.now();
    struct Outcome
    {
        std::optional<std::string> code;
        std::int64_t wait = 0;
    };
    const auto outcome = m_db.write([&](Transaction& tx) {
        Outcome out;
        const auto row = findCode(tx, user->id, kPurposeVerify);
        // Example with an interval of 60: sent at 1000 and now 1045 gives a wait of 15 seconds and
        // a 429.
        if (row && row->sentAt + m_limits.resendInterval > now) {
            out.wait = row->sentAt + m_limits.resendInterval - now;
            return out;
        }
        out.code = issueCode(tx, user->id, kPurposeVerify, now, m_limits.codeValidity);
        return out;
    });
    if (!outcome.code) {
        const int wait = static_cast<int>(outcome.wait);
        // This message names the wait in seconds rather than minutes.
        throw tooMany("发送过于频繁，请 " + std::to_string(wait) + " 秒后再试", wait);
    }
    mailCode(user->email, kPurposeVerify, *outcome.code, now);
    return Reply {200, challenge(user->email, kCodeResent, freshCode()), 0, {}};
}

Reply CloudService::forgotPassword(const Json& body, const RequestContext&)
{
    const auto email = trimmed(requireText(body, "email"));
    if (!isValidEmail(email)) {
        throw ApiError(400, kBadEmail);
    }
    const auto key = emailKey(email);
    const auto now = m_clock.now();
    struct Outcome
    {
        bool throttled = false;
        std::int64_t wait = 0;
        std::optional<std::string> code;
        std::string to;
    };
    const auto outcome = m_db.write([&](Transaction& tx) {
        Outcome out;
        // The interval holds per address whether or not it is registered, so answers never differ.
        const auto changed = tx.execute("INSERT INTO mail_throttle (email_key, purpose, sent_at) VALUES ($1, $2, $3) "
                                        "ON CONFLICT (email_key, purpose) DO UPDATE SET sent_at = excluded.sent_at "
                                        "WHERE mail_throttle.sent_at <= $4",
            {key, std::string(kPurposeReset), now, now - m_limits.resendInterval});
        if (changed == 0) {
            const auto rows = tx.query("SELECT sent_at FROM mail_throttle WHERE email_key = $1 AND purpose = $2",
                {key, std::string(kPurposeReset)});
            out.throttled = true;
            // If the throttle row cannot be read back, the full interval is reported.
            out.wait = rows.empty() ? m_limits.resendInterval : rows.front().integer(0) + m_limits.resendInterval - now;
            return out;
        }
        const auto user = findUser(tx, key);
        // Only a verified account gets a reset code; unknown and unverified addresses get the same
        // answer with no mail.
        if (user && user->verified) {
            out.code = issueCode(tx, user->id, kPurposeReset, now, m_limits.resetCodeValidity);
            out.to = user->email;
        }
        return out;
    });
    if (outcome.throttled) {
        const int wait = static_cast<int>(outcome.wait);
        // The message shows at least 1 second; tooMany clamps the header value the same way.
        throw tooMany("发送过于频繁，请 " + std::to_string(std::max(1, wait)) + " 秒后再试", wait);
    }
    if (outcome.code) {
        mailCode(outcome.to, kPurposeReset, *outcome.code, now);
    }
    Json answer = Json::object();
    answer["message"] = kResetRequested;
    return Reply {200, answer, 0, {}};
}

Reply CloudService::resetPassword(const Json& body, const RequestContext& context)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto code = trimmed(requireText(body, "reset_code"));
    const auto& newPassword = requireText(body, "new_password");
    if (!isValidPasswordLength(newPassword)) {
        throw ApiError(400, kBadPasswordLength);
    }
    const auto key = emailKey(email);
    auto now = m_clock.now();
    // The per-client limit is checked before the code or the new password is looked at.
    const auto wait = m_db.read([&](Transaction& tx) {
        return limited(tx, kAttemptClient, context.client, m_limits.failuresPerClient, m_limits.signInWindow, now);
    });
    if (wait) {
        throw tooMany("尝试次数过多，请 " + minutesText(*wait) + " 分钟后再试", *wait);
    }
    // A malformed code is refused and counted before the costly hash of the new password.
    if (!isSixDigitCode(code)) {
        m_db.write([&](Transaction& tx) { recordClientFailure(tx, context, now); });
        throw ApiError(400, kResetCodeInvalid);
    }
    const auto passwordHash = m_hasher.hash(newPassword);
    now = m_clock.now();
    const auto done = m_db.write([&](Transaction& tx) {
        const auto user = findUser(tx, key);
        // An unknown or unverified address has no reset code to read, so it takes the same failure
        // path as a wrong code.
        const auto row = user && user->verified ? findCode(tx, user->id, kPurposeReset) : std::nullopt;
        // user->id is evaluated only when a code row exists, and a row exists only when the user
        // does.
        if (!row || row->expiresAt <= now || !constantTimeEquals(row->hash, codeHash(user->id, kPurposeReset, code))) {
            recordClientFailure(tx, context, now);
            // Tries are counted only against a live code; an expired one is left for prune.
            if (row && row->expiresAt > now) {
                const auto failures = row->failedAttempts + 1;
                if (failures >= m_limits.maxCodeAttempts) {
                    tx.execute("DELETE FROM codes WHERE user_id = $1 AND purpose = $2",
                        {user->id, std::string(kPurposeReset)});
                } else {
                    tx.execute("UPDATE codes SET failed_attempts = $1 WHERE user_id = $2 AND purpose = $3",
                        {failures, user->id, std::string(kPurposeReset)});
                }
            }
            return false;
        }
        // The new password, the removal of the reset code and of all tokens, and the cleared
        // per-account failures commit together.
        tx.execute("UPDATE users SET password_hash = $1, password_changed_at = $2 WHERE id = $3",
            {passwordHash, now, user->id});
        tx.execute("DELETE FROM codes WHERE user_id = $1 AND purpose = $2", {user->id, std::string(kPurposeReset)});
        // Whoever held the old password is signed out everywhere.
        tx.execute("DELETE FROM tokens WHERE user_id = $1", {user->id});
        tx.execute("DELETE FROM attempts WHERE kind = $1 AND subject = $2", {std::string(kAttemptSignIn), key});
        logEvent(LogLevel::Info, "password_reset", {{"user", user->id}});
        return true;
    });
    if (!done) {
        throw ApiError(400, kResetCodeInvalid);
    }
    Json answer = Json::object();
    answer["message"] = kPasswordReset;
    return Reply {200, answer, 0, {}};
}

Reply CloudService::changePassword(const Json& body, const RequestContext& context)
{
    auto now = m_clock.now();
    // The token is checked before the body, so a missing or stale one gives 401 whatever was sent.
    const auto session = m_db.read([&](Transaction& tx) { return authenticate(tx, context, now); });
    const auto& oldPassword = requireText(body, "old_password");
    const auto& newPassword = requireText(body, "new_password");
    if (!isValidPasswordLength(newPassword)) {
        throw ApiError(400, kBadPasswordLength);
    }
    // Uses the same per-account and per-client counters as sign-in, keyed by the account's stored
    // email_key.
    checkSignInLimits(session.user.emailKey, context, now);
    if (!m_hasher.verify(session.user.passwordHash, oldPassword)) {
        recordSignInFailure(session.user.emailKey, context, m_clock.now());
        throw ApiError(400, kOldPasswordWrong);
    }
    const auto passwordHash = m_hasher.hash(newPassword);
    now = m_clock.now();
    const auto changed = m_db.write([&](Transaction& tx) {
        // The update matches the hash read at authentication; if another change or a reset came in
        // between, no row changes and the answer is 409.
        const auto changedRows = tx.execute(
            "UPDATE users SET password_hash = $1, password_changed_at = $2 WHERE id = $3 AND password_hash = $4",
            {passwordHash, now, session.user.id, session.user.passwordHash});
        if (changedRows == 0) {
            return false;
        }
        // Every other session ends; the one that changed the password stays signed in.
        tx.execute("DELETE FROM tokens WHERE user_id = $1 AND token_hash <> $2", {session.user.id, session.tokenHash});
        return true;
    });
    if (!changed) {
        throw ApiError(409, "密码已在别处修改，请重新登录后再试");
    }
    logEvent(LogLevel::Info, "password_changed", {{"user", session.user.id}});
    Json answer = Json::object();
    answer["message"] = kPasswordChanged;
    return Reply {200, answer, 0, {}};
}

Reply CloudService::me(const RequestContext& context)
{
    const auto now = m_clock.now();
    const auto session = m_db.read([&](Transaction& tx) { return authenticate(tx, context, now); });
    // The token is touched in its own write after the read transaction has ended.
    touchToken(session, now);
    Json answer = Json::object();
    answer["email"] = session.user.email;
    return Reply {200, answer, 0, {}};
}

// ---------------------------------------------------------------------------------------------
// Account records

Reply CloudService::listAccounts(const RequestContext& context)
{
    const auto now = m_clock.now();
    // Declared outside so the lambda can fill it; the session and the rows come from the same read
    // transaction.
    Session session;
    const auto rows = m_db.read([&](Transaction& tx) {
        session = authenticate(tx, context, now);
        return tx.query("SELECT id, sealed FROM accounts WHERE user_id = $1 ORDER BY position, id", {session.user.id});
    });
    touchToken(session, now);
    // Each record was sealed as its JSON members after "id", written by upsertAccount; the list is
    // put together as text rather than parsed and written again.
    std::string list = "[";
    for (const auto& row : rows) {
        const auto& id = row.text(0);
        if (list.size() > 1) {
            list += ',';
        }
        // The id is quoted through Json; the opened text is inserted as it is. Example: id a and
        // opened text "name":"x" give {"id":"a","name":"x"}.
        list += "{\"id\":";
        list += Json(id).dump();
        list += ',';
        list += m_key.open(row.text(1), accountContext(session.user.id, id));
        list += '}';
    }
    list += ']';
    Reply reply;
    reply.text = std::move(list);
    return reply;
}

Reply CloudService::upsertAccount(const Json& body, const RequestContext& context)
{
    const auto now = m_clock.now();
    const auto session = m_db.read([&](Transaction& tx) { return authenticate(tx, context, now); });
    // The token is touched before the body is checked, so even a rejected record keeps the session
    // alive.
    touchToken(session, now);
    if (!body.is_object()) {
        throw ApiError(400, kAccountInvalid);
    }
    // Limits are in bytes of the UTF-8 text, not characters.
    auto text = [&](const char* name, bool nonEmpty, std::size_t maxBytes) {
        const auto found = body.find(name);
        if (found == body.end() || !found->is_string()) {
            throw ApiError(400, std::string(kAccountInvalid) + "：" + name + " 必须是文本");
        }
        const auto& value = found->get_ref<const std::string&>();
        if (nonEmpty && value.empty()) {
            throw ApiError(400, std::string(kAccountInvalid) + "：" + name + " 不能为空");
        }
        if (value.size() > maxBytes) {
            throw ApiError(400, std::string(kAccountTooLarge) + "：" + name);
        }
        return value;
    };
    // Accepts values from the 32-bit signed range only; 6.0 is accepted as 6.
    auto integer = [&](const char* name) {
        const auto found = body.find(name);
        const auto value = found == body.end() ? std::nullopt : integerMember(*found);
        if (!value || *value < std::numeric_limits<std::int32_t>::min()
            || *value > std::numeric_limits<std::int32_t>::max()) {
            throw ApiError(400, std::string(kAccountInvalid) + "：" + name + " 必须是整数");
        }
        return *value;
    };
    // The record is rebuilt from these seven members only; anything else in the body is dropped
    // and never stored.
    Json record = Json::object();
    record["id"] = text("id", true, 256);
    record["name"] = text("name", false, 1024);
    record["issuer"] = text("issuer", false, 1024);
    record["secret"] = text("secret", true, 1024);
    record["algorithm"] = text("algorithm", false, 64);
    record["digits"] = integer("digits");
    record["period"] = integer("period");
    // The size counts the whole record with its id and is what the per-user total below adds up.
    const auto size = record.dump().size();
    if (size > m_limits.maxRecordBytes) {
        throw ApiError(400, kAccountTooLarge);
    }
    const auto& id = record["id"].get_ref<const std::string&>();
    // Sealed: the record's JSON text after its "id" member, without the braces.
    Json fields = record;
    fields.erase("id");
    const auto fieldsText = fields.dump();
    // substr(1, size - 2) strips the outer braces: {"algorithm":"SHA1"} becomes
    // "algorithm":"SHA1".
    const auto sealed = m_key.seal(
        std::string_view(fieldsText).substr(1, fieldsText.size() - 2), accountContext(session.user.id, id));

    const auto refusal = m_db.write([&](Transaction& tx) -> std::optional<std::string> {
        const auto existing
            = tx.query("SELECT size FROM accounts WHERE user_id = $1 AND id = $2", {session.user.id, id});
        const auto totals = tx.query("SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(MAX(position), 0) "
                                     "FROM accounts WHERE user_id = $1",
            {session.user.id});
        const auto count = totals.front().integer(0);
        const auto stored = totals.front().integer(1);
        const auto lastPosition = totals.front().integer(2);
        // A new record is refused once the count reaches maxAccounts; replacing an existing id is
        // allowed even at the limit.
        if (existing.empty() && count >= m_limits.maxAccounts) {
            return "云端最多保存 " + std::to_string(m_limits.maxAccounts) + " 个账号，已达上限";
        }
        const auto previous = existing.empty() ? 0 : existing.front().integer(0);
        // The old size of a replaced record is taken off first. Example: maxStoredBytes 1000,
        // stored 900, previous 100, new 150 gives 950, which fits.
        if (stored - previous + static_cast<std::int64_t>(size) > static_cast<std::int64_t>(m_limits.maxStoredBytes)) {
            return std::string("云端账号数据已达容量上限");
        }
        // A new record goes after the last position; an update keeps its position and only
        // replaces the sealed text, size and time.
        tx.execute("INSERT INTO accounts (user_id, id, position, sealed, size, updated_at) "
                   "VALUES ($1, $2, $3, $4, $5, $6) "
                   "ON CONFLICT (user_id, id) DO UPDATE SET sealed = excluded.sealed, size = excluded.size, "
                   "updated_at = excluded.updated_at",
            {session.user.id, id, lastPosition + 1, sealed, static_cast<std::int64_t>(size), now});
        return std::nullopt;
    });
    if (refusal) {
        // The same record can never fit: a conflict, so the app stops retrying on its own.
        throw ApiError(409, *refusal);
    }
    // The answer is the normalised record, not the body as sent.
    return Reply {200, record, 0, {}};
}

Reply CloudService::deleteAccount(const std::string& id, const RequestContext& context)
{
    const auto now = m_clock.now();
    const auto session = m_db.read([&](Transaction& tx) { return authenticate(tx, context, now); });
    touchToken(session, now);
    const auto removed = m_db.write([&](Transaction& tx) {
        // The user id is part of the condition, so another user's id deletes nothing and answers
        // 404 like an unknown one.
        return tx.execute("DELETE FROM accounts WHERE user_id = $1 AND id = $2", {session.user.id, id});
    });
    if (removed == 0) {
        throw ApiError(404, kAccountMissing);
    }
    return Reply {204, std::nullopt, 0, {}};
}

// ---------------------------------------------------------------------------------------------
// Devices and updates

Reply CloudService::putDevice(const Json& body, const RequestContext& context)
{
    const auto now = m_clock.now();
    std::optional<Session> session;
    if (context.authorization) {
        // The report is accepted with or without a token: one that is no longer valid (signed out
        // elsewhere, expired) counts as none, and the report is stored without a user.
        try {
            session = m_db.read([&](Transaction& tx) { return authenticate(tx, context, now); });
            touchToken(*session, now);
        } catch (const ApiError& error) {
            // Only an invalid token is ignored; any other error, such as a database failure, still
            // ends the request.
            if (error.status() != 401) {
                throw;
            }
        }
    }
    if (!body.is_object()) {
        throw ApiError(400, kDeviceInvalid);
    }
    const auto found = body.find("installation_id");
    // installation_id must be a string of 1 to 128 bytes.
    if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().empty()
        || found->get_ref<const std::string&>().size() > 128) {
        throw ApiError(400, kDeviceInvalid);
    }
    // The whole body is stored as the report; its size is measured on the dumped JSON.
    const auto report = body.dump();
    if (report.size() > m_limits.maxDeviceReportBytes) {
        throw ApiError(400, kDeviceInvalid);
    }
    const DbValue userId = session ? DbValue(session->user.id) : DbValue(nullptr);
    m_db.write([&](Transaction& tx) {
        tx.execute("INSERT INTO devices (installation_id, user_id, report, first_seen, last_seen) "
                   "VALUES ($1, $2, $3, $4, $4) "
                   "ON CONFLICT (installation_id) DO UPDATE SET report = excluded.report, "
                   "last_seen = excluded.last_seen, user_id = COALESCE(excluded.user_id, devices.user_id)",
            {found->get<std::string>(), userId, report, now});
    });
    return Reply {204, std::nullopt, 0, {}};
}

Reply CloudService::updateCheck(const Json& body)
{
    if (!body.is_object()) {
        throw ApiError(400, kBadRequest);
    }
    const auto& current = requireText(body, "current_version");
    const auto& platform = requireText(body, "platform");
    // Only the current version must parse; the platform can be any string and simply finds no
    // policy if unknown.
    if (!parseVersion(current)) {
        throw ApiError(400, kVersionInvalid);
    }
    const auto rows = m_db.read([&](Transaction& tx) {
        return tx.query("SELECT latest_version, min_supported_version, download_url, release_notes "
                        "FROM update_policy WHERE platform = $1",
            {platform});
    });
    Json answer = Json::object();
    if (rows.empty()) {
        // Nothing published: whatever runs is current.
        answer["latest_version"] = current;
        answer["has_update"] = false;
        answer["force_update"] = false;
        answer["min_supported_version"] = nullptr;
        answer["download_url"] = nullptr;
        answer["release_notes"] = nullptr;
        return Reply {200, answer, 0, {}};
    }
    const auto& row = rows.front();
    auto optionalText = [&](std::size_t column) {
        // A NULL or empty column becomes JSON null.
        return row.isNull(column) || row.text(column).empty() ? Json(nullptr) : Json(row.text(column));
    };
    answer["latest_version"] = row.text(0);
    // Example: current 1.2.0 with latest 1.3.0 and minimum 1.2.0 gives an update that is not
    // forced.
    answer["has_update"] = compareVersions(current, row.text(0)) < 0;
    answer["force_update"] = compareVersions(current, row.text(1)) < 0;
    answer["min_supported_version"] = row.text(1);
    answer["download_url"] = optionalText(2);
    answer["release_notes"] = optionalText(3);
    return Reply {200, answer, 0, {}};
}

Reply CloudService::health()
{
    // Any database failure propagates as an exception, so the check fails whenever the query
    // cannot run.
    m_db.read([](Transaction& tx) { tx.query("SELECT 1"); });
    Json answer = Json::object();
    answer["status"] = "ok";
    return Reply {200, answer, 0, {}};
}

void CloudService::publishUpdate(Database& database, const PublishConfig& config, std::int64_t now)
{
    // All checks run before the write, so a bad argument leaves the stored policy unchanged.
    if (!parseVersion(config.latest) || !parseVersion(config.minSupported)) {
        throw ConfigError("--latest and --min-supported must be numeric dotted versions such as 1.4.0");
    }
    if (compareVersions(config.minSupported, config.latest) > 0) {
        throw ConfigError("--min-supported must not be newer than --latest");
    }
    if (!config.downloadUrl.empty()) {
        const auto rest = config.downloadUrl.rfind("https://", 0) == 0 ? config.downloadUrl.substr(8) : std::string();
        if (rest.empty() || rest.front() == '/' || !isValidUtf8(config.downloadUrl)) {
            throw ConfigError("--download-url must be an https:// address (the app opens nothing else)");
        }
    }
    // Empty notes are allowed and stored as NULL, which updateCheck answers as null.
    if (!isValidUtf8(config.notes) || config.notes.size() > 8000) {
        throw ConfigError("--notes must be UTF-8 text of at most 8000 bytes");
    }
    database.write([&](Transaction& tx) {
        tx.execute("INSERT INTO update_policy (platform, latest_version, min_supported_version, download_url, "
                   "release_notes, published_at) VALUES ($1, $2, $3, $4, $5, $6) "
                   "ON CONFLICT (platform) DO UPDATE SET latest_version = excluded.latest_version, "
                   "min_supported_version = excluded.min_supported_version, download_url = excluded.download_url, "
                   "release_notes = excluded.release_notes, published_at = excluded.published_at",
            {config.platform, config.latest, config.minSupported,
                config.downloadUrl.empty() ? DbValue(nullptr) : DbValue(config.downloadUrl),
                config.notes.empty() ? DbValue(nullptr) : DbValue(config.notes), now});
    });
}

void CloudService::prune()
{
    // Attempts are kept for the longest window, since limited only counts rows newer than now
    // minus its window; codes, tokens and throttle rows go once they can no longer be used.
    const auto now = m_clock.now();
    m_db.write([&](Transaction& tx) {
        const auto longestWindow = std::max(m_limits.signInWindow, m_limits.registrationWindow);
        tx.execute("DELETE FROM attempts WHERE at <= $1", {now - longestWindow});
        tx.execute("DELETE FROM codes WHERE expires_at <= $1", {now});
        tx.execute("DELETE FROM tokens WHERE last_used_at <= $1", {now - m_limits.tokenIdleLifetime});
        tx.execute("DELETE FROM mail_throttle WHERE sent_at <= $1", {now - m_limits.resendInterval});
    });
}

} // namespace quillkey::cloud
