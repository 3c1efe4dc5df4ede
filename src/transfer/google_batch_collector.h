#pragma once

#include "google_migration.h"
#include "platform/clock.h"

#include <QList>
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
    // What one scanned code leads to: more codes are needed, or the group is complete.
    struct Step
    {
        bool complete = false;
        // Distinct codes of the group scanned so far, and the group's size.
        int received = 0;
        qint64 groupSize = 0;
        // When complete: the group's accounts in index order and its non-TOTP entries.
        QList<Account> accounts;
        int unsupported = 0;

        // "已扫描 1 / 2 张 Google 迁移二维码，请继续。"
        [[nodiscard]] QString progressMessage() const;
    };

    explicit GoogleBatchCollector(Clock clock = systemClock())
        : m_clock(std::move(clock))
    { }

    // Takes one scanned migration link and keeps it (a code scanned again replaces the earlier
    // scan). Throws FormatError for a bad link or a code of another group while one is open (both
    // change nothing), and for a complete count with an index missing (the scan is kept). A
    // complete step leaves the group open: reset() once its accounts are stored.
    [[nodiscard]] Step add(const QString& link);

    [[nodiscard]] std::optional<qint64> groupId() const { return m_groupId; }
    [[nodiscard]] qint64 groupSize() const { return m_groupSize; }
    // Non-TOTP entries of the codes scanned so far, each code counted once.
    [[nodiscard]] int unsupportedTotal() const;
    // Distinct indexes scanned so far.
    [[nodiscard]] int receivedCount() const { return static_cast<int>(m_received.size()); }
    void reset();

private:
    Clock m_clock;
    std::optional<qint64> m_groupId;
    qint64 m_groupSize = 0;
    // By batch index, in the order first scanned.
    std::vector<std::pair<qint64, MigrationBatch>> m_received;
};

} // namespace quillkey
