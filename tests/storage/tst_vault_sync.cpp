/*
 * Tests for the vault store's cloud-sync bookkeeping: the on/off switch, the epoch, and a
 * per-owner state that holds a queue of pending changes and a list of known ids. Each test seeds a
 * VaultHarness with a JSON document built by the helpers below. It then drives the vault through
 * awaitTask and reads the secure store back to check what was written, how often, and in which key
 * order. Snapshots taken by loadSyncSnapshot are passed to the acknowledge, merge and error
 * writers. One test checks that such a snapshot is rejected once sign-in or the switch has changed
 * since it was taken.
 */
#include "core/errors.h"
#include "support/await_task.h"
#include "vault_harness.h"

#include <QSignalSpy>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;

namespace {

// The owner e-mail is the key of every per-owner map (vaults, sync state); kEmailKey is its
// std::string form for indexing Json.
const QString kEmail = QStringLiteral("owner@example.com");
const std::string kEmailKey = kEmail.toStdString();

// Signed in as kEmail with the given vault and, optionally, a sync state.
Json signedIn(const QStringList& ids, const Json& state = nullptr)
{
    // Starts from the vault layout with kEmail as the active owner, then adds the auth token and
    // e-mail that make the owner count as signed in, plus a fixed epoch that tests compare
    // against.
    Json document = vaultDocument(ids, kEmail);
    document["cloud_sync_last_owner_v1"] = kEmailKey;
    document["cloud_sync_epoch_v1"] = "11111111-1111-4111-8111-111111111111";
    document["auth_access_token_v1"] = "token";
    document["auth_user_email_v1"] = kEmailKey;
    // With the default null state no cloud_sync_state_v1 member is written at all, which lets
    // enqueueUnsynced check that an empty state is created.
    if (!state.is_null()) {
        document["cloud_sync_state_v1"] = Json::object();
        document["cloud_sync_state_v1"][kEmailKey] = state;
    }
    return document;
}

// Each pending id gets revision "rev-<id>", and its deleted flag is set only if the id is also in
// deleted; for example syncState({"d","k"}, {"a","d","b"}, {"d"}) queues a, d (deletion) and b,
// and knows d and k.
Json syncState(const QStringList& known, const QStringList& pending = {}, const QStringList& deleted = {})
{
    Json state = Json::object();
    state["pending"] = Json::object();
    for (const QString& id : pending) {
        state["pending"][id.toStdString()]
            = Json {{"revision", "rev-" + id.toStdString()}, {"deleted", deleted.contains(id)}};
    }
    // knownIds keeps the order given, so tests can check where confirmed ids are appended.
    state["knownIds"] = Json::array();
    for (const QString& id : known) {
        state["knownIds"].push_back(id.toStdString());
    }
    return state;
}

// Reads the kEmail entry of the per-owner sync state map.
Json stateOf(const Json& document)
{
    return document["cloud_sync_state_v1"][kEmailKey];
}

QStringList knownOf(const Json& state)
{
    // Keeps the stored order, so comparisons against expected lists also check order.
    QStringList ids;
    for (const Json& id : state["knownIds"]) {
        ids.append(QString::fromStdString(id.get<std::string>()));
    }
    return ids;
}

QStringList pendingIds(const SyncSnapshot& snapshot)
{
    // Ids in snapshot queue order, which the tests expect to match the stored queue's key order.
    QStringList ids;
    for (const PendingChange& change : snapshot.pending) {
        ids.append(change.id);
    }
    return ids;
}

} // namespace

// Each slot with a _data twin is data-driven: QTest runs it once per row that the twin adds.
class TestVaultSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void switchReading_data();
    void switchReading();
    void switchRenewsEpochAndQueuesOnEnabling();
    void editingTwiceKeepsOneEntryInPlace();
    void enqueueUnsynced();
    void snapshotReading();
    void lastSuccessReading_data();
    void lastSuccessReading();
    void acknowledge_data();
    void acknowledge();
    void acknowledgeBatch_data();
    void acknowledgeBatch();
    void merge_data();
    void merge();
    void staleSnapshotWritesNothing_data();
    void staleSnapshotWritesNothing();
    void wrongShapesFail_data();
    void wrongShapesFail();
};

void TestVaultSync::switchReading_data()
{
    QTest::addColumn<QByteArray>("value"); // JSON of the member, empty when absent
    QTest::addColumn<bool>("enabled");
    // Only an absent member or the exact lowercase text "true" reads as enabled; "TRUE", "false"
    // and empty text all read as off.
    QTest::newRow("absent") << QByteArray() << true;
    QTest::newRow("true") << QByteArray("\"true\"") << true;
    QTest::newRow("TRUE") << QByteArray("\"TRUE\"") << false;
    QTest::newRow("false") << QByteArray("\"false\"") << false;
    QTest::newRow("empty text") << QByteArray("\"\"") << false;
}

void TestVaultSync::switchReading()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);
    Json document = vaultDocument({});
    // An empty value leaves the member absent rather than storing an empty string.
    if (!value.isEmpty()) {
        document["cloud_sync_enabled_v1"] = parseJson(value);
    }
    VaultHarness h(document);
    // The switch query and the snapshot's enabled flag must agree for every row.
    QCOMPARE(awaitTask(h.vault.isSyncEnabled()), enabled);
    QCOMPARE(awaitTask(h.vault.loadSyncSnapshot()).enabled, enabled);
}

void TestVaultSync::switchRenewsEpochAndQueuesOnEnabling()
{
    // a is already known and b is not, so enabling later queues only b.
    Json document = signedIn(qsl({"a", "b"}), syncState(qsl({"a"})));
    document["cloud_sync_enabled_v1"] = "false";
    VaultHarness h(document);

    // Nothing is queued while the switch is off, not even by an explicit request.
    awaitTask(h.vault.enqueueUnsynced());
    // keysOf lists keys in the Json object's iteration order, so this checks that the queue stayed
    // empty.
    QCOMPARE(keysOf(stateOf(h.stored())["pending"]), QStringList());

    awaitTask(h.vault.setSyncEnabled(true));
    Json stored = h.stored();
    QCOMPARE_JSON(stored["cloud_sync_enabled_v1"], Json("true"));
    // Enabling replaces the epoch with a new value.
    QVERIFY(stored["cloud_sync_epoch_v1"] != document["cloud_sync_epoch_v1"]);
    QCOMPARE(keysOf(stateOf(stored)["pending"]), qsl({"b"}));
    const Json epoch = stored["cloud_sync_epoch_v1"];

    // Switching off keeps the queue.
    awaitTask(h.vault.setSyncEnabled(false));
    stored = h.stored();
    QCOMPARE_JSON(stored["cloud_sync_enabled_v1"], Json("false"));
    // Disabling also replaces the epoch, so it differs from the one enabling wrote.
    QVERIFY(stored["cloud_sync_epoch_v1"] != epoch);
    QCOMPARE(keysOf(stateOf(stored)["pending"]), qsl({"b"}));
}

void TestVaultSync::editingTwiceKeepsOneEntryInPlace()
{
    VaultHarness h(signedIn({}, syncState({})));
    awaitTask(h.vault.saveAccount(account(QStringLiteral("a"))));
    awaitTask(h.vault.saveAccount(account(QStringLiteral("b"))));
    // Kept to prove that the second save of a replaces the revision instead of adding a second
    // entry.
    const Json firstRevision = stateOf(h.stored())["pending"]["a"]["revision"];
    awaitTask(h.vault.saveAccount(account(QStringLiteral("a"), QStringLiteral("edited"))));

    const Json pending = stateOf(h.stored())["pending"];
    // a stays ahead of b in the queue even though it was edited last.
    QCOMPARE(keysOf(pending), qsl({"a", "b"}));
    QVERIFY(pending["a"]["revision"] != firstRevision);
    QCOMPARE_JSON(pending["a"]["deleted"], Json(false));
    // The list order follows the edit; the queue order does not.
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"b", "a"}));

    // A deletion replaces the entry in place too.
    awaitTask(h.vault.deleteAccount(QStringLiteral("a")));
    // Key order is still a, b; only the flag changes.
    QCOMPARE(keysOf(stateOf(h.stored())["pending"]), qsl({"a", "b"}));
    QCOMPARE_JSON(stateOf(h.stored())["pending"]["a"]["deleted"], Json(true));
}

void TestVaultSync::enqueueUnsynced()
{
    // A signed-in owner without a state and with an empty vault gets an empty state.
    {
        // No state argument, so the document has no cloud_sync_state_v1 yet.
        VaultHarness h(signedIn({}));
        awaitTask(h.vault.enqueueUnsynced());
        // Compact text checks the exact member order: pending first, then knownIds.
        QCOMPARE(dumpJson(stateOf(h.stored())), QByteArray("{\"pending\":{},\"knownIds\":[]}"));
    }
    // Accounts neither known nor queued are queued in list order; nothing else changes.
    {
        // The vault list is c, b, a, x, with b known and x queued; only c and a are new, so the
        // queue becomes x (its original entry untouched) followed by c and a in list order.
        Json state = syncState(qsl({"b"}), qsl({"x"}));
        VaultHarness h(signedIn(qsl({"c", "b", "a", "x"}), state));
        QSignalSpy changed(&h.vault, &VaultStore::changed);
        awaitTask(h.vault.enqueueUnsynced());
        const Json pending = stateOf(h.stored())["pending"];
        QCOMPARE(keysOf(pending), qsl({"x", "c", "a"}));
        QCOMPARE_JSON(pending["x"], state["pending"]["x"]);
        // One write emits exactly one changed signal.
        QCOMPARE(changed.count(), 1);

        // With nothing left to queue it writes nothing at all.
        const int writes = h.store.writeCount();
        // Second call finds nothing new; the unchanged write count shows the store is not
        // rewritten.
        awaitTask(h.vault.enqueueUnsynced());
        QCOMPARE(h.store.writeCount(), writes);
        QCOMPARE(changed.count(), 1);
    }
    // Signed out: nothing.
    {
        Json document = signedIn(qsl({"a"}));
        // Removing e-mail and token signs the owner out even though cloud_sync_last_owner_v1
        // remains.
        document.erase("auth_user_email_v1");
        document.erase("auth_access_token_v1");
        VaultHarness h(document);
        awaitTask(h.vault.enqueueUnsynced());
        QVERIFY(!h.stored().contains("cloud_sync_state_v1"));
    }
}

void TestVaultSync::snapshotReading()
{
    // Known k; queue b (edit), gone (deletion), a (edit).
    Json state = syncState(qsl({"k"}), qsl({"b", "gone", "a"}), qsl({"gone"}));
    state["pending"]["a"] = Json {{"deleted", "true"}}; // no revision; a text is not true
    state["error"] = "network";
    // Two entries share id a; the snapshot's entry for a carries the later one, "second a".
    QList<Account> accounts {account(QStringLiteral("a"), QStringLiteral("first a")), account(QStringLiteral("b")),
        account(QStringLiteral("a"), QStringLiteral("second a"))};
    Json document = signedIn({}, state);
    // Both the active list and the owner's vault hold the same text.
    document["accounts_list_v1"] = listText(accounts);
    document["account_vaults_v2"][kEmailKey] = listText(accounts);
    VaultHarness h(document);

    const SyncSnapshot snapshot = awaitTask(h.vault.loadSyncSnapshot());
    QVERIFY(snapshot.enabled);
    QCOMPARE(snapshot.email, kEmail);
    QCOMPARE(snapshot.accessToken, QStringLiteral("token"));
    QCOMPARE(snapshot.epoch, QStringLiteral("11111111-1111-4111-8111-111111111111"));
    QCOMPARE(snapshot.error, QStringLiteral("network"));
    // The state has no lastSuccess member, so none is reported.
    QCOMPARE(snapshot.lastSuccess, std::nullopt);
    QCOMPARE(pendingIds(snapshot), qsl({"b", "gone", "a"}));

    QCOMPARE(snapshot.pending[0].revision, QStringLiteral("rev-b"));
    QVERIFY(!snapshot.pending[0].deleted);
    // An edit entry carries the account looked up in the vault by id.
    QCOMPARE(snapshot.pending[0].account, account(QStringLiteral("b")));
    QVERIFY(snapshot.pending[1].deleted);
    // A deletion entry carries no account.
    QCOMPARE(snapshot.pending[1].account, std::nullopt);
    QCOMPARE(snapshot.pending[2].revision, std::nullopt);
    QVERIFY(!snapshot.pending[2].deleted);
    QCOMPARE(snapshot.pending[2].account->name(), QStringLiteral("second a"));

    // Signed out: no e-mail, no queue, and nothing is created.
    awaitTask(h.vault.signOut());
    const SyncSnapshot signedOut = awaitTask(h.vault.loadSyncSnapshot());
    // After signOut the snapshot reports no owner, and the stored state is not touched.
    QCOMPARE(signedOut.email, std::nullopt);
    QCOMPARE(signedOut.accessToken, std::nullopt);
    QVERIFY(signedOut.pending.isEmpty());
    QCOMPARE(signedOut.error, std::nullopt);
}

void TestVaultSync::lastSuccessReading_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint64>("msSinceEpoch"); // -1: read as none
    // 1714552200250 is the harness clock value; microseconds are cut to milliseconds (250123 µs
    // gives 250 ms), and 10:30+02:00 is 08:30Z, giving a whole second.
    QTest::newRow("milliseconds") << QStringLiteral("2024-05-01T08:30:00.250Z") << qint64(1714552200250);
    QTest::newRow("microseconds") << QStringLiteral("2024-05-01T08:30:00.250123Z") << qint64(1714552200250);
    QTest::newRow("offset") << QStringLiteral("2024-05-01T10:30:00.000+02:00") << qint64(1714552200000);
    // Malformed text and impossible calendar values read as no timestamp rather than as an error.
    QTest::newRow("malformed") << QStringLiteral("yesterday") << qint64(-1);
    QTest::newRow("impossible date") << QStringLiteral("2024-13-45T00:00:00.000Z") << qint64(-1);
}

void TestVaultSync::lastSuccessReading()
{
    QFETCH(QString, stored);
    QFETCH(qint64, msSinceEpoch);
    Json state = syncState({});
    state["lastSuccess"] = stored.toStdString();
    VaultHarness h(signedIn({}, state));
    const SyncSnapshot snapshot = awaitTask(h.vault.loadSyncSnapshot());
    // -1 marks rows where no timestamp is expected.
    if (msSinceEpoch < 0) {
        QCOMPARE(snapshot.lastSuccess, std::nullopt);
    } else {
        QVERIFY(snapshot.lastSuccess.has_value());
        QCOMPARE(snapshot.lastSuccess->toMSecsSinceEpoch(), msSinceEpoch);
    }
}

void TestVaultSync::acknowledge_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("sameRevision"); // the confirmed revision is the one still queued
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QStringList>("pendingAfter");
    QTest::addColumn<QStringList>("knownAfter");

    // Queue: a (edit), d (deletion of a known id), b (edit). Known: d, k.
    QTest::newRow("edit confirmed") << QStringLiteral("a") << true << false << qsl({"d", "b"}) << qsl({"d", "k", "a"});
    QTest::newRow("edit of a known id confirmed")
        << QStringLiteral("b") << true << false << qsl({"a", "d"}) << qsl({"d", "k", "b"});
    QTest::newRow("deletion confirmed") << QStringLiteral("d") << true << true << qsl({"a", "b"}) << qsl({"k"});
    QTest::newRow("edited again meanwhile")
        << QStringLiteral("a") << false << false << qsl({"a", "d", "b"}) << qsl({"d", "k"});
}

void TestVaultSync::acknowledge()
{
    QFETCH(QString, id);
    QFETCH(bool, sameRevision);
    QFETCH(bool, deleted);
    QFETCH(QStringList, pendingAfter);
    QFETCH(QStringList, knownAfter);

    // Same layout as the comment in acknowledge_data: vault a, b, k; queue a, d (deletion), b;
    // known d, k.
    VaultHarness h(signedIn(qsl({"a", "b", "k"}), syncState(qsl({"d", "k"}), qsl({"a", "d", "b"}), qsl({"d"}))));
    const SyncSnapshot snapshot = awaitTask(h.vault.loadSyncSnapshot());
    // Taken from the snapshot, so the change keeps the revision queued at that time; every row
    // names an id that is queued.
    PendingChange change = *std::find_if(
        snapshot.pending.cbegin(), snapshot.pending.cend(), [&id](const PendingChange& c) { return c.id == id; });
    QCOMPARE(change.deleted, deleted);
    if (!sameRevision) {
        // The re-save gives a a new revision in place, so the snapshot's revision no longer
        // matches and the acknowledgement must be ignored.
        awaitTask(h.vault.saveAccount(account(id, QStringLiteral("edited again"))));
    }
    const int writes = h.store.writeCount();
    awaitTask(h.vault.acknowledgeChange(snapshot, change));

    const Json state = stateOf(h.stored());
    QCOMPARE(keysOf(state["pending"]), pendingAfter);
    QCOMPARE(knownOf(state), knownAfter);
    // A confirmation costs exactly one write; an ignored one costs none.
    QCOMPARE(h.store.writeCount(), writes + (sameRevision ? 1 : 0));
}

void TestVaultSync::acknowledgeBatch_data()
{
    QTest::addColumn<QStringList>("editedMeanwhile");
    QTest::addColumn<QStringList>("pendingAfter");
    QTest::addColumn<QStringList>("knownAfter");

    // Queue: a (edit), d (deletion of a known id), b (edit). Known: d, k. All three confirmed at once.
    QTest::newRow("all confirmed") << QStringList() << QStringList() << qsl({"k", "a", "b"});
    // a stays queued with its new revision; d and b are confirmed, so known becomes k, b.
    QTest::newRow("one edited again meanwhile") << qsl({"a"}) << qsl({"a"}) << qsl({"k", "b"});
    // Re-saving d turns it into an edit with a new revision, so none of the three matches and
    // nothing changes.
    QTest::newRow("all edited again meanwhile") << qsl({"a", "b", "d"}) << qsl({"a", "d", "b"}) << qsl({"d", "k"});
}

void TestVaultSync::acknowledgeBatch()
{
    QFETCH(QStringList, editedMeanwhile);
    QFETCH(QStringList, pendingAfter);
    QFETCH(QStringList, knownAfter);

    VaultHarness h(signedIn(qsl({"a", "b", "k"}), syncState(qsl({"d", "k"}), qsl({"a", "d", "b"}), qsl({"d"}))));
    const SyncSnapshot snapshot = awaitTask(h.vault.loadSyncSnapshot());
    // Each re-save happens after the snapshot, making that id's snapshot revision stale.
    for (const QString& id : editedMeanwhile) {
        awaitTask(h.vault.saveAccount(account(id, QStringLiteral("edited again"))));
    }
    const int writes = h.store.writeCount();
    awaitTask(h.vault.acknowledgeChanges(snapshot, snapshot.pending));

    const Json state = stateOf(h.stored());
    QCOMPARE(keysOf(state["pending"]), pendingAfter);
    QCOMPARE(knownOf(state), knownAfter);
    // One write for the whole batch, none when nothing was confirmed.
    QCOMPARE(h.store.writeCount(), writes + (pendingAfter.size() < 3 ? 1 : 0));

    // A snapshot from before a sign-out confirms nothing.
    VaultHarness stale(signedIn(qsl({"a", "b", "k"}), syncState(qsl({"d", "k"}), qsl({"a", "d", "b"}), qsl({"d"}))));
    // Taken while signed in, then made stale by the sign-out below.
    const SyncSnapshot before = awaitTask(stale.vault.loadSyncSnapshot());
    awaitTask(stale.vault.signOut());
    const int staleWrites = stale.store.writeCount();
    awaitTask(stale.vault.acknowledgeChanges(before, before.pending));
    QCOMPARE(stale.store.writeCount(), staleWrites);
    // The queue survives both the sign-out and the rejected batch.
    QCOMPARE(keysOf(stateOf(stale.stored())["pending"]), qsl({"a", "d", "b"}));
}

void TestVaultSync::merge_data()
{
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("serverNames"); // "id:name"
    QTest::addColumn<QStringList>("namesAfter");
    QTest::addColumn<QStringList>("knownAfter");
    QTest::addColumn<bool>("lastSuccessWritten");

    // Local A, B, C, all known to the service.
    QTest::newRow("nothing queued") << QStringList() << qsl({"c:C'", "d:D"}) << qsl({"C'", "D"}) << qsl({"c", "d"})
                                    << true;
    // Queued b keeps its local copy in front; in these rows lastSuccess is written only when the
    // queue is empty.
    QTest::newRow("B queued as an edit") << qsl({"b"}) << qsl({"c:C'", "d:D"}) << qsl({"B", "C'", "D"})
                                         << qsl({"c", "d"}) << false;
    // Queued a keeps the local A over A'; queued d, having no local account, does not take in the
    // service's D, yet every service id ends up known.
    QTest::newRow("queued ids win over the service's copy")
        << qsl({"a", "d"}) << qsl({"a:A'", "b:B", "c:C", "d:D"}) << qsl({"A", "B", "C"}) << qsl({"a", "b", "c", "d"})
        << false;
    // The later of two entries with id a wins, and a is listed once in known.
    QTest::newRow("repeated service ids count once")
        << QStringList() << qsl({"a:A", "a:A2", "b:B"}) << qsl({"A2", "B"}) << qsl({"a", "b"}) << true;
    // An empty service list empties the local list and the known ids.
    QTest::newRow("empty service list") << QStringList() << QStringList() << QStringList() << QStringList() << true;
}

void TestVaultSync::merge()
{
    QFETCH(QStringList, queued);
    QFETCH(QStringList, serverNames);
    QFETCH(QStringList, namesAfter);
    QFETCH(QStringList, knownAfter);
    QFETCH(bool, lastSuccessWritten);

    QList<Account> local {account(QStringLiteral("a"), QStringLiteral("A")),
        account(QStringLiteral("b"), QStringLiteral("B")), account(QStringLiteral("c"), QStringLiteral("C"))};
    Json state = syncState(qsl({"a", "b", "c"}), queued);
    // Preset so that the merge can be seen clearing the error.
    state["error"] = "network";
    Json document = signedIn({}, state);
    document["accounts_list_v1"] = listText(local);
    document["account_vaults_v2"][kEmailKey] = listText(local);
    VaultHarness h(document);

    QList<Account> server;
    for (const QString& entry : serverNames) {
        // section(u':', 1) takes everything after the first colon, so "c:C'" gives id c and name
        // C'.
        server.append(account(entry.section(u':', 0, 0), entry.section(u':', 1)));
    }
    const SyncSnapshot snapshot = awaitTask(h.vault.loadSyncSnapshot());
    awaitTask(h.vault.mergeServerAccounts(snapshot, server));

    QCOMPARE(namesOf(awaitTask(h.vault.getAccounts())), namesAfter);
    const Json stored = h.stored();
    // The merge must leave the owner's vault copy and the active list identical.
    QCOMPARE_JSON(stored["account_vaults_v2"][kEmailKey], stored["accounts_list_v1"]);
    const Json after = stateOf(stored);
    QCOMPARE(knownOf(after), knownAfter);
    QCOMPARE(keysOf(after["pending"]), queued);
    QVERIFY(!after.contains("error"));
    QCOMPARE(after.contains("lastSuccess"), lastSuccessWritten);
    if (lastSuccessWritten) {
        // The fake clock's instant, in the stored text form.
        QCOMPARE_JSON(after["lastSuccess"], Json("2024-05-01T08:30:00.250Z"));
    }
}

void TestVaultSync::staleSnapshotWritesNothing_data()
{
    QTest::addColumn<QString>("whatChanged");
    // Each row changes sign-in or the switch after the snapshot is taken; every writer must then
    // ignore that snapshot.
    QTest::newRow("signed out") << QStringLiteral("signOut");
    QTest::newRow("signed in again") << QStringLiteral("signIn");
    QTest::newRow("switched off") << QStringLiteral("off");
    QTest::newRow("switched on again") << QStringLiteral("on");
}

void TestVaultSync::staleSnapshotWritesNothing()
{
    QFETCH(QString, whatChanged);
    VaultHarness h(signedIn(qsl({"a"}), syncState({}, qsl({"a"}))));
    const SyncSnapshot snapshot = awaitTask(h.vault.loadSyncSnapshot());
    QCOMPARE(pendingIds(snapshot), qsl({"a"}));

    if (whatChanged == u"signOut") {
        awaitTask(h.vault.signOut());
    } else if (whatChanged == u"signIn") {
        awaitTask(h.vault.signIn(QStringLiteral("token"), kEmail));
    } else {
        // The seeded document has no switch member, so it is already on; "on" switches it on
        // again, and that alone must still make the snapshot stale.
        awaitTask(h.vault.setSyncEnabled(whatChanged == u"on"));
    }

    QSignalSpy changed(&h.vault, &VaultStore::changed);
    // Raw text is compared, so any rewrite shows up even if it produces equal JSON.
    const auto before = h.storedText();
    const int writes = h.store.writeCount();
    awaitTask(h.vault.recordSyncError(snapshot, QStringLiteral("network")));
    awaitTask(h.vault.acknowledgeChange(snapshot, snapshot.pending.first()));
    awaitTask(h.vault.mergeServerAccounts(snapshot, {account(QStringLiteral("z"))}));
    QCOMPARE(h.store.writeCount(), writes);
    QCOMPARE(h.storedText(), before);
    QCOMPARE(changed.count(), 0);

    // A fresh snapshot is current again and is written.
    if (whatChanged != u"signOut" && whatChanged != u"off") {
        // Only where the owner is still signed in and the switch is on does a fresh snapshot exist
        // to be written.
        awaitTask(h.vault.recordSyncError(awaitTask(h.vault.loadSyncSnapshot()), QStringLiteral("conflict")));
        QCOMPARE_JSON(stateOf(h.stored())["error"], Json("conflict"));
        QCOMPARE(changed.count(), 1);
    }
}

void TestVaultSync::wrongShapesFail_data()
{
    QTest::addColumn<QByteArray>("state"); // the stored value of cloud_sync_state_v1[owner]
    QTest::addColumn<bool>("queueing"); // the failing reader: queueing unsynced accounts, else the snapshot
    // The first three shapes break the snapshot reader; the known-id shapes are checked through
    // queueing.
    QTest::newRow("state is a list") << QByteArray("[]") << false;
    QTest::newRow("queue is a list") << QByteArray("{\"pending\":[],\"knownIds\":[]}") << false;
    QTest::newRow("queued entry is a text") << QByteArray("{\"pending\":{\"a\":\"x\"},\"knownIds\":[]}") << false;
    QTest::newRow("known ids hold a number") << QByteArray("{\"pending\":{},\"knownIds\":[1]}") << true;
    QTest::newRow("known ids are an object") << QByteArray("{\"pending\":{},\"knownIds\":{}}") << true;
}

void TestVaultSync::wrongShapesFail()
{
    QFETCH(QByteArray, state);
    QFETCH(bool, queueing);
    // The parsed text becomes the owner's stored sync state.
    VaultHarness h(signedIn(qsl({"a"}), parseJson(state)));
    // The reader fails loudly instead of guessing, and the document stays as it is.
    const auto before = h.storedText();
    if (queueing) {
        QVERIFY_THROWS_EXCEPTION(FormatError, awaitTask(h.vault.enqueueUnsynced()));
    } else {
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)awaitTask(h.vault.loadSyncSnapshot()));
    }
    // A failed read leaves the stored text byte-for-byte unchanged.
    QCOMPARE(h.storedText(), before);
    // The account list itself is still readable.
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a"}));
}

// Runs the tests under a core application without a GUI.
QTEST_GUILESS_MAIN(TestVaultSync)
#include "tst_vault_sync.moc"
