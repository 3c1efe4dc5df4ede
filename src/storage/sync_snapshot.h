#pragma once

#include "core/account.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace quillkey {

// One queued local change that the service has not confirmed yet.
struct PendingChange
{
    QString id;
    // Tells one write of the entry from the next; none when the stored entry has none.
    std::optional<QString> revision;
    bool deleted = false;
    // The account with this id in the active vault (the later one if it is there twice).
    std::optional<Account> account;

    friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

// The sync state of the signed-in user as read from the document at one moment.
struct SyncSnapshot
{
    bool enabled = false;
    std::optional<QString> email;
    std::optional<QString> accessToken;
    std::optional<QString> epoch;
    // In the order of sending.
    QList<PendingChange> pending;
    std::optional<QDateTime> lastSuccess;
    std::optional<QString> error;

    friend bool operator==(const SyncSnapshot&, const SyncSnapshot&) = default;
};

} // namespace quillkey
