#include "authoriser.h"

#include "texts.h"
#include "validation.h"

namespace quillkey::cloud {

Authoriser::Authoriser(const ServiceContext& context)
    : m_context(context)
{ }

std::optional<TokenRecord> Authoriser::session(const RequestContext& request, std::int64_t now) const
{
    if (!request.authorization) {
        return std::nullopt;
    }
    const auto& header = *request.authorization;
    static constexpr std::string_view scheme = "bearer ";
    if (header.size() <= scheme.size() || emailKey(header.substr(0, scheme.size())) != scheme) {
        return std::nullopt;
    }
    const auto token = trimmed(std::string_view(header).substr(scheme.size()));
    // Tokens are 43 characters of base64url; anything else cannot be one.
    if (token.size() != 43) {
        return std::nullopt;
    }
    auto found = m_context.store.read([&](StoreTransaction& tx) { return tx.findToken(sha256Hex(token)); });
    if (!found || now - found->lastUsedAt >= m_context.limits.tokenIdleLifetime) {
        return std::nullopt;
    }
    // Written at most every few minutes so that reads stay reads.
    if (now - found->lastUsedAt >= m_context.limits.tokenTouchInterval) {
        m_context.store.write([&](StoreTransaction& tx) { tx.touchToken(found->tokenHash, now); });
    }
    return found;
}

TokenRecord Authoriser::authorised(const RequestContext& request, std::int64_t now) const
{
    auto found = session(request, now);
    if (!found) {
        throw ApiError(401, texts::kUnauthorized);
    }
    return std::move(*found);
}

std::optional<TokenRecord> Authoriser::authorisedIfAny(const RequestContext& request, std::int64_t now) const
{
    return session(request, now);
}

} // namespace quillkey::cloud
