#pragma once

#include "service_context.h"

namespace quillkey::cloud {

// The one check of the bearer token that every signed-in request makes before it reads or changes
// anything.
class Authoriser
{
public:
    explicit Authoriser(const ServiceContext& context);

    // The token's session (its last use recorded), or 401.
    TokenRecord authorised(const RequestContext& request, std::int64_t now) const;
    // Like authorised(), but a missing or no longer valid token is no session rather than 401.
    std::optional<TokenRecord> authorisedIfAny(const RequestContext& request, std::int64_t now) const;

private:
    std::optional<TokenRecord> session(const RequestContext& request, std::int64_t now) const;

    const ServiceContext& m_context;
};

} // namespace quillkey::cloud
