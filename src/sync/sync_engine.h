#pragma once

#include "storage/sync_snapshot.h"
#include "sync/accounts_api.h"
#include "sync/sync_requester.h"
#include "sync/sync_timer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace quillkey {

class VaultStore;

// What one run did, for callers that want to tell (the command line).
struct SyncOutcome
{
    enum class Ending {
        Completed, // everything sent and the service's list merged with an empty queue
        ChangesLeft, // the list was merged, but changes made meanwhile are still queued
        Disabled, // cloud sync is switched off
        SignedOut, // no user is signed in
        Superseded, // a sign-in, sign-out or switch change during the run ended it quietly
        Failed, // `error` says how
    };
    Ending ending = Ending::Superseded;
    std::optional<QString> error;
    int sent = 0; // additions and edits the service confirmed
    int deleted = 0; // deletions the service confirmed
    int skipped = 0; // queued changes of accounts gone from the vault, confirmed without a request
    int received = 0; // accounts in the last list fetched
    int queued = 0; // changes still queued after the run
};

// Keeps the signed-in user's vault in step with the service. A run sends the queued changes one at
// a time, in order, then fetches the service's list and merges it; up to three such passes while
// changes keep arriving. One run at a time: a request during a run joins it, a forced one queues
// exactly one more run behind it. Runs never fail: every failure becomes one of the seven kinds,
// stored for the user (or, when that is impossible, kept as localError).
//
// Started, the engine also runs on its own: half a second after the last local change, every 30
// seconds while something is queued or failed (except "auth", which needs a new sign-in, and
// "conflict", which needs the user), and when the application returns to the foreground.
class SyncEngine : public QObject, public SyncRequester
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTickInterval {30'000};
    static constexpr std::chrono::milliseconds kDebounce {500};
    static constexpr int kMaxPasses = 3;
    // Confirmations are written to the store in batches of at most this many changes: one write of
    // the whole document per batch instead of one per change.
    static constexpr int kAcknowledgeBatch = 100;

    SyncEngine(VaultStore& store, AccountsApi api, SyncTimerFactory timers = qtSyncTimers(), QObject* parent = nullptr);
    ~SyncEngine() override;

    void start();
    void stop();
    [[nodiscard]] bool isStarted() const { return m_started; }

    // Asks for a run without waiting for it.
    void requestSync(bool force = false) override;
    // Asks for a run and waits for the run that serves the request; never fails.
    [[nodiscard]] QCoro::Task<SyncOutcome> synchronise(bool force = false);
    // The application's lifecycle: only the active state counts as foreground.
    void onLifecycleChanged(Qt::ApplicationState state);
    // Reloads the status from the store; only the latest of overlapping refreshes publishes.
    QCoro::Task<> refreshStatus();

    [[nodiscard]] const SyncSnapshot& status() const { return m_status; }
    [[nodiscard]] bool syncing() const { return m_syncing; }
    // The kind of the last failure when storing it in the document was impossible.
    [[nodiscard]] const std::optional<QString>& localError() const { return m_localError; }
    // The failure kind the user sees: localError, else the stored one.
    [[nodiscard]] std::optional<QString> shownError() const { return m_localError ? m_localError : m_status.error; }
    [[nodiscard]] bool isForeground() const { return m_foreground; }

    [[nodiscard]] static bool needsSignIn(const SyncSnapshot& status);

Q_SIGNALS:
    // The status, the busy flag or localError changed.
    void changed();

private:
    struct Run
    {
        bool done = false;
        SyncOutcome outcome;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct RunAwaiter
    {
        std::shared_ptr<Run> run;
        [[nodiscard]] bool await_ready() const noexcept { return run->done; }
        void await_suspend(std::coroutine_handle<> handle) { run->waiters.push_back(handle); }
        [[nodiscard]] SyncOutcome await_resume() const { return run->outcome; }
    };
    // Confirmed changes not yet written to the store.
    struct Confirmations;

    static void finish(Run& run, const SyncOutcome& outcome);
    QCoro::Task<SyncOutcome> runOnce();
    QCoro::Task<SyncOutcome::Ending> passes(const SyncSnapshot& start, SyncOutcome& outcome, Confirmations& confirmed);
    QCoro::Task<bool> isStillCurrent(const SyncSnapshot& start);
    QCoro::Task<> flush(const SyncSnapshot& start, Confirmations& confirmed);
    QCoro::Task<> onStoreChanged();
    void onTick();
    void notify();

    VaultStore& m_store;
    AccountsApi m_api;
    SyncTimerFactory m_timerFactory;
    RequestCanceller m_canceller;
    SyncSnapshot m_status;
    bool m_syncing = false;
    std::optional<QString> m_localError;
    std::shared_ptr<Run> m_inFlight;
    std::unique_ptr<SyncTimer> m_periodicTimer;
    std::unique_ptr<SyncTimer> m_debounceTimer;
    bool m_started = false;
    bool m_foreground = true;
    quint64 m_refreshGeneration = 0;
    QMetaObject::Connection m_storeConnection;
    // Cleared when the engine goes, so that a run or refresh still on its way touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillkey
