/*
 * Runs the password-reset and password-change flows over Credentials and Authoriser.
 * forgotPassword claims a per-address mail slot, issues a reset code only for a verified user, and
 * mails it after the transaction commits. resetPassword checks the client limit and hashes the new
 * password; then, in one write, it checks the code, sets the password and ends every session.
 * changePassword authorises the caller and checks sign-in limits and the old password, then swaps
 * the hash only if it is still the one it verified.
 */
#include "password_service.h"

#include "log.h"
#include "mail_texts.h"
#include "texts.h"
#include "validation.h"

namespace quillkey::cloud {

PasswordService::PasswordService(const ServiceContext& context)
    : m_context(context)
    , m_credentials(context)
    , m_authoriser(context)
{ }

Reply PasswordService::forgotPassword(const Json& body, const RequestContext&)
{
    const auto email = trimmed(requireText(body, "email"));
    if (!isValidEmail(email)) {
        throw ApiError(400, texts::kBadEmail);
    }
    const auto key = emailKey(email);
    const auto now = m_context.clock.now();
    const auto interval = m_context.limits.resendInterval;
    struct Outcome
    {
        std::optional<std::int64_t> wait;
        std::optional<std::string> code;
        std::string to;
    };
    const auto outcome = m_context.store.write([&](StoreTransaction& tx) {
        Outcome out;
        // The interval holds per address whether or not it is registered, so answers never differ.
        if (!tx.claimMailSlot(key, kPurposeReset, now, now - interval)) {
            const auto takenAt = tx.mailSlotTakenAt(key, kPurposeReset);
            // Example: with the slot taken at 1000, an interval of 60 and now at 1030, the wait is
            // 30; with no recorded time the whole interval is asked.
            out.wait = takenAt ? *takenAt + interval - now : interval;
            return out;
        }
        const auto user = tx.findUser(key);
        // An unknown or unverified address gets no code but the same reply as a verified one.
        if (user && user->verified) {
            out.code = m_credentials.issueCode(tx, user->id, kPurposeReset, now, m_context.limits.resetCodeValidity);
            out.to = user->email;
        }
        return out;
    });
    if (outcome.wait) {
        const int wait = static_cast<int>(*outcome.wait);
        // The message shows at least one second.
        throw tooMany("发送过于频繁，请 " + std::to_string(std::max(1, wait)) + " 秒后再试", wait);
    }
    if (outcome.code) {
        m_context.mailer.send(resetMail(outcome.to, *outcome.code, now, m_context.limits.resetCodeValidity));
    }
    Json answer = Json::object();
    answer["message"] = texts::kResetRequested;
    return jsonReply(answer);
}

Reply PasswordService::resetPassword(const Json& body, const RequestContext& request)
{
    const auto email = trimmed(requireText(body, "email"));
    const auto code = trimmed(requireText(body, "reset_code"));
    const auto& newPassword = requireText(body, "new_password");
    if (!isValidPasswordLength(newPassword)) {
        throw ApiError(400, texts::kBadPasswordLength);
    }
    const auto key = emailKey(email);
    auto now = m_context.clock.now();
    m_credentials.checkClientLimit(request, now);
    // A malformed code counts against the client address like a wrong one and gets the same
    // answer.
    if (!isSixDigitCode(code)) {
        m_context.store.write([&](StoreTransaction& tx) { m_credentials.recordClientFailure(tx, request, now); });
        throw ApiError(400, texts::kResetCodeInvalid);
    }
    // Hashing is slow, so it runs before the transaction and the clock is read again afterwards.
    const auto passwordHash = m_context.hasher.hash(newPassword);
    now = m_context.clock.now();
    const auto done = m_context.store.write([&](StoreTransaction& tx) {
        const auto user = tx.findUser(key);
        const auto row = user && user->verified ? tx.findCode(user->id, kPurposeReset) : std::nullopt;
        if (!row || row->expiresAt <= now || !m_credentials.codeMatches(*row, user->id, kPurposeReset, code)) {
            m_credentials.recordClientFailure(tx, request, now);
            // Only a live code counts a wrong try; an expired or missing one has nothing left to
            // kill.
            if (row && row->expiresAt > now) {
                m_credentials.countWrongCode(tx, *row, user->id, kPurposeReset);
            }
            return false;
        }
        tx.setPassword(user->id, passwordHash, now);
        // The used code is removed so it cannot reset the password again.
        tx.removeCode(user->id, kPurposeReset);
        // Whoever held the old password is signed out everywhere.
        tx.removeTokens(user->id);
        m_credentials.clearSignInFailures(tx, key);
        logEvent(LogLevel::Info, "password_reset", {{"user", user->id}});
        return true;
    });
    if (!done) {
        throw ApiError(400, texts::kResetCodeInvalid);
    }
    Json answer = Json::object();
    answer["message"] = texts::kPasswordReset;
    return jsonReply(answer);
}

Reply PasswordService::changePassword(const Json& body, const RequestContext& request)
{
    auto now = m_context.clock.now();
    const auto session = m_authoriser.authorised(request, now);
    const auto& oldPassword = requireText(body, "old_password");
    const auto& newPassword = requireText(body, "new_password");
    if (!isValidPasswordLength(newPassword)) {
        throw ApiError(400, texts::kBadPasswordLength);
    }
    // Guessing the old password counts against the account just as sign-in does.
    m_credentials.checkSignInLimits(session.user.emailKey, request, now);
    if (!m_context.hasher.verify(session.user.passwordHash, oldPassword)) {
        // The failure is stamped with a fresh time, since verifying the hash took a while.
        m_credentials.recordSignInFailure(session.user.emailKey, request, m_context.clock.now());
        throw ApiError(400, texts::kOldPasswordWrong);
    }
    const auto passwordHash = m_context.hasher.hash(newPassword);
    now = m_context.clock.now();
    const auto changed = m_context.store.write([&](StoreTransaction& tx) {
        // Swaps only if the stored hash is still the one verified above, so a concurrent change
        // makes this one answer 409.
        if (!tx.replacePassword(session.user.id, session.user.passwordHash, passwordHash, now)) {
            return false;
        }
        // Every other session ends; the one that changed the password stays signed in.
        tx.removeTokens(session.user.id, session.tokenHash);
        return true;
    });
    if (!changed) {
        throw ApiError(409, texts::kPasswordChangedElsewhere);
    }
    logEvent(LogLevel::Info, "password_changed", {{"user", session.user.id}});
    Json answer = Json::object();
    answer["message"] = texts::kPasswordChanged;
    return jsonReply(answer);
}

} // namespace quillkey::cloud
