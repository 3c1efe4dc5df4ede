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

    // The check inside a read that goes on with the session's data: one transaction, one
    // connection. The last use is recorded after `work`, whose result is returned.
    template<class F> auto readAuthorised(const RequestContext& request, std::int64_t now, F&& work) const
    {
        std::optional<TokenRecord> found;
        auto result = m_context.store.read([&](StoreTransaction& tx) {
            found = session(tx, request, now);
            if (!found) {
                throw unauthorised();
            }
            return work(tx, *found);
        });
        touch(*found, now);
        return result;
    }

private:
    std::optional<TokenRecord> session(StoreTransaction& tx, const RequestContext& request, std::int64_t now) const;
    std::optional<TokenRecord> touched(std::optional<TokenRecord> found, std::int64_t now) const;
    void touch(const TokenRecord& session, std::int64_t now) const;
    static ApiError unauthorised();

    const ServiceContext& m_context;
};

} // namespace quillkey::cloud
