/*
 * Drives a sync device through seeded random rounds, each made of local edits, edits from another
 * client and one sync run that a FaultProxy between device and service breaks with a chosen fault.
 * scenario keeps two maps: server holds what the service has apart from this device, and local
 * holds this device's last change per id. After the rounds it merges the two maps into the
 * expected account set. Each faulty run is checked against the fault's kind and against the part
 * of the pending queue confirmed before the fault. A final clean run must leave device and service
 * equal to the expectation, and randomFaultsConverge repeats all this for consecutive seeds.
 */
#include "cloud_user.h"
#include "fault_proxy.h"
#include "local_cloud.h"
#include "support/await_task.h"
#include "sync/sync_error.h"
#include "sync_device.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;
using Fault = FaultProxy::Fault;
using Ending = SyncOutcome::Ending;

namespace {

// One injected failure: the proxy fault, an HTTP status that is nonzero only for Status faults,
// the error kind the sync run must report, and the request methods it may be aimed at.
struct FaultCase
{
    Fault fault;
    int status;
    QString kind;
    QList<QByteArray> methods; // the requests it can strike
};

const QList<FaultCase>& faultCases()
{
    // Statuses 400 and 409 both map to kConflict. Truncate is never aimed at DELETE, and
    // OtherRecord is aimed only at POST.
    static const QList<FaultCase> cases {
        {Fault::ResetUnseen, 0, sync_kind::kNetwork, {"POST", "DELETE", "GET"}},
        {Fault::ResetSeen, 0, sync_kind::kNetwork, {"POST", "DELETE", "GET"}},
        {Fault::Stall, 0, sync_kind::kTimeout, {"POST", "DELETE", "GET"}},
        {Fault::Status, 401, sync_kind::kAuth, {"POST", "DELETE", "GET"}},
        {Fault::Status, 409, sync_kind::kConflict, {"POST", "DELETE", "GET"}},
        {Fault::Status, 400, sync_kind::kConflict, {"POST", "DELETE", "GET"}},
        {Fault::Status, 500, sync_kind::kServer, {"POST", "DELETE", "GET"}},
        {Fault::Truncate, 0, sync_kind::kResponse, {"POST", "GET"}},
        {Fault::OtherRecord, 0, sync_kind::kResponse, {"POST"}},
    };
    return cases;
}

// Returns fallback when the variable is unset or not an integer, as reported through ok; a
// variable set to 0 keeps 0.
int environmentNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

// Randomised sequences of local and remote changes with one fault injected per run, then a run
// without faults. Each fault must end in its kind and keep the unconfirmed part of the queue; at
// the end the vault, the model and the service agree, with no account lost or twice and nothing
// queued. QUILLKEY_SYNC_SEED and QUILLKEY_SYNC_RUNS choose the seeds (a failure names its seed).
class TestSyncFaults : public QObject
{
    Q_OBJECT

private:
    LocalCloud m_cloud;
    std::unique_ptr<CloudUser> m_user;
    std::unique_ptr<FaultProxy> m_proxy;

    // The local cloud's endpoint with its base URL moved to the proxy, and an accounts limit of
    // 1500 ms, far below the 30000 ms that awaitTask allows a sync run.
    CloudEndpoint proxied() const
    {
        CloudEndpoint endpoint = m_cloud.endpoint();
        endpoint.baseUrl = m_proxy->baseUrl();
        endpoint.limits.accounts = std::chrono::milliseconds(1500);
        return endpoint;
    }

    void scenario(quint32 seed)
    {
        QRandomGenerator random(seed);
        // Each seed names its accounts with its own prefix, e.g. seed 7 gives r7-0, r7-1, …, so
        // ids never repeat across seeds on the shared service.
        const QString prefix = QStringLiteral("r%1-").arg(seed);
        int nextId = 0;
        auto newAccount = [&] { return testAccount(prefix + QString::number(nextId++)); };

        // Resets the proxy and empties the service that the previous seed left behind, before a
        // fresh device is made.
        m_proxy->clear();
        awaitTask(m_user->removeAll(), 60000);
        SyncDevice device(proxied());
        QList<Account> initial;
        // Between 0 and 5 accounts are saved before sign-in, so the first run has them to upload;
        // that run has no fault and must complete.
        for (int i = static_cast<int>(random.bounded(6)); i > 0; --i) {
            initial.append(newAccount());
        }
        for (const Account& account : std::as_const(initial)) {
            awaitTask(device.store.saveAccount(account));
        }
        awaitTask(device.store.signIn(m_user->token(), m_user->email()));
        QCOMPARE(awaitTask(device.engine.synchronise(), 30000).ending, Ending::Completed);

        // What the service holds apart from this device's changes, and this device's changes.
        QMap<QString, Account> server;
        for (const Account& account : std::as_const(initial)) {
            server.insert(account.id(), account);
        }
        // A value records an addition or edit and nullopt records a deletion; a later change to
        // the same id overwrites the earlier one, so only the last change counts.
        QMap<QString, std::optional<Account>> local;

        const int rounds = 1 + static_cast<int>(random.bounded(3));
        for (int round = 0; round < rounds; ++round) {
            // Between 1 and 5 local operations; on an empty vault only additions are possible,
            // otherwise add, edit and delete are equally likely.
            for (int op = 1 + static_cast<int>(random.bounded(5)); op > 0; --op) {
                const QList<Account> present = awaitTask(device.store.getAccounts());
                const quint32 kind = present.isEmpty() ? 0 : random.bounded(3);
                if (kind == 0) {
                    const Account added = newAccount();
                    awaitTask(device.store.saveAccount(added));
                    local.insert(added.id(), added);
                } else {
                    const Account& target = present[random.bounded(static_cast<int>(present.size()))];
                    if (kind == 1) {
                        const Account edited(target.id(), target.name() + u'+', target.issuer(), target.secret());
                        awaitTask(device.store.saveAccount(edited));
                        local.insert(edited.id(), edited);
                    } else {
                        awaitTask(device.store.deleteAccount(target.id()));
                        local.insert(target.id(), std::nullopt);
                    }
                }
            }
            // Another device: only accounts this one never touched, so that the outcome is known.
            for (int op = static_cast<int>(random.bounded(3)); op > 0; --op) {
                // Ids this device never changed, so that a remote edit or delete never meets a
                // local change to the same account and the merged result stays predictable.
                QStringList untouched;
                for (auto it = server.cbegin(); it != server.cend(); ++it) {
                    if (!local.contains(it.key())) {
                        untouched.append(it.key());
                    }
                }
                // With nothing untouched, the other client can only add.
                const quint32 kind = untouched.isEmpty() ? 0 : random.bounded(3);
                if (kind == 0) {
                    const Account added = newAccount();
                    awaitTask(m_user->put(added));
                    server.insert(added.id(), added);
                } else {
                    const QString id = untouched[random.bounded(static_cast<int>(untouched.size()))];
                    if (kind == 1) {
                        const Account edited(
                            id, server[id].name() + QStringLiteral(" (B)"), server[id].issuer(), server[id].secret());
                        awaitTask(m_user->put(edited));
                        server.insert(id, edited);
                    } else {
                        awaitTask(m_user->remove(id));
                        server.remove(id);
                    }
                }
            }

            // One faulty run.
            const FaultCase& fault = faultCases()[random.bounded(static_cast<int>(faultCases().size()))];
            const QByteArray method = fault.methods[random.bounded(static_cast<int>(fault.methods.size()))];
            const int skip = static_cast<int>(random.bounded(3));
            const SyncSnapshot before = awaitTask(device.store.loadSyncSnapshot());
            // seen() is read from this index on, so only the requests of the faulty run are
            // counted below.
            const qsizetype seenBefore = m_proxy->seen().size();
            const bool reset = fault.fault == Fault::ResetSeen || fault.fault == Fault::ResetUnseen;
            m_proxy->inject({fault.fault, fault.status, method, skip, reset ? 5 : 1});
            const SyncOutcome outcome = awaitTask(device.engine.synchronise(), 30000);
            const QList<FaultProxy::Seen> seen = m_proxy->seen().mid(seenBefore);
            const SyncSnapshot after = awaitTask(device.store.loadSyncSnapshot());
            m_proxy->clear();
            if (m_proxy->struck() == 0) {
                // Fewer requests than the skip: the run went through.
                QCOMPARE(outcome.ending, Ending::Completed);
                QVERIFY(after.pending.isEmpty());
                continue;
            }
            QCOMPARE(outcome.ending, Ending::Failed);
            QCOMPARE(outcome.error, fault.kind);
            QCOMPARE(after.error, fault.kind);
            // The changes sent before the fault are confirmed, the struck one and all after it stay.
            qsizetype confirmed = 0;
            for (const FaultProxy::Seen& request : seen) {
                if (request.fault != Fault::None) {
                    break;
                }
                if (request.method != "GET") {
                    ++confirmed;
                }
            }
            QCOMPARE(pendingIdsOf(after), pendingIdsOf(before).mid(confirmed));
        }

        // The fault is gone: one run brings everything in step.
        const SyncOutcome clean = awaitTask(device.engine.synchronise(), 30000);
        QCOMPARE(clean.ending, Ending::Completed);
        // The service's own state overlaid with the device's last change per id: a value adds or
        // replaces that id, and nullopt removes it.
        QMap<QString, Account> expected = server;
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            if (it.value()) {
                expected.insert(it.key(), *it.value());
            } else {
                expected.remove(it.key());
            }
        }
        const QList<Account> onDevice = awaitTask(device.store.getAccounts());
        const QList<Account> onService = awaitTask(m_user->list());
        const QStringList deviceIds = idsOf(onDevice);
        const QStringList serviceIds = idsOf(onService);
        // A set as large as the list proves that no id appears twice, on the device and on the
        // service alike.
        QCOMPARE(QSet<QString>(deviceIds.cbegin(), deviceIds.cend()).size(), deviceIds.size());
        QCOMPARE(QSet<QString>(serviceIds.cbegin(), serviceIds.cend()).size(), serviceIds.size());
        QCOMPARE(canonical(onDevice), canonical(expected.values()));
        QCOMPARE(canonical(onService), canonical(expected.values()));
        const SyncSnapshot end = awaitTask(device.store.loadSyncSnapshot());
        QVERIFY(end.pending.isEmpty());
        QCOMPARE(end.error, std::nullopt);
    }

private Q_SLOTS:
    // Starts the local cloud, signs up the one user that every seed shares, and puts the proxy in
    // front of the cloud's port; why carries the reason when the cloud fails to start.
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        m_user = std::make_unique<CloudUser>(m_cloud, QStringLiteral("faults@example.com"));
        awaitTask(m_user->signUp(), 60000);
        m_proxy = std::make_unique<FaultProxy>(static_cast<quint16>(m_cloud.port()));
        QVERIFY(m_proxy->listen());
    }

    // QTest::currentTestFailed is checked after each seed because a failing QCOMPARE inside
    // scenario returns only from scenario, not from this loop. The defaults run seeds 1 to 100.
    void randomFaultsConverge()
    {
        const int first = environmentNumber("QUILLKEY_SYNC_SEED", 1);
        const int runs = environmentNumber("QUILLKEY_SYNC_RUNS", 100);
        for (int i = 0; i < runs; ++i) {
            const auto seed = static_cast<quint32>(first + i);
            scenario(seed);
            if (QTest::currentTestFailed()) {
                qWarning("failing seed: %u (QUILLKEY_SYNC_SEED=%u QUILLKEY_SYNC_RUNS=1 repeats it)", seed, seed);
                return;
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncFaults)
#include "tst_sync_faults.moc"
