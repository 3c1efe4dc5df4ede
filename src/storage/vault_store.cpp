#include "vault_store.h"

#include "vault_document.h"

#include <QMetaObject>
#include <QSet>

// Changes are named before they are awaited: GCC 12 miscompiles lambdas with captures that are
// temporaries of a co_await expression (their captured strings end up pointing into the caller's
// frame).

namespace quillkey {

namespace {

// Waits for a load that another reader started.
struct LoadAwaiter
{
    bool& done;
    std::vector<std::coroutine_handle<>>& waiters;
    bool await_ready() const noexcept { return done; }
    void await_suspend(std::coroutine_handle<> handle) { waiters.push_back(handle); }
    void await_resume() const noexcept { }
};

} // namespace

VaultStore::VaultStore(SecureDocumentStorage storage, Clock clock, QObject* parent)
    : QObject(parent)
    , m_storage(std::move(storage))
    , m_clock(std::move(clock))
    , m_queue(this)
{ }

VaultStore::~VaultStore() = default;

QCoro::Task<VaultStore::Loaded> VaultStore::load()
{
    // The migrated (or fresh) document stays in memory only: the first change writes it. A load
    // never writes, so a reader that does not hold the vault lock cannot overwrite a writer's work.
    // Parsed where the store reads (a worker thread for the system keyring): a list of 1,000 accounts
    // is a document of hundreds of kilobytes, read while the window is being made.
    co_return co_await m_storage.readPreparedDocument<Loaded>([](Json document) {
        VaultDocument::migrateToVaults(document);
        // The migration checks the list of an old layout; a migrated one is checked here, so that a
        // damaged list fails the load (and the start shows its retry) instead of every later read.
        QList<Account> accounts = VaultDocument::accounts(document);
        return Loaded {std::move(document), std::move(accounts)};
    });
}

// A copy: QCoro's co_return moves from any non-const lvalue of the result type, a member included.
std::shared_ptr<const Json> VaultStore::cachedDocument() const
{
    return m_document;
}

QCoro::Task<std::shared_ptr<const Json>> VaultStore::loaded()
{
    if (m_document) {
        co_return cachedDocument();
    }
    if (const auto pending = m_pendingLoad) {
        co_await LoadAwaiter {pending->done, pending->waiters};
        if (pending->error) {
            std::rethrow_exception(pending->error);
        }
        co_return cachedDocument();
    }

    const auto pending = std::make_shared<PendingLoad>();
    m_pendingLoad = pending;
    try {
        Loaded result = co_await load();
        m_document = std::make_shared<const Json>(std::move(result.document));
        m_accounts = {m_document, std::move(result.accounts)};
    } catch (...) {
        pending->error = std::current_exception();
    }
    // Forgotten either way, so that a failed load is tried again by the next access.
    m_pendingLoad.reset();
    pending->done = true;
    for (const auto handle : pending->waiters) {
        QMetaObject::invokeMethod(
            this, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    co_return cachedDocument();
}

QCoro::Task<std::shared_ptr<const Json>> VaultStore::document()
{
    co_await m_queue.waitUntilEnded(m_queue.lastIssued());
    co_return co_await loaded();
}

QCoro::Task<bool> VaultStore::transact(std::function<bool(Json&)> change)
{
    const quint64 ticket = m_queue.issue();
    co_await m_queue.waitUntilEnded(ticket - 1);
    const SerialQueue::Turn turn(m_queue, ticket);

    const std::shared_ptr<const Json> current = co_await loaded();
    Json copy = *current;
    if (!change(copy)) {
        co_return false;
    }
    co_await m_storage.writeDocument(copy);
    auto written = std::make_shared<const Json>(std::move(copy));
    // A change that leaves the account list as it was (a token, a setting, the device's id) keeps
    // the accounts parsed from it: the same list, shared, for whoever reads them next.
    if (m_accounts.document == current && VaultDocument::sameAccounts(*current, *written)) {
        m_accounts.document = written;
    } else {
        m_accounts = {};
    }
    m_document = std::move(written);
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<std::optional<QString>> VaultStore::getString(QString key)
{
    const auto current = co_await document();
    co_return VaultDocument::text(*current, toStd(key).c_str());
}

QList<Account> VaultStore::accountsOf(const std::shared_ptr<const Json>& current)
{
    if (m_accounts.document != current) {
        m_accounts = {current, VaultDocument::accounts(*current)};
    }
    // The list is shared, not duplicated.
    return m_accounts.accounts;
}

QCoro::Task<QList<Account>> VaultStore::getAccounts()
{
    const auto current = co_await document();
    co_return accountsOf(current);
}

QCoro::Task<bool> VaultStore::isSyncEnabled()
{
    const auto current = co_await document();
    co_return VaultDocument::isSyncEnabled(*current);
}

QCoro::Task<SyncSnapshot> VaultStore::loadSyncSnapshot()
{
    const auto current = co_await document();
    co_return VaultDocument::syncSnapshot(*current, [this, &current] { return accountsOf(current); });
}

QCoro::Task<> VaultStore::update(std::function<void(Json&)> change)
{
    const std::function<bool(Json&)> commitAlways = [&change](Json& document) {
        change(document);
        return true;
    };
    co_await transact(commitAlways);
}

QCoro::Task<> VaultStore::setString(QString key, QString text)
{
    const std::function<bool(Json&)> change = [&key, &text](Json& document) {
        document[toStd(key)] = toStd(text);
        return true;
    };
    co_await transact(change);
}

QCoro::Task<> VaultStore::saveAccount(Account account)
{
    const std::function<bool(Json&)> change = [&account](Json& document) {
        VaultDocument::saveAccount(document, account);
        return true;
    };
    co_await transact(change);
}

QCoro::Task<int> VaultStore::addAccounts(QList<Account> accounts)
{
    int added = 0;
    const std::function<bool(Json&)> change = [&accounts, &added](Json& document) {
        added = VaultDocument::addAccounts(document, accounts);
        return added > 0;
    };
    if (!co_await transact(change)) {
        co_return 0;
    }
    co_return added;
}

QCoro::Task<> VaultStore::deleteAccount(QString id)
{
    const std::function<bool(Json&)> change = [&id](Json& document) {
        VaultDocument::deleteAccount(document, id);
        return true;
    };
    co_await transact(change);
}

QCoro::Task<> VaultStore::signIn(QString accessToken, QString email)
{
    const std::function<bool(Json&)> change = [&accessToken, &email](Json& document) {
        VaultDocument::signIn(document, accessToken, email);
        return true;
    };
    co_await transact(change);
    co_await enqueueUnsynced();
}

QCoro::Task<> VaultStore::signOut()
{
    const std::function<bool(Json&)> change = [](Json& document) {
        VaultDocument::signOut(document);
        return true;
    };
    co_await transact(change);
}

QCoro::Task<> VaultStore::setSyncEnabled(bool enabled)
{
    const std::function<bool(Json&)> change = [enabled](Json& document) {
        VaultDocument::setSyncEnabled(document, enabled);
        return true;
    };
    co_await transact(change);
    if (enabled) {
        co_await enqueueUnsynced();
    }
}

QCoro::Task<> VaultStore::enqueueUnsynced()
{
    const auto current = co_await document();
    const auto email = VaultDocument::ownerNeedingEnqueue(*current);
    if (!email) {
        co_return;
    }
    const std::function<bool(Json&)> change
        = [&email](Json& document) { return VaultDocument::enqueueUnsynced(document, *email); };
    co_await transact(change);
}

QCoro::Task<> VaultStore::recordSyncError(SyncSnapshot snapshot, QString kind)
{
    const std::function<bool(Json&)> change
        = [&snapshot, &kind](Json& document) { return VaultDocument::recordSyncError(document, snapshot, kind); };
    co_await transact(change);
}

QCoro::Task<> VaultStore::acknowledgeChange(SyncSnapshot snapshot, PendingChange change)
{
    const std::function<bool(Json&)> acknowledge
        = [&snapshot, &change](Json& document) { return VaultDocument::acknowledgeChange(document, snapshot, change); };
    co_await transact(acknowledge);
}

QCoro::Task<> VaultStore::acknowledgeChanges(SyncSnapshot snapshot, QList<PendingChange> changes)
{
    const std::function<bool(Json&)> acknowledge = [&snapshot, &changes](Json& document) {
        return VaultDocument::acknowledgeChanges(document, snapshot, changes);
    };
    co_await transact(acknowledge);
}

QCoro::Task<> VaultStore::mergeServerAccounts(SyncSnapshot snapshot, QList<Account> accounts)
{
    if (m_removalGuard) {
        // The merge tried on a copy tells which local accounts it would remove.
        const std::shared_ptr<const Json> current = co_await document();
        Json trial = *current;
        if (VaultDocument::mergeServerAccounts(trial, snapshot, accounts, m_clock())) {
            QSet<QString> kept;
            for (const Account& account : VaultDocument::accounts(trial)) {
                kept.insert(account.id());
            }
            QList<Account> removed;
            for (const Account& account : VaultDocument::accounts(*current)) {
                if (!kept.contains(account.id())) {
                    removed.append(account);
                }
            }
            if (!removed.isEmpty()) {
                const RemovalGuard guard = m_removalGuard;
                QCoro::Task<> guarding = guard(std::move(removed));
                co_await std::move(guarding);
            }
        }
    }
    const std::function<bool(Json&)> change = [this, &snapshot, &accounts](Json& document) {
        return VaultDocument::mergeServerAccounts(document, snapshot, accounts, m_clock());
    };
    co_await transact(change);
}

bool VaultStore::isSnapshotCurrent(const Json& document, const SyncSnapshot& snapshot)
{
    return VaultDocument::isSnapshotCurrent(document, snapshot);
}

} // namespace quillkey
