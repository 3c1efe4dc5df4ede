/*
 * Caches decrypted account records in sixteen mutex-guarded shards keyed by sealed text, so
 * repeated lists skip DataKey::open. A sealed text picks its shard by hash, and a hit must match
 * both the sealed text and the context. A shard over its byte budget is wiped whole and refilled.
 * Every plaintext is zeroed when it leaves, on destruction or on a wipe.
 */
#include "opened_records.h"

#include <sodium.h>

namespace quillkey::cloud {

OpenedRecords::OpenedRecords(const DataKey& key, std::size_t maxBytes)
    : m_key(key)
    , m_shardBytes(maxBytes / kShards)
{ }

OpenedRecords::~OpenedRecords()
{
    for (auto& shard : m_shards) {
        wipe(shard);
    }
}

void OpenedRecords::wipe(Shard& shard)
{
    for (auto& [sealed, entry] : shard.entries) {
        sodium_memzero(entry.plain.data(), entry.plain.size());
    }
    shard.entries.clear();
    shard.bytes = 0;
}

void OpenedRecords::appendOpened(std::string& out, const std::string& sealed, std::string_view context)
{
    auto& shard = m_shards[std::hash<std::string> {}(sealed) % kShards];
    {
        std::lock_guard lock(shard.mutex);
        const auto found = shard.entries.find(sealed);
        if (found != shard.entries.end() && found->second.context == context) {
            out += found->second.plain;
            return;
        }
    }
    // Opened without the lock, so a slow open never holds up the shard; two requests may open the
    // same text at once.
    std::string plain = m_key.open(sealed, context);
    out += plain;
    const std::size_t cost = sealed.size() + context.size() + plain.size() + 64;
    // A record costlier than a whole shard is never cached; only the copy appended to `out`
    // survives.
    if (cost > m_shardBytes) {
        sodium_memzero(plain.data(), plain.size());
        return;
    }
    std::lock_guard lock(shard.mutex);
    // Full: start the shard afresh rather than track recency; the records in use come back on
    // their next list.
    if (shard.bytes + cost > m_shardBytes) {
        wipe(shard);
    }
    if (shard.entries.count(sealed) != 0) {
        // Opened meanwhile by another request, or held under another context: keep the first.
        sodium_memzero(plain.data(), plain.size());
        return;
    }
    shard.entries.emplace(sealed, Entry {std::string(context), std::move(plain)});
    shard.bytes += cost;
}

std::size_t OpenedRecords::size() const
{
    std::size_t count = 0;
    for (const auto& shard : m_shards) {
        std::lock_guard lock(shard.mutex);
        count += shard.entries.size();
    }
    return count;
}

} // namespace quillkey::cloud
