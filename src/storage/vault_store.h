#pragma once

#include "core/account.h"
#include "core/json.h"
#include "platform/clock.h"
#include "secure_document_storage.h"
#include "serial_queue.h"
#include "sync_snapshot.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillkey {

// The single owner of the local state: one vault of accounts per owner (a cloud user's e-mail, or
// "" for the device's own vault), the session, the sync switch and bookkeeping, and the device
// identity, all in one document in the secure store.
//
// The document is loaded on first use (moving old layouts to vaults). Every change is a
// transaction on a copy of the whole document: transactions run one after another in the order
// they were requested, each is written whole before it becomes the document in memory, and
// changed() is emitted after each one. A failed transaction leaves memory and store as they were
// and reaches its caller as an error; the next one runs normally. A failed load reaches every
// reader waiting for it and is tried again by the next access. Reads wait for every change
// requested before them.
class VaultStore : public QObject
{
    Q_OBJECT

public:
    explicit VaultStore(SecureDocumentStorage storage, Clock clock = systemClock(), QObject* parent = nullptr);
    ~VaultStore() override;

    // The document as it is after every change requested so far. Shared and never modified.
    [[nodiscard]] QCoro::Task<std::shared_ptr<const Json>> document();
    // The member's value when it is a text, else none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> getString(QString key);
    // The active vault's accounts in stored order.
    [[nodiscard]] QCoro::Task<QList<Account>> getAccounts();
    [[nodiscard]] QCoro::Task<bool> isSyncEnabled();
    [[nodiscard]] QCoro::Task<SyncSnapshot> loadSyncSnapshot();

    // One transaction with the given change of the document.
    QCoro::Task<> update(std::function<void(Json&)> change);
    QCoro::Task<> setString(QString key, QString text);
    // Appends the account to the active vault, replacing any with the same id, and queues it for sync.
    QCoro::Task<> saveAccount(Account account);
    // The add step of an import as one transaction: appends, in order, each account whose duplicate
    // key and id are neither in the active vault nor among those added before it, queues each for
    // sync, writes once and emits changed() once (not at all when nothing was added). Returns how
    // many were added; when the write fails nothing of the batch is stored.
    [[nodiscard]] QCoro::Task<int> addAccounts(QList<Account> accounts);
    QCoro::Task<> deleteAccount(QString id);
    // Switches to the user's vault (the first user ever takes over the device's own vault) and
    // stores the session; then queues the accounts the service does not know yet.
    QCoro::Task<> signIn(QString accessToken, QString email);
    // Ends the session; the vault stays shown and later changes are queued for the last user.
    QCoro::Task<> signOut();

    QCoro::Task<> setSyncEnabled(bool enabled);
    QCoro::Task<> enqueueUnsynced();
    // These write nothing when the snapshot is no longer current (sign-in, sign-out or the switch
    // changed since it was taken).
    QCoro::Task<> recordSyncError(SyncSnapshot snapshot, QString kind);
    QCoro::Task<> acknowledgeChange(SyncSnapshot snapshot, PendingChange change);
    // Confirmations of several changes in one transaction (one write), each entry still removed only
    // when its revision is the one that was sent.
    QCoro::Task<> acknowledgeChanges(SyncSnapshot snapshot, QList<PendingChange> changes);
    QCoro::Task<> mergeServerAccounts(SyncSnapshot snapshot, QList<Account> accounts);
    // Runs before a merge that would remove accounts of the active vault, with those accounts (an
    // automatic backup keeps them). When it fails, the merge does not happen and fails the same way.
    using RemovalGuard = std::function<QCoro::Task<>(QList<Account> removed)>;
    void setMergeRemovalGuard(RemovalGuard guard) { m_removalGuard = std::move(guard); }

    [[nodiscard]] static bool isSnapshotCurrent(const Json& document, const SyncSnapshot& snapshot);

Q_SIGNALS:
    // After every committed change; not after the load.
    void changed();

private:
    struct PendingLoad
    {
        bool done = false;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    // A change that returns false is dropped: nothing is written and nobody is told.
    QCoro::Task<bool> transact(std::function<bool(Json&)> change);
    // A document as read, with the accounts its load already parsed to check them.
    struct Loaded
    {
        Json document;
        QList<Account> accounts;
    };
    // The accounts of one document, parsed once: the start reads them twice (the load's check and
    // the home screen), and a list of 1,000 takes milliseconds to parse. A write that leaves the
    // list unchanged hands them on to the written document.
    struct AccountsOf
    {
        std::shared_ptr<const Json> document;
        QList<Account> accounts;
    };

    QCoro::Task<std::shared_ptr<const Json>> loaded();
    [[nodiscard]] std::shared_ptr<const Json> cachedDocument() const;
    QCoro::Task<Loaded> load();
    // The accounts of the document, parsed once per document.
    QList<Account> accountsOf(const std::shared_ptr<const Json>& current);

    SecureDocumentStorage m_storage;
    Clock m_clock;
    SerialQueue m_queue;
    std::shared_ptr<const Json> m_document;
    AccountsOf m_accounts;
    std::shared_ptr<PendingLoad> m_pendingLoad;
    RemovalGuard m_removalGuard;
};

} // namespace quillkey
