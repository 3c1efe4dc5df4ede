#pragma once

#include "google_migration.h"
#include "import_context.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace quillkey {

// Joins the scanned codes of one Google migration group into one import. Lives as long as the
// screen that scans; nothing of it is stored.
class GoogleBatchCollector
{
public:
    explicit GoogleBatchCollector(Clock clock = systemClock())
        : m_clock(std::move(clock))
    { }

    // Takes one scanned migration link. Until the group is complete it shows the progress alert
    // "扫码导入"; the code that completes it imports the group's accounts in index order and, when
    // something was skipped or unsupported, shows "导入完成". Throws FormatError for a bad link, a
    // code of another group while one is open, or a complete count with an index missing.
    // The collector is not touched once ctx.stillShown() turns false.
    [[nodiscard]] QCoro::Task<> add(QString link, ImportContext ctx);

    [[nodiscard]] std::optional<qint64> groupId() const { return m_groupId; }
    [[nodiscard]] qint64 groupSize() const { return m_groupSize; }
    [[nodiscard]] int unsupportedTotal() const { return m_unsupportedTotal; }
    // Distinct indexes scanned so far.
    [[nodiscard]] int receivedCount() const { return static_cast<int>(m_received.size()); }
    void reset();

private:
    Clock m_clock;
    std::optional<qint64> m_groupId;
    qint64 m_groupSize = 0;
    int m_unsupportedTotal = 0;
    // By batch index, in the order first scanned.
    std::vector<std::pair<qint64, MigrationBatch>> m_received;
};

} // namespace quillkey
