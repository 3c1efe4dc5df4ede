#include "google_batch_collector.h"

#include "core/errors.h"
#include "import_add.h"
#include "import_messages.h"
#include "platform/dialogs.h"

#include <algorithm>

namespace quillkey {

void GoogleBatchCollector::reset()
{
    m_groupId.reset();
    m_groupSize = 0;
    m_unsupportedTotal = 0;
    m_received.clear();
}

QCoro::Task<> GoogleBatchCollector::add(QString link, ImportContext ctx)
{
    MigrationBatch batch = GoogleMigration::parseLink(link, m_clock);
    if (m_groupId && *m_groupId != batch.batchId) {
        throw FormatError(QStringLiteral("请先完成当前这一组 Google 迁移二维码的扫描。"));
    }
    if (!m_groupId) {
        m_groupId = batch.batchId;
    }
    m_groupSize = batch.batchSize;
    m_unsupportedTotal += batch.unsupportedCount;
    const qint64 index = batch.batchIndex;
    const auto stored
        = std::find_if(m_received.begin(), m_received.end(), [index](const auto& e) { return e.first == index; });
    if (stored != m_received.end()) {
        stored->second = std::move(batch);
    } else {
        m_received.emplace_back(index, std::move(batch));
    }

    const auto received = static_cast<qint64>(m_received.size());
    if (received < m_groupSize) {
        if (ctx.shown()) {
            co_await ctx.dialogs->alert(QStringLiteral("扫码导入"),
                QStringLiteral("已扫描 %1 / %2 张 Google 迁移二维码，请继续。").arg(received).arg(m_groupSize));
        }
        co_return;
    }

    // Here the group size is at most the number of entries, so the loop is short.
    QList<Account> accounts;
    for (qint64 i = 0; i < m_groupSize; ++i) {
        const auto entry
            = std::find_if(m_received.cbegin(), m_received.cend(), [i](const auto& e) { return e.first == i; });
        if (entry == m_received.cend()) {
            throw FormatError(QStringLiteral("Google 迁移二维码批次不完整。"));
        }
        accounts.append(entry->second.accounts);
    }

    // Taken before awaiting: the collector may be gone when the store answers.
    const int unsupported = m_unsupportedTotal;
    const AddOutcome outcome = co_await ImportAdd::addAll(*ctx.store, std::move(accounts));
    if (ctx.shown()) {
        reset();
    }
    co_await ctx.afterImport();
    if (ctx.shown() && (unsupported > 0 || outcome.skipped > 0)) {
        co_await ctx.dialogs->alert(QStringLiteral("导入完成"), ImportMessages::shortMessage(outcome, unsupported));
    }
}

} // namespace quillkey
