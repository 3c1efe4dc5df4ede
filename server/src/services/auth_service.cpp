/*
 * Handles registration, e-mail verification, resending of verification codes, sign-in and the
 * current-user query on top of Credentials and Authoriser. Each operation checks limits and
 * passwords through Credentials, then makes its changes inside one store write whose lambda fills
 * a local Outcome. Mail goes out only after that write has returned, using what the Outcome holds.
 * Answers about codes are built from a CodeState: either fresh, because this request mailed a
 * code, or derived from the stored code row. Failures leave as ApiError carrying the HTTP status
 * to answer.
 */
#include "auth_service.h"

#include "log.h"
#include "mail_texts.h"
#include "texts.h"
#include "validation.h"

namespace quillkey::cloud {

AuthService::AuthService(const ServiceContext& context)
    : m_context(context)
    , m_credentials(context)
    , m_authoriser(context)
{ }

AuthService::CodeState AuthService::freshCode() const
{
    // A code issued now has its full validity and full resend wait; with a validity of 600 and an
    // interval of 60 this gives {600, 60, true}.
    return CodeState {m_context.limits.codeValidity, m_context.limits.resendInterval, true};
}

AuthService::CodeState AuthService::currentCode(const std::optional<CodeRecord>& code, std::int64_t now) const
{
    // No stored code gives all zeros and sent = false.
    if (!code) {
        return {};
    }
    // Both times are clamped at zero. For example, sentAt 1000, expiresAt 1600, interval 60 and
    // now 1030 give expiresIn 570 and resendAfter 30. The result is never marked sent, because
    // nothing was mailed.
    return CodeState {std::max<std::int64_t>(0, code->expiresAt - now),
        std::max<std::int64_t>(0, code->sentAt + m_context.limits.resendInterval - now), false};
}

Json AuthService::challenge(const std::string& email, const char* message, const CodeState& code)
{
    Json answer = Json::object();
    answer["email"] = email;
    answer["message"] = message;
    answer["expires_in_seconds"] = code.expiresIn;
    answer["resend_after_seconds"] = code.resendAfter;
    answer["code_sent"] = code.sent;
    return answer;
}

// Input is validated before the store is touched, so malformed requests neither count against the
// registration limit nor cost a password hash.
Reply AuthService::registerUser(const Json& body, const RequestContext& request)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto& password = requireText(body, "password");
    if (!isValidEmail(email)) {
        throw ApiError(400, texts::kBadEmail);
    }
    if (!isValidPasswordLength(password)) {
        throw ApiError(400, texts::kBadPasswordLength);
    }
    const auto& limits = m_context.limits;
    // This key, not the typed address, is used for every lookup and for the per-address mail slot.
    const auto key = emailKey(email);
    auto now = m_context.clock.now();
    // This step only reads: the attempt is recorded in the write below, so a request refused here
    // does not lengthen the wait.
    const auto wait = m_context.store.read([&](StoreTransaction& tx) {
        return m_credentials.limited(
            tx, kAttemptRegister, request.client, limits.registrationsPerClient, limits.registrationWindow, now);
    });
    if (wait) {
        throw tooMany("注册请求过于频繁，请 " + minutesText(*wait) + " 分钟后再试", *wait);
    }
    // Hashed for every request, known address or not, so that both take the same time.
    const auto passwordHash = m_context.hasher.hash(password);
    // The clock is read again because hashing takes time; the times written below are taken after
    // it.
    now = m_context.clock.now();

    struct Outcome
    {
        std::optional<std::string> code;
        std::string to;
        bool tellOwner = false;
        CodeState state;
    };
    // A single write covers the attempt, the user creation or update, and the code. If it throws,
    // no mail is sent.
    const auto outcome = m_context.store.write([&](StoreTransaction& tx) {
        // Every registration counts against the client limit, whether the address is new,
        // unverified or verified.
        tx.addAttempt(kAttemptRegister, request.client, now);
        Outcome result;
        // A verified address answers like a new one, whether or not its owner was told, so the
        // answer never shows who has an account.
        result.state = freshCode();
        auto user = tx.findUser(key);
        if (!user) {
            const UserRecord fresh {randomUuid(), email, key, passwordHash, false};
            // A concurrent registration of the same address may win; then this one continues as a repeat.
            if (tx.addUser(fresh, now)) {
                result.code = m_credentials.issueCode(tx, fresh.id, kPurposeVerify, now, limits.codeValidity);
                result.to = email;
                return result;
            }
            // The winning registration's record is re-read and then treated like any existing user
            // below.
            user = tx.findUser(key);
        }
        result.to = user->email;
        if (user->verified) {
            // Tell the owner, at most once per interval; the caller learns nothing.
            result.tellOwner = tx.claimMailSlot(key, kPurposeRegisterExisting, now, now - limits.resendInterval);
            return result;
        }
        // Not verified yet: whoever registers again sets the password; only the mailbox owner can
        // finish the verification. A code younger than the resend interval stays valid.
        tx.setPassword(user->id, passwordHash, now);
        // Tokens issued under the previous password are dropped together with the password change.
        tx.removeTokens(user->id);
        const auto code = tx.findCode(user->id, kPurposeVerify);
        // A new code is issued when there is none, when the old one has expired, or when it was
        // mailed at least one interval ago. For example, with sentAt 1000 and interval 60, at now
        // 1059 the old code stays, and at 1060 it is replaced.
        if (!code || code->sentAt + limits.resendInterval <= now || code->expiresAt <= now) {
            result.code = m_credentials.issueCode(tx, user->id, kPurposeVerify, now, limits.codeValidity);
        } else {
            // The code mailed earlier still holds: say how long, and that nothing new was sent.
            result.state = currentCode(code, now);
        }
        return result;
    });
    // A newly issued code is mailed to the address. Otherwise the verified owner gets the notice,
    // but only if the mail slot was claimed.
    if (outcome.code) {
        m_context.mailer.send(verificationMail(outcome.to, *outcome.code, now, limits.codeValidity));
    } else if (outcome.tellOwner) {
        m_context.mailer.send(alreadyRegisteredMail(outcome.to, now));
    }
    // The answer echoes the address as typed rather than the stored one, so it reads the same for
    // new, repeated and verified registrations.
    return jsonReply(challenge(email, texts::kCodeSent, outcome.state));
}

Reply AuthService::login(const Json& body, const RequestContext& request)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto& password = requireText(body, "password");
    const auto key = emailKey(email);
    // signIn checks the limits and the password; a wrong password has already thrown 401 by the
    // time it returns.
    const auto user = m_credentials.signIn(key, password, request, m_context.clock.now());
    // The clock is read after the password check, since verification takes time.
    const auto now = m_context.clock.now();
    // A right password on an unverified account answers 403 with the current code's timings.
    // code_sent is false because nothing is mailed here, and the sign-in failures are not cleared.
    if (!user.verified) {
        const auto code
            = m_context.store.read([&](StoreTransaction& tx) { return tx.findCode(user.id, kPurposeVerify); });
        const auto state = currentCode(code, now);
        Json detail = Json::object();
        detail["message"] = texts::kNotVerified;
        detail["verification_required"] = true;
        detail["email"] = user.email;
        detail["expires_in_seconds"] = state.expiresIn;
        detail["resend_after_seconds"] = state.resendAfter;
        detail["code_sent"] = false;
        throw ApiError(403, detail);
    }
    const auto token = m_context.store.write([&](StoreTransaction& tx) {
        // A successful sign-in clears the account's failure rows in the same write that stores the
        // token.
        m_credentials.clearSignInFailures(tx, key);
        return m_credentials.issueToken(tx, user.id, now);
    });
    return jsonReply(Credentials::sessionAnswer(token, user.email));
}

Reply AuthService::verifyEmail(const Json& body, const RequestContext& request)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto code = trimmed(requireText(body, "verification_code"));
    const auto& password = requireText(body, "password");
    const auto key = emailKey(email);
    // The password is required as well, so a code alone never produces a session.
    const auto user = m_credentials.signIn(key, password, request, m_context.clock.now());
    const auto now = m_context.clock.now();

    enum class Result { Verified, AlreadyVerified, Missing, Expired, Wrong, Exhausted, Changed };
    struct Outcome
    {
        Result result = Result::Missing;
        std::string token;
        std::int64_t left = 0;
    };
    const auto outcome = m_context.store.write([&](StoreTransaction& tx) {
        Outcome out;
        const auto current = tx.findUser(key);
        // The user is read again inside the write. If it was removed, replaced or given a new
        // password since signIn, the result is Changed and the answer is 401.
        if (!current || current->id != user.id || current->passwordHash != user.passwordHash) {
            out.result = Result::Changed;
            return out;
        }
        if (current->verified) {
            // A retry after the answer to a successful verification was lost: the password is right,
            // so this is a sign-in.
            m_credentials.clearSignInFailures(tx, key);
            out.result = Result::AlreadyVerified;
            out.token = m_credentials.issueToken(tx, current->id, now);
            return out;
        }
        const auto row = tx.findCode(current->id, kPurposeVerify);
        // A missing or expired code counts as a client failure. An expired row is also deleted, so
        // the next try reports Missing.
        if (!row || row->expiresAt <= now) {
            if (row) {
                tx.removeCode(current->id, kPurposeVerify);
            }
            m_credentials.recordClientFailure(tx, request, now);
            out.result = row ? Result::Expired : Result::Missing;
            return out;
        }
        // A code that is not six digits is treated as wrong without being hashed. Each wrong try
        // counts for the client and for the code. For example, with maxCodeAttempts 5 and 4 stored
        // failures, this try makes 5: the code is removed and the result is Exhausted.
        if (!isSixDigitCode(code) || !m_credentials.codeMatches(*row, current->id, kPurposeVerify, code)) {
            m_credentials.recordClientFailure(tx, request, now);
            const auto failures = m_credentials.countWrongCode(tx, *row, current->id, kPurposeVerify);
            out.result = failures >= m_context.limits.maxCodeAttempts ? Result::Exhausted : Result::Wrong;
            out.left = m_context.limits.maxCodeAttempts - failures;
            return out;
        }
        // On success the code is removed, the user is marked verified, the sign-in failures are
        // cleared and a token is issued, all in one transaction.
        tx.removeCode(current->id, kPurposeVerify);
        tx.markVerified(current->id, now);
        m_credentials.clearSignInFailures(tx, key);
        out.result = Result::Verified;
        out.token = m_credentials.issueToken(tx, current->id, now);
        return out;
    });
    // Failures are returned out of the write rather than thrown inside it, so the failure counts
    // written above stay with the transaction, and they are turned into errors here.
    switch (outcome.result) {
    case Result::Verified:
        logEvent(LogLevel::Info, "email_verified", {{"user", user.id}});
        // Only a first verification is logged; both cases answer with a new session.
        [[fallthrough]];
    case Result::AlreadyVerified:
        return jsonReply(Credentials::sessionAnswer(outcome.token, user.email));
    case Result::Changed:
        throw ApiError(401, texts::kSignInFailed);
    case Result::Missing:
        throw ApiError(400, texts::kCodeMissing);
    case Result::Expired:
        throw ApiError(400, texts::kCodeExpired);
    case Result::Exhausted:
        throw ApiError(400, texts::kCodeExhausted);
    case Result::Wrong:
        throw ApiError(400, "验证码错误，还可尝试 " + std::to_string(outcome.left) + " 次");
    }
    // Reached only if the result holds a value outside the enum.
    throw ApiError(400, texts::kBadRequest);
}

Reply AuthService::resendVerification(const Json& body, const RequestContext& request)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto& password = requireText(body, "password");
    // Requiring the password means only someone who knows it can make the server mail a code.
    const auto user = m_credentials.signIn(emailKey(email), password, request, m_context.clock.now());
    if (user.verified) {
        // A verified account has no code to resend, so it answers 409.
        throw ApiError(409, texts::kAlreadyVerified);
    }
    const auto now = m_context.clock.now();
    struct Outcome
    {
        std::optional<std::string> code;
        std::int64_t wait = 0;
    };
    const auto outcome = m_context.store.write([&](StoreTransaction& tx) {
        Outcome out;
        const auto row = tx.findCode(user.id, kPurposeVerify);
        // Within the resend interval nothing is sent. For example, sentAt 1000, interval 60 and
        // now 1045 give a wait of 15 seconds in the 429 answer.
        if (row && row->sentAt + m_context.limits.resendInterval > now) {
            out.wait = row->sentAt + m_context.limits.resendInterval - now;
            return out;
        }
        out.code = m_credentials.issueCode(tx, user.id, kPurposeVerify, now, m_context.limits.codeValidity);
        return out;
    });
    if (!outcome.code) {
        const int wait = static_cast<int>(outcome.wait);
        throw tooMany("发送过于频繁，请 " + std::to_string(wait) + " 秒后再试", wait);
    }
    m_context.mailer.send(verificationMail(user.email, *outcome.code, now, m_context.limits.codeValidity));
    // Resending always sends: the answer describes the code just mailed.
    return jsonReply(challenge(user.email, texts::kCodeResent, freshCode()));
}

Reply AuthService::me(const RequestContext& request)
{
    // Throws 401 without a valid token and records the token's use.
    const auto session = m_authoriser.authorised(request, m_context.clock.now());
    Json answer = Json::object();
    answer["email"] = session.user.email;
    return jsonReply(answer);
}

} // namespace quillkey::cloud
