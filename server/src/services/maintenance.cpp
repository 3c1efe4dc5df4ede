/*
 * Startup and upkeep over the shared service context: binding the data key to the store, answering
 * health checks with one database round trip, and pruning stale rows by cutoffs taken from the
 * service limits.
 */
#include "maintenance.h"

namespace quillkey::cloud {

namespace {
constexpr const char* kDataKeyCheck = "data_key_check";
}

Maintenance::Maintenance(const ServiceContext& context)
    : m_context(context)
{ }

void Maintenance::checkDataKey()
{
    const auto check = m_context.key.checkValue();
    m_context.store.write([&](StoreTransaction& tx) {
        const auto stored = tx.metaValue(kDataKeyCheck);
        // The first run stores the key's check value; every later run must match it, compared in
        // constant time.
        if (!stored) {
            tx.setMetaValue(kDataKeyCheck, check);
        } else if (!constantTimeEquals(*stored, check)) {
            throw CryptoError("the data key file does not belong to this database (its records were sealed "
                              "with another key)");
        }
    });
}

Reply Maintenance::health()
{
    m_context.store.read([](StoreTransaction& tx) { tx.ping(); });
    Json answer = Json::object();
    answer["status"] = "ok";
    return jsonReply(answer);
}

void Maintenance::prune()
{
    const auto now = m_context.clock.now();
    const auto& limits = m_context.limits;
    PruneBefore before;
    // Attempt rows are kept for the longer of the two windows, so both sign-in and registration
    // limits still see what they count.
    before.attempts = now - std::max(limits.signInWindow, limits.registrationWindow);
    before.codesExpired = now;
    before.tokensUsed = now - limits.tokenIdleLifetime;
    before.mailSlots = now - limits.resendInterval;
    m_context.store.write([&](StoreTransaction& tx) { tx.prune(before); });
}

} // namespace quillkey::cloud
