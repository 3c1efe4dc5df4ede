#pragma once

#include "crypto.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillkey::cloud {

// Account records already opened, by their sealed text. Listing a user's accounts opened every
// record again on every request, which was the largest part of a list's CPU time. A sealed text
// holds a random nonce, so it stands for one sealing of one record and never for another; each
// entry also keeps the context it was opened under, and a lookup under another context opens the
// value afresh (and fails as it should). Nothing is cached that did not open. The cache only
// spares work: the rows are still read on every request, so a record changed or removed by
// another instance on the same database is never answered from here. Bounded in bytes; the
// plaintexts are wiped when they leave.
class OpenedRecords
{
public:
    explicit OpenedRecords(const DataKey& key, std::size_t maxBytes = 16 * 1024 * 1024);
    ~OpenedRecords();
    OpenedRecords(const OpenedRecords&) = delete;
    OpenedRecords& operator=(const OpenedRecords&) = delete;

    // Appends the opened text of `sealed` to `out`; throws CryptoError like DataKey::open.
    void appendOpened(std::string& out, const std::string& sealed, std::string_view context);

    [[nodiscard]] std::size_t size() const;

private:
    struct Entry
    {
        std::string context;
        std::string plain;
    };
    struct Shard
    {
        mutable std::mutex mutex;
        std::unordered_map<std::string, Entry> entries;
        std::size_t bytes = 0;
    };
    static constexpr std::size_t kShards = 16;

    static void wipe(Shard& shard);

    const DataKey& m_key;
    std::size_t m_shardBytes;
    std::array<Shard, kShards> m_shards;
};

} // namespace quillkey::cloud
