/*
 * Calls the service's account endpoints through CloudApiClient and turns their answers into
 * sessions, verification challenges and reset requests. Each call posts named JSON fields, passes
 * the answer through checkedObject, and reads members with the strict answer readers, so a missing
 * token or e-mail becomes a FormatError. Static helpers read the stored token and e-mail from a
 * VaultStore. completeSignIn stores a session, decides whether a partly failed store still signed
 * the user in, and then starts a device report that nobody awaits.
 */
#include "cloud/auth_service.h"

#include "cloud/answer_fields.h"
#include "cloud/device_reporter.h"
#include "core/errors.h"
#include "storage/vault_document.h"
#include "storage/vault_store.h"

#include <exception>

namespace quillkey {

namespace {

// Request members. Named pointers rather than literals inside the coroutines' braced lists, which
// g++ 12 miscompiles ("array used as initializer").
constexpr const char* kEmail = "email";
constexpr const char* kPassword = "password";
constexpr const char* kVerificationCode = "verification_code";
constexpr const char* kResetCode = "reset_code";
constexpr const char* kNewPassword = "new_password";
constexpr const char* kOldPassword = "old_password";

// A session from a sign-in answer. The token is checked first, so an empty token reads as an
// invalid session whatever "user" holds.
AuthSession sessionFrom(const Json& answer)
{
    AuthSession session;
    session.accessToken = answer::text(answer, "access_token").value_or(QString());
    // text() turns a number into its JSON text, so a numeric token is accepted as a string. An
    // absent, null or empty token throws.
    if (session.accessToken.isEmpty()) {
        throw FormatError(AuthService::invalidSessionMessage());
    }
    // An absent user object reads as empty, so its e-mail is empty and the session is rejected.
    const Json user = answer::object(answer, "user");
    session.email = answer::text(user, "email").value_or(QString());
    if (session.email.isEmpty()) {
        throw FormatError(AuthService::invalidSessionMessage());
    }
    return session;
}

VerificationChallenge challengeFrom(const Json& answer, const QString& typedEmail, const QString& defaultMessage)
{
    VerificationChallenge challenge;
    // Absent members fall back to the e-mail the user typed, the given message, a 600-second
    // expiry, no resend wait, and code_sent true. An expires_in_seconds of 100000 is clamped to
    // 86400.
    challenge.email = answer::text(answer, "email").value_or(typedEmail);
    challenge.message = answer::text(answer, "message").value_or(defaultMessage);
    challenge.expiresInSeconds = answer::seconds(answer, "expires_in_seconds").value_or(600);
    challenge.resendAfterSeconds = answer::seconds(answer, "resend_after_seconds").value_or(0);
    challenge.codeSent = answer::boolean(answer, "code_sent").value_or(true);
    return challenge;
}

// Runs one device report to its end on its own; nobody waits for it. The frame owns the reporter.
QCoro::Task<> reportInBackground(std::shared_ptr<DeviceReporting> reporter, QString accessToken)
{
    co_await reportAndLogFailure(*reporter, std::move(accessToken));
}

} // namespace

AuthService::AuthService(CloudApiClient client)
    : m_client(std::move(client))
{ }

QString AuthService::invalidSessionMessage()
{
    return QStringLiteral("服务器返回的认证信息无效");
}

QCoro::Task<AuthSession> AuthService::login(QString email, QString password) const
{
    const JsonFields fields {{kEmail, email}, {kPassword, password}};
    // The answer must pass checkedObject before sessionFrom reads the token and user from it.
    const HttpAnswer answer = co_await m_client.postJson(QStringLiteral("/api/auth/login"), fields);
    co_return sessionFrom(CloudApiClient::checkedObject(answer));
}

QCoro::Task<VerificationChallenge> AuthService::registerAccount(QString email, QString password) const
{
    const JsonFields fields {{kEmail, email}, {kPassword, password}};
    const HttpAnswer answer = co_await m_client.postJson(QStringLiteral("/api/auth/register"), fields);
    const Json object = CloudApiClient::checkedObject(answer);
    // An answer without access_token means the service wants the e-mail verified. One with a token
    // has signed the user in, and sessionFrom still rejects it if the user e-mail is missing.
    if (!answer::text(object, "access_token")) {
        co_return challengeFrom(object, email, QStringLiteral("验证码已发送"));
    }
    VerificationChallenge signedIn;
    signedIn.email = email;
    signedIn.message = QStringLiteral("注册成功");
    // No code is pending after a direct sign-in, so the expiry and resend wait are both zero.
    signedIn.expiresInSeconds = 0;
    signedIn.session = sessionFrom(object);
    signedIn.resendAfterSeconds = 0;
    signedIn.codeSent = true;
    co_return signedIn;
}

QCoro::Task<AuthSession> AuthService::verifyEmail(QString email, QString password, QString code) const
{
    const JsonFields fields {{kEmail, email}, {kVerificationCode, code}, {kPassword, password}};
    const HttpAnswer answer = co_await m_client.postJson(QStringLiteral("/api/auth/verify-email"), fields);
    co_return sessionFrom(CloudApiClient::checkedObject(answer));
}

QCoro::Task<VerificationChallenge> AuthService::resendVerification(QString email, QString password) const
{
    const JsonFields fields {{kEmail, email}, {kPassword, password}};
    const HttpAnswer answer = co_await m_client.postJson(QStringLiteral("/api/auth/resend-verification"), fields);
    co_return challengeFrom(CloudApiClient::checkedObject(answer), email, QStringLiteral("验证码已重新发送"));
}

QCoro::Task<PasswordResetRequest> AuthService::forgotPassword(QString email) const
{
    const JsonFields fields {{kEmail, email}};
    const HttpAnswer answer = co_await m_client.postJson(QStringLiteral("/api/auth/forgot-password"), fields);
    const Json object = CloudApiClient::checkedObject(answer);
    // When the answer has no message, a generic completion text is used.
    co_return PasswordResetRequest {answer::text(object, "message").value_or(QStringLiteral("请求已完成"))};
}

QCoro::Task<> AuthService::resetPassword(QString email, QString newPassword, QString resetCode) const
{
    const JsonFields fields {{kEmail, email}, {kResetCode, resetCode}, {kNewPassword, newPassword}};
    // The answer is only passed through checkedObject; none of its members are read.
    const HttpAnswer answer = co_await m_client.postJson(QStringLiteral("/api/auth/reset-password"), fields);
    (void)CloudApiClient::checkedObject(answer);
}

QCoro::Task<> AuthService::changePassword(QString accessToken, QString newPassword, QString oldPassword) const
{
    const JsonFields fields {{kOldPassword, oldPassword}, {kNewPassword, newPassword}};
    // This is the only post that carries the access token.
    const HttpAnswer answer
        = co_await m_client.postJson(QStringLiteral("/api/auth/change-password"), fields, accessToken);
    (void)CloudApiClient::checkedObject(answer);
}

QCoro::Task<QString> AuthService::me(QString accessToken) const
{
    const HttpAnswer answer
        = co_await m_client.getWithToken(QStringLiteral("/api/auth/me"), accessToken, m_client.endpoint().limits.me);
    // An answer without an e-mail gives an empty string rather than an error.
    co_return answer::text(CloudApiClient::checkedObject(answer), "email").value_or(QString());
}

QCoro::Task<std::optional<QString>> AuthService::readAccessToken(VaultStore& store)
{
    co_return co_await store.getString(QString::fromLatin1(VaultDocument::kAccessToken));
}

QCoro::Task<std::optional<QString>> AuthService::readUserEmail(VaultStore& store)
{
    co_return co_await store.getString(QString::fromLatin1(VaultDocument::kUserEmail));
}

QCoro::Task<bool> AuthService::isSignedIn(VaultStore& store)
{
    const auto token = co_await readAccessToken(store);
    // A stored but empty token counts as signed out.
    co_return token && !token->isEmpty();
}

QCoro::Task<QString> AuthService::completeSignIn(
    VaultStore& store, AuthSession session, std::shared_ptr<DeviceReporting> reporter)
{
    const QString epochKey = QString::fromLatin1(VaultDocument::kSyncEpoch);
    // Every sign-in writes a fresh epoch: that tells a committed sign-in from one that never happened.
    const auto epochBefore = co_await store.getString(epochKey);
    std::exception_ptr failure;
    try {
        co_await store.signIn(session.accessToken, session.email);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // VaultStore::signIn queues the vault's unsynced accounts in a second transaction. When only
        // that one failed the session is stored and the user is signed in; the accounts are queued by
        // a later enqueue, so the failure does not undo the sign-in.
        bool stored = false;
        try {
            const auto document = co_await store.document();
            // The sign-in counts as stored only if the epoch differs from the one read before and
            // the stored token is this session's. If the earlier epoch is still there, the first
            // transaction never committed and the original failure is rethrown. The same happens
            // when reading the document fails too.
            stored = VaultDocument::text(*document, VaultDocument::kSyncEpoch) != epochBefore
                && VaultDocument::text(*document, VaultDocument::kAccessToken) == session.accessToken;
        } catch (...) {
            stored = false;
        }
        if (!stored) {
            std::rethrow_exception(failure);
        }
    }
    // Reached only once the session is known to be stored, so a failed sign-in never reports the
    // device.
    if (reporter) {
        // Not awaited: the frame keeps the reporter alive until the report ends.
        (void)reportInBackground(std::move(reporter), session.accessToken);
    }
    // The e-mail returned is the one from the service's answer held in the session.
    co_return session.email;
}

} // namespace quillkey
