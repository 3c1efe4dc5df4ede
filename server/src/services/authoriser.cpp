/*
 * Turns an Authorization header into a stored token session and keeps the token's last-use time
 * current. session() parses the header and looks the token up inside a caller's transaction.
 * authorised() and authorisedIfAny() wrap that lookup in a store read and then call touch().
 * touch() writes only when the recorded use is at least one touch interval old.
 */
#include "authoriser.h"

#include "texts.h"
#include "validation.h"

namespace quillkey::cloud {

Authoriser::Authoriser(const ServiceContext& context)
    : m_context(context)
{ }

std::optional<TokenRecord> Authoriser::session(
    StoreTransaction& tx, const RequestContext& request, std::int64_t now) const
{
    if (!request.authorization) {
        return std::nullopt;
    }
    const auto& header = *request.authorization;
    static constexpr std::string_view scheme = "bearer ";
    // The header must be longer than the scheme, and its first seven characters, passed through
    // emailKey, must equal "bearer ".
    if (header.size() <= scheme.size() || emailKey(header.substr(0, scheme.size())) != scheme) {
        return std::nullopt;
    }
    const auto token = trimmed(std::string_view(header).substr(scheme.size()));
    // Tokens are 43 characters of base64url; anything else cannot be one.
    if (token.size() != 43) {
        return std::nullopt;
    }
    // Only the SHA-256 hex of a token is stored, so the lookup is by that hash.
    auto found = tx.findToken(sha256Hex(token));
    // A token unused for tokenIdleLifetime seconds or more is no session, even while its row still
    // exists.
    if (!found || now - found->lastUsedAt >= m_context.limits.tokenIdleLifetime) {
        return std::nullopt;
    }
    return found;
}

void Authoriser::touch(const TokenRecord& session, std::int64_t now) const
{
    // Written at most every few minutes so that reads stay reads.
    if (now - session.lastUsedAt >= m_context.limits.tokenTouchInterval) {
        m_context.store.write([&](StoreTransaction& tx) { tx.touchToken(session.tokenHash, now); });
    }
}

std::optional<TokenRecord> Authoriser::touched(std::optional<TokenRecord> found, std::int64_t now) const
{
    if (found) {
        touch(*found, now);
    }
    return found;
}

ApiError Authoriser::unauthorised()
{
    return ApiError(401, texts::kUnauthorized);
}

TokenRecord Authoriser::authorised(const RequestContext& request, std::int64_t now) const
{
    // Goes through readAuthorised with work that just returns the session, so the 401 and the
    // touch follow one path.
    return readAuthorised(request, now, [](StoreTransaction&, const TokenRecord& session) { return session; });
}

std::optional<TokenRecord> Authoriser::authorisedIfAny(const RequestContext& request, std::int64_t now) const
{
    // Unlike authorised(), no session here means nullopt, and nothing is touched.
    return touched(m_context.store.read([&](StoreTransaction& tx) { return session(tx, request, now); }), now);
}

} // namespace quillkey::cloud
