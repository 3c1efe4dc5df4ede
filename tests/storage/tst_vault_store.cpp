/*
 * Tests VaultStore through VaultHarness, which pairs a VaultStore with a MemorySecureStore that
 * counts reads and records writes. A load only reads, and callers that ask before it finishes
 * share it. A failed load is not kept, so the next call reads the store again. Changes run as
 * transactions in request order, and each one writes the whole document once and emits changed
 * only when it succeeds. A failed write or a throwing change leaves both the stored text and the
 * in-memory state as they were. The migration rows start from the single-list layout and check
 * what the first change writes: per-owner vaults, the active owner, the mirrored list, a reshaped
 * sync state and a backup. Further tests cover sign-in, batch adds and string members.
 */
#include "core/errors.h"
#include "support/await_task.h"
#include "vault_harness.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;

namespace {

// Accepts only lowercase version-4 UUID text whose variant digit is 8, 9, a or b; a value that is
// not a string is rejected before matching.
bool isUuid(const Json& value)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return value.is_string() && pattern.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

QByteArray compact(const Json& value)
{
    // Compact text, so expected values can be written as short literals.
    return dumpJson(value);
}

// owner -> ids of each stored vault.
QByteArray vaultIds(const Json& document)
{
    // Maps each owner key of account_vaults_v2 to the ids in that owner's list text. The key "" is
    // the vault that belongs to no signed-in owner.
    Json result = Json::object();
    for (const auto& [owner, text] : document["account_vaults_v2"].items()) {
        Json ids = Json::array();
        for (const QString& id : idsOfText(text)) {
            ids.push_back(id.toStdString());
        }
        result[owner] = ids;
    }
    return compact(result);
}

// The account list is JSON text inside a string member, so it is decoded from the string first and
// each item is then turned into an Account.
QList<Account> parseAccountsText(const Json& text)
{
    QList<Account> accounts;
    for (const Json& item : parseJson(QByteArray::fromStdString(text.get<std::string>()))) {
        accounts.append(Account::fromJson(item));
    }
    return accounts;
}

} // namespace

class TestVaultStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstStartWritesNothingUntilTheFirstChange();
    void migration_data();
    void migration();
    void failedLoadIsRetried_data();
    void failedLoadIsRetried();
    void concurrentReadersShareOneLoad();
    void saveAndDelete();
    void addAccounts_data();
    void addAccounts();
    void addAccountsFailedWriteStoresNothing();
    void changesWhileSignedOutGoToLastOwner();
    void signInSwitchesVaults();
    void transactionsRunInRequestOrder();
    void failedWriteChangesNothing();
    void strings();
};

void TestVaultStore::firstStartWritesNothingUntilTheFirstChange()
{
    VaultHarness h;
    QSignalSpy changed(&h.vault, &VaultStore::changed);
    // An empty store loads as an empty account list.
    QCOMPARE(awaitTask(h.vault.getAccounts()), QList<Account>());
    // A load only reads: the fresh document is written by the first change, which holds the lock.
    QCOMPARE(h.storedText(), std::nullopt);
    // Loading alone reads only.
    QCOMPARE(h.store.writeCount(), 0);
    // changed is not emitted for a load.
    QCOMPARE(changed.count(), 0);

    awaitTask(h.vault.setString(QStringLiteral("installation_id_v1"), QStringLiteral("i")));
    // The first change writes the full fresh layout, in this member order, with the changed string
    // added last.
    QCOMPARE(h.storedText(),
        QStringLiteral("{\n  \"account_vaults_v2\": {},\n  \"active_vault_owner_v2\": \"\",\n  \"accounts_list_v1\": "
                       "\"[]\",\n  \"installation_id_v1\": \"i\"\n}"));
    QCOMPARE(h.store.writeCount(), 1);

    // Loaded once; a document in the vault layout is not written by the next process's load either.
    QCOMPARE(awaitTask(h.vault.getString(QStringLiteral("active_vault_owner_v2"))), QString());
    // One read in total: after its own write the store keeps the loaded document and does not read
    // again.
    QCOMPARE(h.store.readCount(), 1);
    // A second VaultStore over the same store needs no folder because an entry exists. A document
    // already in the vault layout is loaded without a write.
    VaultStore next(SecureDocumentStorage(h.store, [] { return std::optional<QString>(); }));
    QCOMPARE(awaitTask(next.getAccounts()), QList<Account>());
    QCOMPARE(h.store.writeCount(), 1);
}

void TestVaultStore::migration_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("vaults"); // owner -> ids
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("lastOwner"); // "-" when absent
    QTest::addColumn<QByteArray>("syncAfter"); // compact cloud_sync_state_v1, empty when absent

    // Builds one owner's sync state: each pending id gets the revision "r-" plus the id and
    // deleted false, and knownIds lists the known ids in order.
    const auto state = [](const QStringList& known, const QStringList& pending = {}) {
        Json s = Json::object();
        s["pending"] = Json::object();
        for (const QString& id : pending) {
            s["pending"][id.toStdString()] = Json {{"revision", "r-" + id.toStdString()}, {"deleted", false}};
        }
        s["knownIds"] = Json::array();
        for (const QString& id : known) {
            s["knownIds"].push_back(id.toStdString());
        }
        return s;
    };
    const QStringList none;

    {
        Json in = Json::object();
        in["accounts_list_v1"] = listText(qsl({"a", "b"}));
        // With no sync state, all accounts go to the "" vault, nobody is active, and no last owner
        // is stored.
        QTest::newRow("two accounts, no session, no sync state")
            << compact(in) << QByteArray("{\"\":[\"a\",\"b\"]}") << QString() << QStringLiteral("-") << QByteArray();
    }
    {
        Json in = Json::object();
        in["accounts_list_v1"] = listText(qsl({"a", "b"}));
        in["cloud_sync_state_v1"] = Json {{"x@example.com", state(qsl({"a"}))}};
        // A single sync owner takes every account, including b, which it does not know. That owner
        // becomes active and last owner, and the sync state is kept as it was.
        QTest::newRow("single sync owner is the chosen owner")
            << compact(in) << QByteArray("{\"x@example.com\":[\"a\",\"b\"]}") << QStringLiteral("x@example.com")
            << QStringLiteral("x@example.com") << compact(in["cloud_sync_state_v1"]);
    }
    {
        Json in = Json::object();
        in["accounts_list_v1"] = listText(qsl({"a", "b", "c"}));
        in["auth_access_token_v1"] = "t";
        in["auth_user_email_v1"] = "y@example.com";
        in["cloud_sync_state_v1"] = Json {{"x@example.com", state(qsl({"a"}))}, {"y@example.com", state(qsl({"b"}))}};
        // a is known to x and stays with x. b is known to y, and c is known to nobody, so both go
        // to y, the signed-in owner.
        QTest::newRow("two owners, signed in as the second")
            << compact(in) << QByteArray("{\"x@example.com\":[\"a\"],\"y@example.com\":[\"b\",\"c\"]}")
            << QStringLiteral("y@example.com") << QStringLiteral("y@example.com") << compact(in["cloud_sync_state_v1"]);
    }
    {
        Json in = Json::object();
        in["accounts_list_v1"] = listText(qsl({"a", "b"}));
        in["cloud_sync_state_v1"] = Json {{"x@example.com", state(qsl({"a"}))}, {"y@example.com", state(qsl({"b"}))}};
        // With no session and no last owner, every account goes to the owner that knows it, and
        // nobody becomes active.
        QTest::newRow("two owners, no session, no last owner")
            << compact(in) << QByteArray("{\"x@example.com\":[\"a\"],\"y@example.com\":[\"b\"]}") << QString()
            << QStringLiteral("-") << compact(in["cloud_sync_state_v1"]);
    }
    {
        // b is known to y and queued at x: y owns it (known ids first), so x loses that entry and with
        // it its last result. z, queued only at x, stays there.
        Json in = Json::object();
        in["accounts_list_v1"] = listText(qsl({"a", "b"}));
        in["cloud_sync_last_owner_v1"] = "y@example.com";
        Json x = state(qsl({"a"}), qsl({"b", "z"}));
        x["error"] = "network";
        x["lastSuccess"] = "2024-01-01T00:00:00.000Z";
        Json y = state(qsl({"b"}), qsl({"a"}));
        y["error"] = "server";
        in["cloud_sync_state_v1"] = Json {{"x@example.com", x}, {"y@example.com", y}};
        Json xAfter = state(qsl({"a"}), qsl({"z"}));
        Json yAfter = state(qsl({"b"}), {});
        // Likewise, y's queued a is dropped because x knows a, and y's error goes with it. With no
        // session, the stored last owner y becomes active.
        QTest::newRow("queued and known ids follow their first owner")
            << compact(in) << QByteArray("{\"x@example.com\":[\"a\"],\"y@example.com\":[\"b\"]}")
            << QStringLiteral("y@example.com") << QStringLiteral("y@example.com")
            << compact(Json {{"x@example.com", xAfter}, {"y@example.com", yAfter}});
    }
    {
        Json in = Json::object();
        in["cloud_sync_last_owner_v1"] = "w@example.com";
        in["installation_id_v1"] = "keep me";
        // With no accounts the vault map stays empty, the last owner becomes active, no backup is
        // made, and unrelated members are kept.
        QTest::newRow("no accounts, a last owner") << compact(in) << QByteArray("{}") << QStringLiteral("w@example.com")
                                                   << QStringLiteral("w@example.com") << QByteArray();
    }
}

void TestVaultStore::migration()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, vaults);
    QFETCH(QString, active);
    QFETCH(QString, lastOwner);
    QFETCH(QByteArray, syncAfter);

    const Json in = parseJson(input);
    VaultHarness h(in);
    // What the load shows, before anything is written.
    const QList<Account> shown = awaitTask(h.vault.getAccounts());
    // The migration is written with the first change, not by the load.
    QCOMPARE(h.store.writeCount(), 0);
    // An empty change is enough to force the single write of the migrated document.
    awaitTask(h.vault.update([](Json&) {}));
    QCOMPARE(h.store.writeCount(), 1);
    const Json out = h.stored();

    QCOMPARE(vaultIds(out), vaults);
    QCOMPARE(QString::fromStdString(out["active_vault_owner_v2"].get<std::string>()), active);
    const auto activeVault = out["account_vaults_v2"].find(active.toStdString());
    // accounts_list_v1 mirrors the active owner's vault, or holds the text "[]" when that owner
    // has no vault.
    QCOMPARE_JSON(out["accounts_list_v1"], activeVault == out["account_vaults_v2"].end() ? Json("[]") : *activeVault);
    // The load already showed the migrated list, so the migration happens in memory before any
    // write.
    QCOMPARE(idsOf(shown), idsOfText(out["accounts_list_v1"]));
    QCOMPARE(out.contains("cloud_sync_last_owner_v1") ? QString::fromStdString(out["cloud_sync_last_owner_v1"])
                                                      : QStringLiteral("-"),
        lastOwner);
    QCOMPARE(out.contains("cloud_sync_state_v1") ? compact(out["cloud_sync_state_v1"]) : QByteArray(), syncAfter);

    // The backup keeps what was replaced, exactly.
    const bool hadSomething = (in.contains("accounts_list_v1") && in["accounts_list_v1"] != "[]")
        || (in.contains("cloud_sync_state_v1") && !in["cloud_sync_state_v1"].empty());
    // A backup is written only when there was a non-empty list or a non-empty sync map.
    QCOMPARE(out.contains("account_vault_migration_backup_v2"), hadSomething);
    if (hadSomething) {
        const Json& backup = out["account_vault_migration_backup_v2"];
        // The backup's members come in this order. Missing inputs are recorded as null for the
        // accounts and {} for the sync map.
        QCOMPARE(keysOf(backup), qsl({"accounts", "sync", "activeEmail"}));
        QCOMPARE_JSON(backup["accounts"], in.contains("accounts_list_v1") ? in["accounts_list_v1"] : Json(nullptr));
        QCOMPARE_JSON(backup["sync"], in.contains("cloud_sync_state_v1") ? in["cloud_sync_state_v1"] : Json::object());
        QCOMPARE_JSON(backup["activeEmail"], Json(active.toStdString()));
    }
    // Members the migration does not own are kept.
    if (in.contains("installation_id_v1")) {
        QCOMPARE_JSON(out["installation_id_v1"], in["installation_id_v1"]);
    }
}

void TestVaultStore::failedLoadIsRetried_data()
{
    QTest::addColumn<QByteArray>("input"); // empty: an empty store
    QTest::addColumn<bool>("failRead");

    // The only row whose stored document is valid; here the store itself fails.
    QTest::newRow("store cannot be read") << QByteArray("{\"accounts_list_v1\":\"[]\"}") << true;
    QTest::newRow("account list is no text") << QByteArray("{\"accounts_list_v1\":5}") << false;
    QTest::newRow("account list is broken") << QByteArray("{\"accounts_list_v1\":\"[{\"}") << false;
    QTest::newRow("account is no object") << QByteArray("{\"accounts_list_v1\":\"[1]\"}") << false;
    QTest::newRow("sync map is a list") << QByteArray("{\"cloud_sync_state_v1\":[]}") << false;
    // Each of these rows holds a document whose shape the load rejects.
    QTest::newRow("known ids are no list")
        << QByteArray("{\"cloud_sync_state_v1\":{\"x\":{\"knownIds\":\"a\"}}}") << false;
    // Migrated documents are not parsed by the migration, so their list is checked on its own.
    QTest::newRow("migrated, list is an object text")
        << QByteArray("{\"account_vaults_v2\":{},\"active_vault_owner_v2\":\"\",\"accounts_list_v1\":\"{}\"}") << false;
    QTest::newRow("migrated, list is no JSON")
        << QByteArray("{\"account_vaults_v2\":{},\"active_vault_owner_v2\":\"\",\"accounts_list_v1\":\"[\"}") << false;
    // The list must be a JSON string, not an inline array.
    QTest::newRow("migrated, list is an array")
        << QByteArray("{\"account_vaults_v2\":{},\"active_vault_owner_v2\":\"\",\"accounts_list_v1\":[]}") << false;
}

void TestVaultStore::failedLoadIsRetried()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, failRead);

    VaultHarness h;
    if (!input.isEmpty()) {
        // An empty input leaves the store without an entry.
        h.store.setValue(SecureDocumentStorage::kStorageKey, QString::fromUtf8(input));
    }
    if (failRead) {
        h.store.failRead();
    }
    const auto before = h.storedText();
    // The load itself fails, for every reader, not only the reading of the list.
    QVERIFY_THROWS_EXCEPTION(std::exception, (void)awaitTask(h.vault.getString(QStringLiteral("x"))));
    // Armed again so that the second reader's load, which reads anew, fails as well.
    if (failRead) {
        h.store.failRead();
    }
    QVERIFY_THROWS_EXCEPTION(std::exception, (void)awaitTask(h.vault.getAccounts()));
    // A failing load must not be mistaken for an empty vault and written over.
    QCOMPARE(h.storedText(), before);

    if (!failRead) {
        // The format rows get a valid document to load. The failRead row already has one.
        h.store.setValue(SecureDocumentStorage::kStorageKey, QStringLiteral("{\"accounts_list_v1\":\"[]\"}"));
    }
    const int reads = h.store.readCount();
    QCOMPARE(awaitTask(h.vault.getAccounts()), QList<Account>());
    // Exactly one more read: the earlier failure was not kept and is retried.
    QCOMPARE(h.store.readCount(), reads + 1);
    // The loaded document was moved to the vault layout in memory, without being written.
    QVERIFY(awaitTask(h.vault.document())->contains("account_vaults_v2"));
}

void TestVaultStore::concurrentReadersShareOneLoad()
{
    VaultHarness h(vaultDocument(qsl({"a"})));
    // All three requests are made before any is awaited, so they share one load and one read.
    h.store.failRead();
    auto first = h.vault.getAccounts();
    auto second = h.vault.getString(QStringLiteral("active_vault_owner_v2"));
    auto change = h.vault.saveAccount(account(QStringLiteral("b")));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, (void)awaitTask(std::move(first)));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, (void)awaitTask(std::move(second)));
    // The change fails with the load and writes nothing.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, awaitTask(std::move(change)));
    QCOMPARE(h.store.readCount(), 1);
    QCOMPARE(h.store.writeCount(), 0);

    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a"}));
    // The next call makes a new load and a new read.
    QCOMPARE(h.store.readCount(), 2);
}

void TestVaultStore::saveAndDelete()
{
    VaultHarness h(vaultDocument({}));
    QSignalSpy changed(&h.vault, &VaultStore::changed);

    awaitTask(h.vault.saveAccount(account(QStringLiteral("a"))));
    awaitTask(h.vault.saveAccount(account(QStringLiteral("b"))));
    // Saving id a again replaces the account, and the list then ends with it: b, then edited.
    awaitTask(h.vault.saveAccount(account(QStringLiteral("a"), QStringLiteral("edited"))));
    QCOMPARE(namesOf(awaitTask(h.vault.getAccounts())), qsl({"b", "edited"}));
    // Each save emits changed once.
    QCOMPARE(changed.count(), 3);

    Json stored = h.stored();
    // With nobody signed in, the "" vault mirrors the shown list.
    QCOMPARE_JSON(stored["account_vaults_v2"][""], stored["accounts_list_v1"]);
    // Nobody has ever signed in: nothing is queued.
    QVERIFY(!stored.contains("cloud_sync_state_v1"));

    awaitTask(h.vault.deleteAccount(QStringLiteral("b")));
    awaitTask(h.vault.deleteAccount(QStringLiteral("a")));
    stored = h.stored();
    QCOMPARE_JSON(stored["accounts_list_v1"], Json("[]"));
    QCOMPARE_JSON(stored["account_vaults_v2"][""], Json("[]"));
    QVERIFY(!stored.contains("cloud_sync_state_v1"));
    // Each delete emits changed as well, so three saves and two deletes give five.
    QCOMPARE(changed.count(), 5);
}

void TestVaultStore::addAccounts_data()
{
    QTest::addColumn<QStringList>("present");
    // Each added account is "id:name"; the name makes the duplicate key.
    QTest::addColumn<QStringList>("batch");
    QTest::addColumn<int>("added");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("all new, in order") << qsl({"a"}) << qsl({"c:c", "b:b"}) << 2 << qsl({"a", "c", "b"});
    // "A " counts as a duplicate of the present "a", so case and the trailing space do not
    // separate the key for these values.
    QTest::newRow("duplicate key of a present account") << qsl({"a"}) << qsl({"x:A ", "b:b"}) << 1 << qsl({"a", "b"});
    QTest::newRow("id already present") << qsl({"a"}) << qsl({"a:other"}) << 0 << qsl({"a"});
    // The second "same" is skipped, but z after it is still added.
    QTest::newRow("duplicate key earlier in the batch")
        << qsl({}) << qsl({"x:same", "y:same", "z:z"}) << 2 << qsl({"same", "z"});
    // The second account with id x is skipped even though its name differs.
    QTest::newRow("id earlier in the batch") << qsl({}) << qsl({"x:one", "x:two"}) << 1 << qsl({"one"});
    QTest::newRow("empty batch") << qsl({"a"}) << qsl({}) << 0 << qsl({"a"});
}

void TestVaultStore::addAccounts()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, batch);
    QFETCH(int, added);
    QFETCH(QStringList, names);

    Json document = vaultDocument(present, QStringLiteral("x@example.com"));
    // With the last owner set, each change is queued for x.
    document["cloud_sync_last_owner_v1"] = "x@example.com";
    VaultHarness h(document);
    // Loaded before the spy and the counters, so only the batch is measured.
    awaitTask(h.vault.getAccounts());
    QSignalSpy changed(&h.vault, &VaultStore::changed);
    const int writesBefore = h.store.writeCount();
    const auto before = h.storedText();

    QList<Account> accounts;
    for (const QString& item : batch) {
        const QStringList parts = item.split(u':');
        accounts.append(account(parts[0], parts[1]));
    }
    // addAccounts returns how many accounts it actually added.
    QCOMPARE(awaitTask(h.vault.addAccounts(accounts)), added);

    QCOMPARE(namesOf(awaitTask(h.vault.getAccounts())), names);
    QCOMPARE(changed.count(), added > 0 ? 1 : 0);
    // A batch makes one write and one signal whatever its size, and none when nothing is added.
    QCOMPARE(h.store.writeCount() - writesBefore, added > 0 ? 1 : 0);
    if (added == 0) {
        // A batch that adds nothing leaves the stored text byte for byte as it was.
        QCOMPARE(h.storedText(), before);
        return;
    }
    const Json stored = h.stored();
    QCOMPARE_JSON(stored["account_vaults_v2"]["x@example.com"], stored["accounts_list_v1"]);
    QCOMPARE(namesOf(parseAccountsText(stored["accounts_list_v1"])), names);
    // Each added account is queued for the owner of the change, as a single save would be.
    const Json& pending = stored["cloud_sync_state_v1"]["x@example.com"]["pending"];
    // Exactly one pending entry per added account, and none for accounts that were already
    // present.
    QCOMPARE(pending.size(), std::size_t(added));
    for (const auto& [id, entry] : pending.items()) {
        QVERIFY(!present.contains(QString::fromStdString(id)));
        QVERIFY(isUuid(entry["revision"]));
        QCOMPARE_JSON(entry["deleted"], Json(false));
    }
}

void TestVaultStore::addAccountsFailedWriteStoresNothing()
{
    VaultHarness h(vaultDocument(qsl({"a"})));
    awaitTask(h.vault.getAccounts());
    QSignalSpy changed(&h.vault, &VaultStore::changed);
    const auto before = h.storedText();

    h.store.failWrite();
    QVERIFY_THROWS_EXCEPTION(
        SecureStoreError, awaitTask(h.vault.addAccounts({account(QStringLiteral("b")), account(QStringLiteral("c"))})));
    QCOMPARE(h.storedText(), before);
    // Neither b nor c is kept in memory.
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a"}));
    QCOMPARE(changed.count(), 0);

    // The same batch goes through whole once the store writes again.
    QCOMPARE(awaitTask(h.vault.addAccounts({account(QStringLiteral("b")), account(QStringLiteral("c"))})), 2);
    QCOMPARE(idsOfText(h.stored()["accounts_list_v1"]), qsl({"a", "b", "c"}));
}

void TestVaultStore::changesWhileSignedOutGoToLastOwner()
{
    Json document = vaultDocument(qsl({"a"}), QStringLiteral("x@example.com"));
    // Signed out, with x as the last owner.
    document["cloud_sync_last_owner_v1"] = "x@example.com";
    VaultHarness h(document);

    awaitTask(h.vault.deleteAccount(QStringLiteral("a")));
    const Json stored = h.stored();
    QCOMPARE_JSON(stored["accounts_list_v1"], Json("[]"));
    QCOMPARE_JSON(stored["account_vaults_v2"]["x@example.com"], Json("[]"));
    const Json& state = stored["cloud_sync_state_v1"]["x@example.com"];
    // The new state for x holds just pending and knownIds, in this order.
    QCOMPARE(keysOf(state), qsl({"pending", "knownIds"}));
    QCOMPARE(keysOf(state["pending"]), qsl({"a"}));
    const Json& entry = state["pending"]["a"];
    QCOMPARE(keysOf(entry), qsl({"revision", "deleted"}));
    QVERIFY(isUuid(entry["revision"]));
    // A delete is queued as an entry with deleted true and a fresh UUID revision.
    QCOMPARE_JSON(entry["deleted"], Json(true));
}

void TestVaultStore::signInSwitchesVaults()
{
    VaultHarness h(vaultDocument(qsl({"a", "b"})));
    const QString first = QStringLiteral("first@example.com");
    const QString second = QStringLiteral("second@example.com");

    // The first user ever takes over the device's vault; sync is on, so its accounts are queued.
    awaitTask(h.vault.signIn(QStringLiteral("t1"), first));
    Json stored = h.stored();
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a", "b"}));
    // The device's "" vault is renamed to the first user; no "" vault is left.
    QCOMPARE(keysOf(stored["account_vaults_v2"]), QStringList {first});
    QCOMPARE_JSON(stored["active_vault_owner_v2"], Json(first.toStdString()));
    QCOMPARE_JSON(stored["auth_user_email_v1"], Json(first.toStdString()));
    QCOMPARE_JSON(stored["auth_access_token_v1"], Json("t1"));
    QCOMPARE_JSON(stored["cloud_sync_last_owner_v1"], Json(first.toStdString()));
    // Sign-in stores a UUID epoch.
    QVERIFY(isUuid(stored["cloud_sync_epoch_v1"]));
    QCOMPARE(keysOf(stored["cloud_sync_state_v1"][first.toStdString()]["pending"]), qsl({"a", "b"}));
    // Kept to show that sign-out replaces the epoch.
    const Json epoch = stored["cloud_sync_epoch_v1"];

    // Signed out: the vault stays shown and a change is queued for the last user.
    awaitTask(h.vault.signOut());
    awaitTask(h.vault.saveAccount(account(QStringLiteral("c"))));
    stored = h.stored();
    // Sign-out removes the email and the token, replaces the epoch and keeps the last owner.
    QVERIFY(!stored.contains("auth_user_email_v1"));
    QVERIFY(!stored.contains("auth_access_token_v1"));
    QVERIFY(stored["cloud_sync_epoch_v1"] != epoch);
    QCOMPARE_JSON(stored["cloud_sync_last_owner_v1"], Json(first.toStdString()));
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a", "b", "c"}));
    // The saved c is queued for the first user next to a and b.
    QCOMPARE(keysOf(stored["cloud_sync_state_v1"][first.toStdString()]["pending"]), qsl({"a", "b", "c"}));

    // A second user gets a vault of their own; the first user's stays stored.
    awaitTask(h.vault.signIn(QStringLiteral("t2"), second));
    // A second user starts with an empty vault.
    QCOMPARE(awaitTask(h.vault.getAccounts()), QList<Account>());
    stored = h.stored();
    QCOMPARE(idsOfText(stored["account_vaults_v2"][first.toStdString()]), qsl({"a", "b", "c"}));
    awaitTask(h.vault.saveAccount(account(QStringLiteral("d"))));
    // The second user's change goes into their own vault, not the first user's.
    QCOMPARE(idsOfText(h.stored()["account_vaults_v2"][second.toStdString()]), qsl({"d"}));

    // Back to the first user, whose last failure a new sign-in clears.
    awaitTask(h.vault.update(
        [&first](Json& document) { document["cloud_sync_state_v1"][first.toStdString()]["error"] = "auth"; }));
    awaitTask(h.vault.signIn(QStringLiteral("t3"), first));
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a", "b", "c"}));
    // Signing in again restores the first user's vault and removes the stored error.
    QVERIFY(!h.stored()["cloud_sync_state_v1"][first.toStdString()].contains("error"));
}

void TestVaultStore::transactionsRunInRequestOrder()
{
    VaultHarness h(vaultDocument({}));
    awaitTask(h.vault.getAccounts());
    const int writesBefore = h.store.writeCount();

    // Requested back to back, none awaited before the next is asked for.
    auto first = h.vault.saveAccount(account(QStringLiteral("a")));
    auto second = h.vault.saveAccount(account(QStringLiteral("b")));
    // The change sees both saves that were requested before it.
    auto copy = h.vault.update([](Json& document) { document["seen"] = document["accounts_list_v1"]; });
    // The read is requested last and sees the result of both saves.
    auto read = h.vault.getAccounts();
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    awaitTask(std::move(copy));
    QCOMPARE(idsOf(awaitTask(std::move(read))), qsl({"a", "b"}));

    const QList<MemorySecureStore::Write> writes = h.store.writes().mid(writesBefore);
    // Three writes, one for each change; the read writes nothing.
    QCOMPARE(writes.size(), 3);
    QCOMPARE(idsOfText(parseJson(writes[0].text)["accounts_list_v1"]), qsl({"a"}));
    QCOMPARE(idsOfText(parseJson(writes[1].text)["accounts_list_v1"]), qsl({"a", "b"}));
    // The copy made inside the update holds both ids, so it ran after both saves.
    QCOMPARE(idsOfText(parseJson(writes[2].text)["seen"]), qsl({"a", "b"}));
}

void TestVaultStore::failedWriteChangesNothing()
{
    VaultHarness h(vaultDocument(qsl({"a"})));
    awaitTask(h.vault.getAccounts());
    QSignalSpy changed(&h.vault, &VaultStore::changed);
    const auto before = h.storedText();

    h.store.failWrite();
    // A failed write propagates as a SecureStoreError.
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, awaitTask(h.vault.saveAccount(account(QStringLiteral("b")))));
    QCOMPARE(h.storedText(), before);
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a"}));
    // No signal for a change that was not stored.
    QCOMPARE(changed.count(), 0);

    // A failure in the middle of a queue of changes: the rest still run, on the unchanged document.
    h.store.failWrite();
    auto failing = h.vault.saveAccount(account(QStringLiteral("c")));
    // Requested before the failing change is awaited.
    auto next = h.vault.saveAccount(account(QStringLiteral("d")));
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, awaitTask(std::move(failing)));
    awaitTask(std::move(next));
    // d was added to the document without c.
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a", "d"}));
    QCOMPARE(idsOfText(h.stored()["accounts_list_v1"]), qsl({"a", "d"}));
    // Only the successful change emitted changed.
    QCOMPARE(changed.count(), 1);

    // A change that throws is a failed transaction like any other.
    QVERIFY_THROWS_EXCEPTION(
        StateError, awaitTask(h.vault.update([](Json&) { throw StateError(QStringLiteral("x")); })));
    QCOMPARE(idsOf(awaitTask(h.vault.getAccounts())), qsl({"a", "d"}));
}

void TestVaultStore::strings()
{
    VaultHarness h(vaultDocument({}));
    awaitTask(h.vault.saveAccount(account(QStringLiteral("a"))));
    const QList<Account> before = awaitTask(h.vault.getAccounts());
    awaitTask(h.vault.setString(QStringLiteral("installation_id_v1"), QStringLiteral("设备-1")));
    // A string written beside the accounts leaves them parsed as they were: the same list.
    QVERIFY(awaitTask(h.vault.getAccounts()).isSharedWith(before));
    awaitTask(h.vault.saveAccount(account(QStringLiteral("b"))));
    const QList<Account> after = awaitTask(h.vault.getAccounts());
    // Saving an account yields a new list.
    QVERIFY(!after.isSharedWith(before));
    QCOMPARE(namesOf(after), qsl({"a", "b"}));
    QCOMPARE(awaitTask(h.vault.getString(QStringLiteral("installation_id_v1"))), QStringLiteral("设备-1"));
    QCOMPARE_JSON(h.stored()["installation_id_v1"], Json("设备-1"));
    // account_vaults_v2 exists but is not a string, so it reads as absent, just like a member that
    // is missing.
    QCOMPARE(awaitTask(h.vault.getString(QStringLiteral("account_vaults_v2"))), std::nullopt);
    QCOMPARE(awaitTask(h.vault.getString(QStringLiteral("hardware_machine_id_v1"))), std::nullopt);
}

QTEST_GUILESS_MAIN(TestVaultStore)
#include "tst_vault_store.moc"
