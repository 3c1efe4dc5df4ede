#include "cloud_user.h"
#include "fault_proxy.h"
#include "local_cloud.h"
#include "storage/vault_document.h"
#include "support/await_task.h"
#include "sync/sync_error.h"
#include "sync_device.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;
using Fault = FaultProxy::Fault;
using Ending = SyncOutcome::Ending;

Q_DECLARE_METATYPE(FaultProxy::Fault)

class TestSyncEngine : public QObject
{
    Q_OBJECT

private:
    LocalCloud m_cloud;
    std::unique_ptr<CloudUser> m_user;
    std::unique_ptr<FaultProxy> m_proxy;
    int m_users = 0;

    // The service through the proxy, with a request limit short enough for the stall cases.
    CloudEndpoint proxied() const
    {
        CloudEndpoint endpoint = m_cloud.endpoint();
        endpoint.baseUrl = m_proxy->baseUrl();
        endpoint.limits.accounts = std::chrono::milliseconds(1500);
        return endpoint;
    }

    std::unique_ptr<SyncDevice> signedInDevice(const QList<Account>& accounts = {})
    {
        auto device = std::make_unique<SyncDevice>(proxied());
        for (const Account& account : accounts) {
            awaitTask(device->store.saveAccount(account));
        }
        awaitTask(device->store.signIn(m_user->token(), m_user->email()));
        return device;
    }

    QList<Account> serverAccounts() { return awaitTask(m_user->list()); }

    static QList<Account> numbered(int count, const QString& prefix = QStringLiteral("acc"))
    {
        QList<Account> accounts;
        for (int i = 0; i < count; ++i) {
            accounts.append(testAccount(prefix + QString::number(i)));
        }
        return accounts;
    }

    QList<FaultProxy::Seen> seenSince(qsizetype from) const { return m_proxy->seen().mid(from); }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        m_user = std::make_unique<CloudUser>(m_cloud, QStringLiteral("sync-owner@example.com"));
        awaitTask(m_user->signUp(), 60000);
        m_proxy = std::make_unique<FaultProxy>(static_cast<quint16>(m_cloud.port()));
        QVERIFY(m_proxy->listen());
    }

    void init()
    {
        m_proxy->clear();
        awaitTask(m_user->removeAll(), 60000);
    }

    // Ids that are no plain path segment reach the service intact, and their deletions too.
    void firstSyncSendsEverythingAndConfirmsInBatches()
    {
        QList<Account> accounts = numbered(230);
        for (const char* odd : {"a/b", "with space", "百分号%", "q?x#y", "~.-_"}) {
            accounts.append(testAccount(QString::fromUtf8(odd)));
        }
        const auto device = signedInDevice(accounts);
        const int writesBefore = device->secure.writeCount();
        const qsizetype seenBefore = m_proxy->seen().size();

        const SyncOutcome outcome = awaitTask(device->engine.synchronise(), 60000);
        QCOMPARE(outcome.ending, Ending::Completed);
        QCOMPARE(outcome.sent, accounts.size());
        QCOMPARE(outcome.received, accounts.size());
        QCOMPARE(outcome.queued, 0);
        QCOMPARE(canonical(serverAccounts()), canonical(accounts));
        const SyncSnapshot status = device->engine.status();
        QVERIFY(status.pending.isEmpty());
        QVERIFY(status.lastSuccess.has_value());
        QCOMPARE(status.error, std::nullopt);
        // 235 confirmations in three writes, then one merge.
        QCOMPARE(device->secure.writeCount() - writesBefore, 4);
        QCOMPARE(seenSince(seenBefore).size(), accounts.size() + 1);

        for (const char* odd : {"a/b", "with space", "百分号%", "q?x#y", "~.-_"}) {
            awaitTask(device->store.deleteAccount(QString::fromUtf8(odd)));
        }
        QCOMPARE(awaitTask(device->engine.synchronise(), 60000).deleted, 5);
        QCOMPARE(canonical(serverAccounts()), canonical(accounts.mid(0, 230)));
        QCOMPARE(canonical(awaitTask(device->store.getAccounts())), canonical(accounts.mid(0, 230)));
    }

    // What each failure of a request is recorded as; the change stays queued and the next run,
    // with the fault gone, converges.
    void failureKinds_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("kind");

        const QByteArray post = "POST";
        const QByteArray get = "GET";
        QTest::newRow("401 on POST") << Fault::Status << 401 << post << sync_kind::kAuth;
        QTest::newRow("403 on GET") << Fault::Status << 403 << get << sync_kind::kAuth;
        QTest::newRow("409 on POST") << Fault::Status << 409 << post << sync_kind::kConflict;
        for (const int status : {400, 413, 415, 422, 431}) {
            QTest::addRow("%d on POST: never accepted", status)
                << Fault::Status << status << post << sync_kind::kConflict;
        }
        for (const int status : {408, 429, 500, 503}) {
            QTest::addRow("%d on POST: try later", status) << Fault::Status << status << post << sync_kind::kServer;
        }
        QTest::newRow("404 on GET") << Fault::Status << 404 << get << sync_kind::kServer;
        QTest::newRow("reset before the service saw it") << Fault::ResetUnseen << 0 << post << sync_kind::kNetwork;
        QTest::newRow("reset after the service stored it") << Fault::ResetSeen << 0 << post << sync_kind::kNetwork;
        QTest::newRow("stall past the limit") << Fault::Stall << 0 << post << sync_kind::kTimeout;
        QTest::newRow("list cut short") << Fault::Truncate << 0 << get << sync_kind::kResponse;
        QTest::newRow("confirmation cut short") << Fault::Truncate << 0 << post << sync_kind::kResponse;
        QTest::newRow("POST answered with another record") << Fault::OtherRecord << 0 << post << sync_kind::kResponse;
    }

    void failureKinds()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(QString, kind);

        // One account already in step, one queued edit and one queued addition.
        const auto device = signedInDevice({testAccount(QStringLiteral("old"))});
        QCOMPARE(awaitTask(device->engine.synchronise()).ending, Ending::Completed);
        const auto lastSuccess = device->engine.status().lastSuccess;
        device->clock.advanceMs(60000);
        awaitTask(device->store.saveAccount(testAccount(QStringLiteral("old"), QStringLiteral("edited"))));
        awaitTask(device->store.saveAccount(testAccount(QStringLiteral("new"))));

        const bool reset = fault == Fault::ResetSeen || fault == Fault::ResetUnseen;
        m_proxy->inject({fault, status, method, 0, reset ? 5 : 1});
        const SyncOutcome failed = awaitTask(device->engine.synchronise(), 20000);
        m_proxy->clear();
        QVERIFY(m_proxy->struck() > 0);
        QCOMPARE(failed.ending, Ending::Failed);
        QCOMPARE(failed.error, kind);
        const SyncSnapshot afterFailure = device->engine.status();
        QCOMPARE(afterFailure.error, kind);
        QCOMPARE(device->engine.localError(), std::nullopt);
        QCOMPARE(afterFailure.lastSuccess, lastSuccess);
        // A failed POST keeps both changes queued; a failed list comes after both were confirmed.
        QCOMPARE(pendingIdsOf(afterFailure),
            method == "POST" ? QStringList({QStringLiteral("old"), QStringLiteral("new")}) : QStringList());
        QCOMPARE(SyncEngine::needsSignIn(afterFailure), kind == sync_kind::kAuth);

        const SyncOutcome retried = awaitTask(device->engine.synchronise(), 20000);
        QCOMPARE(retried.ending, Ending::Completed);
        const QList<Account> expected {
            testAccount(QStringLiteral("old"), QStringLiteral("edited")), testAccount(QStringLiteral("new"))};
        QCOMPARE(canonical(serverAccounts()), canonical(expected));
        QCOMPARE(canonical(awaitTask(device->store.getAccounts())), canonical(expected));
        QCOMPARE(device->engine.status().error, std::nullopt);
        QVERIFY(device->engine.status().pending.isEmpty());
        QVERIFY(device->engine.status().lastSuccess > lastSuccess);
    }

    // Requests during a run join it; a forced one adds exactly one run behind it.
    void joinedAndForcedRequests()
    {
        const auto device = signedInDevice({testAccount(QStringLiteral("a"))});
        m_proxy->inject({Fault::Hold, 0, "POST", 0});
        QSignalSpy held(m_proxy.get(), &FaultProxy::requestHeld);
        auto first = device->engine.synchronise();
        QVERIFY(held.wait(10000));
        auto joined1 = device->engine.synchronise();
        auto joined2 = device->engine.synchronise();
        auto forced = device->engine.synchronise(true);
        auto joinedLater = device->engine.synchronise();
        m_proxy->release();
        QCOMPARE(awaitTask(std::move(first)).ending, Ending::Completed);
        QCOMPARE(awaitTask(std::move(joined1)).sent, 1);
        QCOMPARE(awaitTask(std::move(joined2)).sent, 1);
        QCOMPARE(awaitTask(std::move(joinedLater)).sent, 1);
        const SyncOutcome followUp = awaitTask(std::move(forced));
        QCOMPARE(followUp.ending, Ending::Completed);
        QCOMPARE(followUp.sent, 0); // the follow-up run had nothing left to send
        QCOMPARE(device->runsStarted, 2);
    }

    // Deleting an id the service never held counts as done; a queued change of an account the vault
    // no longer holds is confirmed without a request, and the list decides about it.
    void deletionsAndMissingAccounts()
    {
        awaitTask(m_user->put(testAccount(QStringLiteral("elsewhere"), QStringLiteral("from another device"))));
        const auto device = signedInDevice();
        awaitTask(device->store.saveAccount(testAccount(QStringLiteral("never-sent"))));
        awaitTask(device->store.deleteAccount(QStringLiteral("never-sent")));
        // Old documents hold queue entries of additions whose account is gone.
        const std::function<void(Json&)> orphan = [this](Json& document) {
            Json& state = VaultDocument::syncStateFor(document, m_user->email());
            state["pending"]["orphan"] = Json {{"revision", "r1"}, {"deleted", false}};
            state["pending"]["elsewhere"] = Json {{"revision", "r2"}, {"deleted", false}};
        };
        awaitTask(device->store.update(orphan));
        const qsizetype seenBefore = m_proxy->seen().size();

        const SyncOutcome outcome = awaitTask(device->engine.synchronise());
        QCOMPARE(outcome.ending, Ending::Completed);
        QCOMPARE(outcome.deleted, 1);
        QCOMPARE(outcome.skipped, 2);
        QCOMPARE(outcome.sent, 0);
        QList<QByteArray> methods;
        for (const auto& seen : seenSince(seenBefore)) {
            methods.append(seen.method + ' ' + seen.path);
        }
        QCOMPARE(methods, QList<QByteArray>({"DELETE /api/accounts/never-sent", "GET /api/accounts"}));
        QVERIFY(device->engine.status().pending.isEmpty());
        QCOMPARE(canonical(awaitTask(device->store.getAccounts())),
            canonical({testAccount(QStringLiteral("elsewhere"), QStringLiteral("from another device"))}));
    }

    void accountDeletedOnTheServiceDisappearsLocally()
    {
        const auto device = signedInDevice(numbered(3));
        QCOMPARE(awaitTask(device->engine.synchronise()).ending, Ending::Completed);
        awaitTask(m_user->remove(QStringLiteral("acc1")));
        QCOMPARE(awaitTask(device->engine.synchronise()).ending, Ending::Completed);
        QCOMPARE(idsOf(awaitTask(device->store.getAccounts())), ids({"acc0", "acc2"}));
    }

    // 30 queued changes, the 10th fails: nine are confirmed, the rest wait for the tick.
    void failureMidQueueThenTick()
    {
        const auto device = signedInDevice(numbered(30));
        device->engine.start();
        QTRY_COMPARE_WITH_TIMEOUT(device->runsStarted, 1, 10000);
        // The start's run is under way; the fault hits its tenth POST.
        m_proxy->inject({Fault::ResetUnseen, 0, "POST", 9, 5});
        QTRY_VERIFY_WITH_TIMEOUT(!device->engine.syncing(), 20000);
        m_proxy->clear();
        const SyncSnapshot failed = device->engine.status();
        QCOMPARE(failed.error, sync_kind::kNetwork);
        QCOMPARE(failed.pending.size(), 21);
        QCOMPARE(failed.pending.first().id, QStringLiteral("acc9"));
        QCOMPARE(serverAccounts().size(), 9);

        device->timers.advance(std::chrono::milliseconds(29999));
        QCOMPARE(device->runsStarted, 1);
        device->timers.advance(std::chrono::milliseconds(1));
        QCOMPARE(device->runsStarted, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!device->engine.syncing(), 20000);
        QCOMPARE(device->engine.status().error, std::nullopt);
        QVERIFY(device->engine.status().pending.isEmpty());
        QCOMPARE(canonical(serverAccounts()), canonical(numbered(30)));
    }

    // A burst of local changes makes one run, half a second after the last; an idle tick touches
    // neither the store nor the service.
    void debounceAndIdleTick()
    {
        const auto device = signedInDevice();
        device->engine.start();
        QTRY_VERIFY_WITH_TIMEOUT(device->runsStarted == 1 && !device->engine.syncing(), 10000);

        const QList<Account> burst = numbered(5);
        for (qsizetype i = 0; i < burst.size(); ++i) {
            awaitTask(device->store.saveAccount(burst[i]));
            // The listener has seen the change (and restarted the delay) once the status shows it.
            QTRY_COMPARE_WITH_TIMEOUT(device->engine.status().pending.size(), i + 1, 5000);
            if (i + 1 < burst.size()) {
                device->timers.advance(std::chrono::milliseconds(300));
            }
        }
        device->timers.advance(std::chrono::milliseconds(499));
        QCOMPARE(device->runsStarted, 1);
        device->timers.advance(std::chrono::milliseconds(1));
        QCOMPARE(device->runsStarted, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!device->engine.syncing(), 20000);
        QCOMPARE(serverAccounts().size(), 5);

        const int writes = device->secure.writeCount();
        const qsizetype requests = m_proxy->seen().size();
        device->timers.advance(std::chrono::minutes(5));
        QCOMPARE(device->runsStarted, 2);
        QCOMPARE(device->secure.writeCount(), writes);
        QCOMPARE(m_proxy->seen().size(), requests);
    }

    // Which failures the tick retries on its own: all but "auth" (a new sign-in clears it) and
    // "conflict" (the user asks).
    void tickRetries_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("retried");
        QTest::newRow("network") << Fault::ResetUnseen << 0 << false << sync_kind::kNetwork << true;
        QTest::newRow("timeout") << Fault::Stall << 0 << false << sync_kind::kTimeout << true;
        QTest::newRow("server") << Fault::Status << 503 << false << sync_kind::kServer << true;
        QTest::newRow("response") << Fault::Truncate << 0 << false << sync_kind::kResponse << true;
        QTest::newRow("storage") << Fault::None << 0 << true << sync_kind::kStorage << true;
        QTest::newRow("auth") << Fault::Status << 401 << false << sync_kind::kAuth << false;
        QTest::newRow("conflict") << Fault::Status << 409 << false << sync_kind::kConflict << false;
    }

    void tickRetries()
    {
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(bool, storeFails);
        QFETCH(QString, kind);
        QFETCH(bool, retried);

        const auto device = signedInDevice(numbered(1));
        m_proxy->inject({fault, status, "POST", 0, fault == Fault::ResetUnseen ? 5 : 1});
        if (storeFails) {
            device->secure.failWrite(1); // the confirmation of the POST
        }
        device->engine.start();
        QCOMPARE(device->runsStarted, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!device->engine.syncing(), 20000);
        m_proxy->clear();
        QCOMPARE(device->engine.status().error, kind);
        QCOMPARE(device->engine.status().pending.size(), 1);

        device->timers.advance(std::chrono::seconds(30));
        QCOMPARE(device->runsStarted, retried ? 2 : 1);
        QTRY_VERIFY_WITH_TIMEOUT(!device->engine.syncing(), 20000);
        QCOMPARE(device->engine.status().error, retried ? std::nullopt : std::optional<QString>(kind));
    }

    // In the background neither local changes nor the tick start runs; coming back does.
    void backgroundWaitsForResume()
    {
        const auto device = signedInDevice();
        device->engine.start();
        QTRY_VERIFY_WITH_TIMEOUT(device->runsStarted == 1 && !device->engine.syncing(), 10000);
        device->engine.onLifecycleChanged(Qt::ApplicationInactive);
        awaitTask(device->store.saveAccount(testAccount(QStringLiteral("b"))));
        QTRY_COMPARE_WITH_TIMEOUT(device->engine.status().pending.size(), 1, 5000);
        device->timers.advance(std::chrono::seconds(95));
        QCOMPARE(device->runsStarted, 1);

        device->engine.onLifecycleChanged(Qt::ApplicationActive);
        QCOMPARE(device->runsStarted, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!device->engine.syncing(), 10000);
        QCOMPARE(idsOf(serverAccounts()), ids({"b"}));
    }

    // A sign-out or a switch change while a request is on its way: the run ends quietly and writes
    // nothing afterwards.
    void staleRunWritesNothing_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("signed out") << true;
        QTest::newRow("switched off") << false;
    }

    void staleRunWritesNothing()
    {
        QFETCH(bool, signOut);
        const auto device = signedInDevice(numbered(2));
        m_proxy->inject({Fault::Hold, 0, "POST", 0});
        QSignalSpy held(m_proxy.get(), &FaultProxy::requestHeld);
        auto run = device->engine.synchronise();
        QVERIFY(held.wait(10000));
        if (signOut) {
            awaitTask(device->store.signOut());
        } else {
            awaitTask(device->store.setSyncEnabled(false));
        }
        const auto stored = device->secure.value(SecureDocumentStorage::kStorageKey);
        const int writes = device->secure.writeCount();
        m_proxy->release();
        const SyncOutcome outcome = awaitTask(std::move(run));
        QCOMPARE(outcome.ending, Ending::Superseded);
        QCOMPARE(outcome.error, std::nullopt);
        QCOMPARE(device->secure.writeCount(), writes);
        QCOMPARE(device->secure.value(SecureDocumentStorage::kStorageKey), stored);
        QCOMPARE(device->engine.localError(), std::nullopt);
        // The second account was never sent.
        QCOMPARE(idsOf(serverAccounts()), ids({"acc0"}));
    }

    // The requests of a run follow each other on one connection; when the service has closed it
    // meanwhile (its keep-alive ends), the next run goes on a new one without a failure.
    void requestsShareOneConnection()
    {
        // A plain relay to the service that counts connections and can close them all.
        QTcpServer relay;
        QVERIFY(relay.listen(QHostAddress::LocalHost));
        QList<QPointer<QTcpSocket>> clients;
        connect(&relay, &QTcpServer::newConnection, &relay, [&] {
            while (QTcpSocket* client = relay.nextPendingConnection()) {
                clients.append(client);
                auto* upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_cloud.port()));
                connect(client, &QTcpSocket::readyRead, upstream, [=] { upstream->write(client->readAll()); });
                connect(upstream, &QTcpSocket::readyRead, client, [=] { client->write(upstream->readAll()); });
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
        CloudEndpoint endpoint = m_cloud.endpoint();
        endpoint.baseUrl = QStringLiteral("http://127.0.0.1:") + QString::number(relay.serverPort());
        SyncDevice device(endpoint);
        for (const Account& account : numbered(5)) {
            awaitTask(device.store.saveAccount(account));
        }
        awaitTask(device.store.signIn(m_user->token(), m_user->email()));

        SyncOutcome outcome = awaitTask(device.engine.synchronise(), 60000);
        QCOMPARE(outcome.ending, Ending::Completed);
        QCOMPARE(outcome.sent, 5);
        // Five upserts and the list.
        QCOMPARE(clients.size(), 1);

        for (const QPointer<QTcpSocket>& client : std::as_const(clients)) {
            if (client) {
                client->disconnectFromHost();
            }
        }
        for (const Account& account : numbered(3, QStringLiteral("later"))) {
            awaitTask(device.store.saveAccount(account));
        }
        outcome = awaitTask(device.engine.synchronise(), 60000);
        QCOMPARE(outcome.ending, Ending::Completed);
        QCOMPARE(outcome.sent, 3);
        QCOMPARE(clients.size(), 2);
        QCOMPARE(canonical(serverAccounts()), canonical(numbered(5) + numbered(3, QStringLiteral("later"))));
        QCOMPARE(device.engine.status().pending.size(), 0);
    }

    // An engine that goes while its request is on its way abandons the request and writes nothing.
    void engineGoesDuringRequest()
    {
        const auto device = signedInDevice(numbered(2));
        auto engine = std::make_unique<SyncEngine>(device->store, AccountsApi(proxied()), device->timers.factory());
        m_proxy->inject({Fault::Hold, 0, "POST", 0});
        QSignalSpy held(m_proxy.get(), &FaultProxy::requestHeld);
        auto run = engine->synchronise();
        QVERIFY(held.wait(10000));
        const int writes = device->secure.writeCount();
        engine.reset();
        const SyncOutcome outcome = awaitTask(std::move(run));
        QCOMPARE(outcome.sent, 0);
        m_proxy->release();
        // The store still works, and the other engine of the device finds both changes queued.
        QCOMPARE(device->secure.writeCount(), writes);
        QCOMPARE(awaitTask(device->engine.synchronise()).ending, Ending::Completed);
        QCOMPARE(idsOf(serverAccounts()), ids({"acc0", "acc1"}));
    }

    // Failures that cannot be stored in the document stay with the engine.
    void localErrors()
    {
        // The document cannot be read at all: nothing to record it in.
        {
            auto device = std::make_unique<SyncDevice>(proxied());
            Json document {{VaultDocument::kVaults, Json::object()}, {VaultDocument::kActiveOwner, ""}};
            VaultDocument::writeAccounts(document, numbered(1));
            VaultDocument::signIn(document, m_user->token(), m_user->email());
            device->secure.setValue(SecureDocumentStorage::kStorageKey, SecureDocumentStorage::encode(document));
            device->secure.failRead(1);
            const SyncOutcome outcome = awaitTask(device->engine.synchronise());
            QCOMPARE(outcome.error, sync_kind::kStorage);
            QCOMPARE(device->engine.localError(), sync_kind::kStorage);
            QCOMPARE(device->engine.shownError(), sync_kind::kStorage);
            // Readable again: the next run clears it.
            QCOMPARE(awaitTask(device->engine.synchronise()).ending, Ending::Completed);
            QCOMPARE(device->engine.localError(), std::nullopt);
        }
        // The service fails and recording that fails too.
        {
            const auto device = signedInDevice(numbered(1));
            (void)awaitTask(device->engine.refreshStatus());
            m_proxy->inject({Fault::Status, 500, "POST", 0});
            device->secure.failWrite(1);
            const SyncOutcome outcome = awaitTask(device->engine.synchronise());
            QCOMPARE(outcome.error, sync_kind::kServer);
            QCOMPARE(device->engine.localError(), sync_kind::kStorage);
            QCOMPARE(device->engine.status().error, std::nullopt);
            QCOMPARE(device->engine.status().pending.size(), 1);
        }
        // Signed in without a token: "auth", stored.
        {
            const auto device = signedInDevice(numbered(1));
            const std::function<void(Json&)> dropToken
                = [](Json& document) { document.erase(VaultDocument::kAccessToken); };
            awaitTask(device->store.update(dropToken));
            const qsizetype requests = m_proxy->seen().size();
            const SyncOutcome outcome = awaitTask(device->engine.synchronise());
            QCOMPARE(outcome.error, sync_kind::kAuth);
            QCOMPARE(device->engine.status().error, sync_kind::kAuth);
            QCOMPARE(device->engine.localError(), std::nullopt);
            QVERIFY(SyncEngine::needsSignIn(device->engine.status()));
            QCOMPARE(m_proxy->seen().size(), requests);
        }
    }

    // Overlapping refreshes: only the latest publishes.
    void latestRefreshWins()
    {
        const auto device = signedInDevice(numbered(1));
        QSignalSpy changed(&device->engine, &SyncEngine::changed);
        // Both wait behind the change; the older one finishes first and must not publish.
        auto change = device->store.saveAccount(testAccount(QStringLiteral("later")));
        auto older = device->engine.refreshStatus();
        auto newer = device->engine.refreshStatus();
        awaitTask(std::move(change));
        awaitTask(std::move(older));
        awaitTask(std::move(newer));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(pendingIdsOf(device->engine.status()), ids({"acc0", "later"}));
    }

    // Two devices of one user change the same vault at once, including an account deleted on one
    // and edited on the other; whoever sends last wins that account, and all three lists agree.
    void twoDevicesConverge_data()
    {
        QTest::addColumn<bool>("aLast");
        QTest::newRow("A sends last") << true;
        QTest::newRow("B sends last") << false;
    }

    void twoDevicesConverge()
    {
        QFETCH(bool, aLast);

        const QList<Account> shared = numbered(4, QStringLiteral("s"));
        const auto a = signedInDevice(shared);
        QCOMPARE(awaitTask(a->engine.synchronise()).ending, Ending::Completed);
        const auto b = signedInDevice();
        QCOMPARE(awaitTask(b->engine.synchronise()).ending, Ending::Completed);
        QCOMPARE(canonical(awaitTask(b->store.getAccounts())), canonical(shared));

        // A edits s0, deletes s1 and s2, adds a-new. B edits s1 (deleted on A), edits s3, deletes s0
        // (edited on A), adds b-new.
        const Account s0A = testAccount(QStringLiteral("s0"), QStringLiteral("edited on A"));
        const Account s1B = testAccount(QStringLiteral("s1"), QStringLiteral("edited on B"));
        const Account s3B = testAccount(QStringLiteral("s3"), QStringLiteral("edited on B"));
        awaitTask(a->store.saveAccount(s0A));
        awaitTask(a->store.deleteAccount(QStringLiteral("s1")));
        awaitTask(a->store.deleteAccount(QStringLiteral("s2")));
        awaitTask(a->store.saveAccount(testAccount(QStringLiteral("a-new"))));
        awaitTask(b->store.saveAccount(s1B));
        awaitTask(b->store.saveAccount(s3B));
        awaitTask(b->store.deleteAccount(QStringLiteral("s0")));
        awaitTask(b->store.saveAccount(testAccount(QStringLiteral("b-new"))));

        SyncDevice& first = aLast ? *b : *a;
        SyncDevice& last = aLast ? *a : *b;
        QCOMPARE(awaitTask(first.engine.synchronise()).ending, Ending::Completed);
        QCOMPARE(awaitTask(last.engine.synchronise()).ending, Ending::Completed);
        QCOMPARE(awaitTask(first.engine.synchronise()).ending, Ending::Completed);

        const QList<Account> server = serverAccounts();
        QCOMPARE(canonical(awaitTask(a->store.getAccounts())), canonical(server));
        QCOMPARE(canonical(awaitTask(b->store.getAccounts())), canonical(server));
        QVERIFY(a->engine.status().pending.isEmpty());
        QVERIFY(b->engine.status().pending.isEmpty());

        // The device that sends last decides both contested accounts: its edit recreates the one the
        // other deleted, and its deletion removes the one the other edited.
        QList<Account> expected {s3B, testAccount(QStringLiteral("a-new")), testAccount(QStringLiteral("b-new"))};
        expected.append(aLast ? s0A : s1B);
        QCOMPARE(canonical(server), canonical(expected));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_sync_engine.moc"
