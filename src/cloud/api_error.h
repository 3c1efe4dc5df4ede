#pragma once

#include "core/errors.h"

#include <QString>

#include <optional>

namespace quillkey {

// A successful sign-in.
struct AuthSession
{
    QString accessToken;
    QString email;

    friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

// The service wants the e-mail address verified.
struct VerificationChallenge
{
    QString email;
    QString message;
    int expiresInSeconds = 0;
    std::optional<AuthSession> session; // set only when registration signed the user in at once
    int resendAfterSeconds = 0;
    bool codeSent = false;

    friend bool operator==(const VerificationChallenge&, const VerificationChallenge&) = default;
};

// A failure of an account operation; its message is shown to the user unchanged.
class ApiError : public AppError
{
public:
    explicit ApiError(
        QString message, int retryAfterSeconds = 0, std::optional<VerificationChallenge> verification = {});

    [[nodiscard]] int retryAfterSeconds() const { return m_retryAfterSeconds; }
    [[nodiscard]] const std::optional<VerificationChallenge>& verification() const { return m_verification; }

private:
    int m_retryAfterSeconds = 0;
    std::optional<VerificationChallenge> m_verification;
};

namespace cloud_messages {
inline QString timeout()
{
    return QStringLiteral("请求超时，请检查网络后重试；已收到邮件可继续验证");
}
inline QString network()
{
    return QStringLiteral("网络连接失败，请检查网络后重试");
}
inline QString unavailable()
{
    return QStringLiteral("服务暂时不可用，请稍后重试");
}
inline QString badRequest()
{
    return QStringLiteral("请求参数无效，请检查输入内容");
}
} // namespace cloud_messages

} // namespace quillkey
