/*
 * Keeps the codes scanned for one Google migration group until all are in. add() parses each link,
 * ties the collector to the first code's batch id and stores the code by index, a repeat replacing
 * it. Once as many distinct codes as the group size are held, it joins the accounts of indexes 0
 * to size−1 in order. The state lasts across add() calls until reset().
 */
#include "google_batch_collector.h"

#include "core/errors.h"

#include <algorithm>

namespace quillkey {

QString GoogleBatchCollector::Step::progressMessage() const
{
    return QStringLiteral("已扫描 %1 / %2 张 Google 迁移二维码，请继续。").arg(received).arg(groupSize);
}

void GoogleBatchCollector::reset()
{
    // Clearing all three lets the next add() open a group with any batch id.
    m_groupId.reset();
    m_groupSize = 0;
    m_received.clear();
}

int GoogleBatchCollector::unsupportedTotal() const
{
    int total = 0;
    for (const auto& [index, batch] : m_received) {
        total += batch.unsupportedCount;
    }
    return total;
}

GoogleBatchCollector::Step GoogleBatchCollector::add(const QString& link)
{
    // Parsing comes first, so a bad link throws before any state changes.
    MigrationBatch batch = GoogleMigration::parseLink(link, m_clock);
    if (m_groupId && *m_groupId != batch.batchId) {
        throw FormatError(QStringLiteral("请先完成当前这一组 Google 迁移二维码的扫描。"));
    }
    if (!m_groupId) {
        m_groupId = batch.batchId;
    }
    m_groupSize = batch.batchSize;
    const qint64 index = batch.batchIndex;
    const auto stored
        = std::find_if(m_received.begin(), m_received.end(), [index](const auto& e) { return e.first == index; });
    // A code read again replaces its first scan, so its entries (and non-TOTP ones) count once.
    if (stored != m_received.end()) {
        stored->second = std::move(batch);
    } else {
        m_received.emplace_back(index, std::move(batch));
    }

    Step step;
    step.received = receivedCount();
    step.groupSize = m_groupSize;
    if (step.received < m_groupSize) {
        return step;
    }

    // Here the group size is at most the number of entries, so the loop is short.
    for (qint64 i = 0; i < m_groupSize; ++i) {
        const auto entry
            = std::find_if(m_received.cbegin(), m_received.cend(), [i](const auto& e) { return e.first == i; });
        // Indexes outside 0 to size−1 also count as received: with size 2, scans of index 0 and 3
        // reach the count, but index 1 is missing, so this throws.
        if (entry == m_received.cend()) {
            throw FormatError(QStringLiteral("Google 迁移二维码批次不完整。"));
        }
        step.accounts.append(entry->second.accounts);
    }
    step.complete = true;
    step.unsupported = unsupportedTotal();
    return step;
}

} // namespace quillkey
