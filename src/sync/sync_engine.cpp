#include "sync/sync_engine.h"

#include "storage/vault_store.h"
#include "sync/sync_error.h"

namespace quillkey {

namespace {

// Thrown inside a run when the engine went away during a wait: the run stops touching anything.
struct EngineGone
{
};

void ensureAlive(const std::shared_ptr<bool>& alive)
{
    if (!*alive) {
        throw EngineGone {};
    }
}

// The kind a failure of a run is recorded as. Answers that cannot be read are the service's fault
// ("response"); every other format failure comes from the local document ("storage").
QString failureKind(const std::exception_ptr& failure, bool startRead)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SyncError& error) {
        return error.kind();
    } catch (const TransportError& error) {
        return error.kind() == TransportError::Kind::Timeout ? sync_kind::kTimeout : sync_kind::kNetwork;
    } catch (const AnswerFormatError&) {
        return startRead ? sync_kind::kResponse : sync_kind::kStorage;
    } catch (...) {
        return sync_kind::kStorage;
    }
}

} // namespace

struct SyncEngine::Confirmations
{
    QList<PendingChange> changes;
};

SyncEngine::SyncEngine(VaultStore& store, AccountsApi api, SyncTimerFactory timers, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_api(std::move(api))
    , m_timerFactory(std::move(timers))
{
    m_api.setCanceller(&m_canceller);
}

SyncEngine::~SyncEngine()
{
    *m_alive = false;
    stop();
    // A request still on its way ends now; its run sees that the engine is gone and stops.
    m_canceller.cancel();
}

bool SyncEngine::needsSignIn(const SyncSnapshot& status)
{
    return status.enabled && (!status.accessToken || status.error == sync_kind::kAuth);
}

void SyncEngine::notify()
{
    try {
        Q_EMIT changed();
    } catch (...) {
        // A listener's failure is its own; the engine goes on.
    }
}

void SyncEngine::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    m_storeConnection = connect(&m_store, &VaultStore::changed, this, [this] { (void)onStoreChanged(); });
    m_periodicTimer = m_timerFactory();
    m_periodicTimer->onTimeout = [this] { onTick(); };
    m_periodicTimer->start(kTickInterval, true);
    m_debounceTimer = m_timerFactory();
    m_debounceTimer->onTimeout = [this] {
        if (m_started && m_foreground) {
            requestSync(false);
        }
    };
    requestSync(false);
}

void SyncEngine::stop()
{
    m_started = false;
    disconnect(m_storeConnection);
    m_periodicTimer.reset();
    m_debounceTimer.reset();
}

void SyncEngine::onLifecycleChanged(Qt::ApplicationState state)
{
    m_foreground = state == Qt::ApplicationActive;
    // Lifecycle notifications count only while started, as if the engine registered for them then.
    if (m_foreground && m_started) {
        requestSync(false);
    }
}

void SyncEngine::onTick()
{
    const bool somethingToDo = !m_status.pending.isEmpty() || m_status.error.has_value();
    if (m_foreground && m_status.enabled && !needsSignIn(m_status) && m_status.error != sync_kind::kConflict
        && somethingToDo) {
        requestSync(false);
    }
}

QCoro::Task<> SyncEngine::onStoreChanged()
{
    const auto alive = m_alive;
    co_await refreshStatus();
    if (!*alive) {
        co_return;
    }
    // After a failed run local changes do not start runs by themselves; the tick or the user does.
    if (m_started && m_foreground && !m_syncing && m_status.enabled && !m_status.pending.isEmpty() && !m_status.error
        && m_debounceTimer) {
        m_debounceTimer->start(kDebounce, false);
    }
}

QCoro::Task<> SyncEngine::refreshStatus()
{
    const auto alive = m_alive;
    const quint64 generation = ++m_refreshGeneration;
    std::optional<SyncSnapshot> loaded;
    try {
        loaded = co_await m_store.loadSyncSnapshot();
    } catch (...) {
        // The previous status stays.
        co_return;
    }
    if (!*alive || generation != m_refreshGeneration) {
        co_return;
    }
    m_status = std::move(*loaded);
    notify();
}

void SyncEngine::requestSync(bool force)
{
    (void)synchronise(force);
}

QCoro::Task<SyncOutcome> SyncEngine::synchronise(bool force)
{
    if (!m_inFlight) {
        const auto alive = m_alive;
        const auto run = std::make_shared<Run>();
        m_inFlight = run;
        SyncOutcome outcome = co_await runOnce();
        if (*alive && m_inFlight == run) {
            m_inFlight.reset();
        }
        finish(*run, outcome);
        co_return outcome;
    }
    // Awaiters are named: GCC 12 destroys temporaries of a co_await expression twice.
    RunAwaiter running {m_inFlight};
    if (!force) {
        co_return co_await running;
    }
    const auto alive = m_alive;
    const SyncOutcome joined = co_await running;
    if (!*alive) {
        co_return joined;
    }
    // The run in flight may have missed what the forced request is about: one more run after it.
    co_return co_await synchronise(false);
}

void SyncEngine::finish(Run& run, const SyncOutcome& outcome)
{
    run.outcome = outcome;
    run.done = true;
    // The joined requests may start the next run or even end the engine: nothing of `this` here.
    const std::vector<std::coroutine_handle<>> waiters = std::move(run.waiters);
    for (const auto handle : waiters) {
        handle.resume();
    }
}

QCoro::Task<bool> SyncEngine::isStillCurrent(const SyncSnapshot& start)
{
    const auto alive = m_alive;
    const std::shared_ptr<const Json> document = co_await m_store.document();
    ensureAlive(alive);
    co_return VaultStore::isSnapshotCurrent(*document, start);
}

QCoro::Task<> SyncEngine::flush(const SyncSnapshot& start, Confirmations& confirmed)
{
    if (confirmed.changes.isEmpty()) {
        co_return;
    }
    const auto alive = m_alive;
    const QList<PendingChange> batch = std::exchange(confirmed.changes, {});
    co_await m_store.acknowledgeChanges(start, batch);
    ensureAlive(alive);
    // Listeners see the queue shrink batch by batch.
    co_await refreshStatus();
    ensureAlive(alive);
}

QCoro::Task<SyncOutcome::Ending> SyncEngine::passes(
    const SyncSnapshot& start, SyncOutcome& outcome, Confirmations& confirmed)
{
    const auto alive = m_alive;
    const QString token = start.accessToken.value_or(QString());
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const SyncSnapshot current = co_await m_store.loadSyncSnapshot();
        ensureAlive(alive);
        if (!co_await isStillCurrent(start)) {
            co_return SyncOutcome::Ending::Superseded;
        }
        for (const PendingChange& change : current.pending) {
            if (!co_await isStillCurrent(start)) {
                co_await flush(start, confirmed);
                co_return SyncOutcome::Ending::Superseded;
            }
            if (change.deleted) {
                co_await m_api.deleteAccount(token, change.id);
                ensureAlive(alive);
                ++outcome.deleted;
            } else if (change.account) {
                (void)co_await m_api.upsertAccount(token, *change.account);
                ensureAlive(alive);
                ++outcome.sent;
            } else {
                // Queued for an account the vault no longer holds (old documents have such entries):
                // nothing to send; confirmed, so that the list that follows decides.
                ++outcome.skipped;
            }
            confirmed.changes.append(change);
            if (confirmed.changes.size() >= kAcknowledgeBatch) {
                co_await flush(start, confirmed);
            }
        }
        co_await flush(start, confirmed);
        if (!co_await isStillCurrent(start)) {
            co_return SyncOutcome::Ending::Superseded;
        }
        const QList<Account> accounts = co_await m_api.fetchAccounts(token);
        ensureAlive(alive);
        outcome.received = static_cast<int>(accounts.size());
        co_await m_store.mergeServerAccounts(start, accounts);
        ensureAlive(alive);
        if (!co_await isStillCurrent(start)) {
            co_return SyncOutcome::Ending::Superseded;
        }
        const SyncSnapshot after = co_await m_store.loadSyncSnapshot();
        ensureAlive(alive);
        if (after.pending.isEmpty()) {
            co_return SyncOutcome::Ending::Completed;
        }
    }
    co_return SyncOutcome::Ending::ChangesLeft;
}

QCoro::Task<SyncOutcome> SyncEngine::runOnce()
{
    const auto alive = m_alive;
    m_syncing = true;
    m_localError.reset();
    notify();

    SyncOutcome outcome;
    std::optional<SyncSnapshot> start;
    Confirmations confirmed;
    std::exception_ptr failure;
    try {
        co_await m_store.enqueueUnsynced();
        ensureAlive(alive);
        start = co_await m_store.loadSyncSnapshot();
        ensureAlive(alive);
        if (!start->enabled) {
            outcome.ending = SyncOutcome::Ending::Disabled;
        } else if (!start->email) {
            outcome.ending = SyncOutcome::Ending::SignedOut;
        } else if (!start->accessToken || start->accessToken->isEmpty()) {
            co_await m_store.recordSyncError(*start, sync_kind::kAuth);
            ensureAlive(alive);
            outcome.ending = SyncOutcome::Ending::Failed;
            outcome.error = sync_kind::kAuth;
        } else {
            outcome.ending = co_await passes(*start, outcome, confirmed);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        co_return outcome;
    }

    if (failure) {
        const QString kind = failureKind(failure, start.has_value());
        outcome.ending = SyncOutcome::Ending::Failed;
        outcome.error = kind;
        if (start) {
            // What the service confirmed before the failure stays confirmed.
            try {
                co_await flush(*start, confirmed);
            } catch (...) {
                // Those changes stay queued; sending them again is harmless.
            }
            if (!*alive) {
                co_return outcome;
            }
        }
        if (start && start->email) {
            bool recorded = true;
            try {
                co_await m_store.recordSyncError(*start, kind);
            } catch (...) {
                recorded = false;
            }
            if (!*alive) {
                co_return outcome;
            }
            if (!recorded) {
                m_localError = sync_kind::kStorage;
            }
        } else {
            m_localError = kind;
        }
    }

    m_syncing = false;
    co_await refreshStatus();
    if (!*alive) {
        co_return outcome;
    }
    outcome.queued = static_cast<int>(m_status.pending.size());
    notify();
    co_return outcome;
}

} // namespace quillkey
