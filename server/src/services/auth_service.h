#pragma once

#include "authoriser.h"
#include "credentials.h"

namespace quillkey::cloud {

// Registration, e-mail verification, sign-in and the signed-in user.
class AuthService
{
public:
    explicit AuthService(const ServiceContext& context);

    Reply registerUser(const Json& body, const RequestContext& request);
    Reply login(const Json& body, const RequestContext& request);
    Reply verifyEmail(const Json& body, const RequestContext& request);
    Reply resendVerification(const Json& body, const RequestContext& request);
    Reply me(const RequestContext& request);

private:
    // The verification data of an answer: time left on the current code and whether this request sent it.
    struct CodeState
    {
        std::int64_t expiresIn = 0;
        std::int64_t resendAfter = 0;
        bool sent = false;
    };
    [[nodiscard]] CodeState freshCode() const;
    [[nodiscard]] CodeState currentCode(const std::optional<CodeRecord>& code, std::int64_t now) const;
    [[nodiscard]] static Json challenge(const std::string& email, const char* message, const CodeState& code);

    const ServiceContext& m_context;
    Credentials m_credentials;
    Authoriser m_authoriser;
};

} // namespace quillkey::cloud
