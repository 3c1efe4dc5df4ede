#pragma once

#include "authoriser.h"
#include "credentials.h"

namespace quillkey::cloud {

// Forgotten passwords (a code by e-mail) and the signed-in user's change of password.
class PasswordService
{
public:
    explicit PasswordService(const ServiceContext& context);

    Reply forgotPassword(const Json& body, const RequestContext& request);
    Reply resetPassword(const Json& body, const RequestContext& request);
    Reply changePassword(const Json& body, const RequestContext& request);

private:
    const ServiceContext& m_context;
    Credentials m_credentials;
    Authoriser m_authoriser;
};

} // namespace quillkey::cloud
