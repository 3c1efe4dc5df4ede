/*
 * Reads and edits the vault document: a JSON object holding each owner's account list, the active
 * owner's list, the sign-in fields, and one sync state per owner. Each sync state has a queue of
 * pending changes and the ids the service is known to have. Account lists are stored as JSON text
 * inside string members. Account edits therefore reparse the list and write the whole text back
 * through writeAccounts(), which keeps the active list and the owner's vault entry identical.
 * Every account edit queues a change with a fresh revision for the change owner.
 * acknowledgeChanges() and mergeServerAccounts() apply results only from a snapshot that still
 * matches the document. Malformed members raise FormatError through badShape().
 */
#include "vault_document.h"

#include "core/errors.h"
#include "core/uuid.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <utility>
#include <vector>

namespace quillkey::VaultDocument {

namespace {

constexpr const char* kPending = "pending";
constexpr const char* kKnownIds = "knownIds";
constexpr const char* kError = "error";
constexpr const char* kLastSuccess = "lastSuccess";
constexpr const char* kRevision = "revision";
constexpr const char* kDeleted = "deleted";

// The message names only the member key, never its content.
[[noreturn]] void badShape(const char* key)
{
    throw FormatError(QStringLiteral("本地数据中的 %1 格式无效。").arg(QLatin1String(key)));
}

// A member that is present and not null.
const Json* member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString textOf(const Json& value)
{
    // Every caller checks is_string() before calling this.
    return fromStd(value.get_ref<const std::string&>());
}

QList<Account> parseAccountList(const QString& text, const char* key)
{
    Json list;
    try {
        // Unparsable text and a non-array both become the same shape error naming the key. Errors
        // in individual elements come from Account::fromJson.
        list = parseJson(text);
    } catch (const FormatError&) {
        badShape(key);
    }
    if (!list.is_array()) {
        badShape(key);
    }
    QList<Account> result;
    result.reserve(static_cast<qsizetype>(list.size()));
    for (const Json& element : list) {
        result.append(Account::fromJson(element));
    }
    return result;
}

QString accountListText(const QList<Account>& accounts)
{
    Json list = Json::array();
    for (const Account& account : accounts) {
        list.push_back(account.toJson());
    }
    return dumpJsonText(list);
}

// The object under the key, created empty when absent.
Json& objectMember(Json& parent, const char* key)
{
    // operator[] inserts null for a missing key, which is then replaced by an empty object. A
    // present member of another type is an error and is not overwritten.
    Json& value = parent[key];
    if (value.is_null()) {
        value = Json::object();
    } else if (!value.is_object()) {
        badShape(key);
    }
    return value;
}

// The queue of a state, or none when the state has none.
const Json* pendingOf(const Json& state)
{
    const Json* pending = member(state, kPending);
    // A missing or null queue yields nullptr. A queue that is present but not an object is an
    // error.
    if (pending && !pending->is_object()) {
        badShape(kPending);
    }
    return pending;
}

bool isQueued(const Json& state, const QString& id)
{
    const Json* pending = pendingOf(state);
    return pending && pending->contains(toStd(id));
}

// The known ids without repeats, in their first order.
QStringList knownIdsOf(const Json& state)
{
    QStringList ids;
    const Json* known = member(state, kKnownIds);
    if (!known) {
        return ids;
    }
    if (!known->is_array()) {
        badShape(kKnownIds);
    }
    // Repeats are dropped and the first keeps its place, so [a, b, a] gives [a, b]. A single
    // non-string element fails the whole list.
    QSet<QString> seen;
    for (const Json& id : *known) {
        if (!id.is_string()) {
            badShape(kKnownIds);
        }
        const QString text = textOf(id);
        if (!seen.contains(text)) {
            seen.insert(text);
            ids.append(text);
        }
    }
    return ids;
}

Json idArray(const QStringList& ids)
{
    Json array = Json::array();
    for (const QString& id : ids) {
        array.push_back(toStd(id));
    }
    return array;
}

Json changeEntry(bool deleted)
{
    Json entry = Json::object();
    // Each queued change gets a fresh revision, so acknowledgeChanges() can tell whether the entry
    // was replaced while a send was in flight.
    entry[kRevision] = toStd(newUuid());
    entry[kDeleted] = deleted;
    return entry;
}

void queueChange(Json& document, const QString& id, bool deleted)
{
    // With neither a signed-in email nor a last owner, nothing is queued. The caller has already
    // written the account list by then.
    const auto owner = changeOwner(document);
    if (!owner) {
        return;
    }
    // Replacing an entry keeps its place in the queue.
    objectMember(syncStateFor(document, *owner), kPending)[toStd(id)] = changeEntry(deleted);
}

// The owner's existing state, or none; nothing is created.
const Json* existingSyncState(const Json& document, const QString& owner)
{
    // Unlike syncStateFor(), this only reads and creates no members, so it works on a const
    // document.
    const Json* states = member(document, kSyncStates);
    if (!states) {
        return nullptr;
    }
    if (!states->is_object()) {
        badShape(kSyncStates);
    }
    const Json* state = member(*states, toStd(owner).c_str());
    if (state && !state->is_object()) {
        badShape(kSyncStates);
    }
    return state;
}

} // namespace

// A missing, null or non-string member reads as none, without a shape error.
std::optional<QString> text(const Json& document, const char* key)
{
    const Json* value = member(document, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return textOf(*value);
}

bool migrateToVaults(Json& document)
{
    // A null vaults member counts as absent, so such a document is still migrated.
    if (member(document, kVaults)) {
        return false;
    }

    std::optional<QString> formerList;
    if (const Json* list = member(document, kAccountsList)) {
        if (!list->is_string()) {
            badShape(kAccountsList);
        }
        formerList = textOf(*list);
    }
    const QList<Account> accountList = formerList ? parseAccountList(*formerList, kAccountsList) : QList<Account>();

    Json syncMap = Json::object();
    const bool hadSyncMap = member(document, kSyncStates) != nullptr;
    if (hadSyncMap) {
        syncMap = document[kSyncStates];
        if (!syncMap.is_object()) {
            badShape(kSyncStates);
        }
    }

    QString chosen;
    // The active owner is the signed-in email, then the last owner, then the owner of the only
    // sync state. Otherwise it is the empty name, which signIn() treats as the device vault.
    if (const auto email = text(document, kUserEmail)) {
        chosen = *email;
    } else if (const auto last = text(document, kLastOwner)) {
        chosen = *last;
    } else if (syncMap.size() == 1) {
        chosen = fromStd(syncMap.begin().key());
    }

    // The list text, the unpruned sync map and the chosen owner are saved under the backup key
    // whenever there are accounts or sync states to split.
    if (!accountList.isEmpty() || !syncMap.empty()) {
        Json backup = Json::object();
        backup["accounts"] = formerList ? Json(toStd(*formerList)) : Json(nullptr);
        backup["sync"] = syncMap;
        backup["activeEmail"] = toStd(chosen);
        document[kMigrationBackup] = std::move(backup);
    }

    // Who owns which id: the first owner that knows it, then the first that has it queued.
    QHash<QString, QString> ownerById;
    // The first claim wins. All known ids are claimed before any queued ids, so an id known by
    // owner B and queued by owner A goes to B.
    const auto claim = [&ownerById](const QString& id, const QString& owner) {
        if (!ownerById.contains(id)) {
            ownerById.insert(id, owner);
        }
    };
    for (const auto& [owner, state] : syncMap.items()) {
        if (!state.is_object()) {
            badShape(kSyncStates);
        }
        for (const QString& id : knownIdsOf(state)) {
            claim(id, fromStd(owner));
        }
    }
    for (const auto& [owner, state] : syncMap.items()) {
        if (const Json* pending = pendingOf(state)) {
            for (const auto& entry : pending->items()) {
                claim(fromStd(entry.key()), fromStd(owner));
            }
        }
    }

    // Vaults in order of creation; accounts nobody claims go to the chosen owner.
    std::vector<std::pair<QString, QList<Account>>> vaults;
    QHash<QString, size_t> vaultIndex;
    for (const Account& account : accountList) {
        // An account no state claimed goes to the chosen owner, so every account id lands in
        // exactly one vault.
        claim(account.id(), chosen);
        const QString owner = ownerById.value(account.id());
        auto it = vaultIndex.constFind(owner);
        if (it == vaultIndex.constEnd()) {
            // Vaults are ordered by the first account of each owner in the old list. Accounts a
            // (owner B), b (owner A), c (owner B) give vaults B: [a, c], then A: [b].
            it = vaultIndex.insert(owner, vaults.size());
            vaults.emplace_back(owner, QList<Account>());
        }
        vaults[*it].second.append(account);
    }

    // Each state keeps only what its owner owns; a state that lost queued changes no longer has a
    // meaningful last result.
    for (auto& [ownerKey, state] : syncMap.items()) {
        const QString owner = fromStd(ownerKey);
        const auto ownedHere = [&](const QString& id) { return ownerById.value(id) == owner; };
        // Only a queue that is an object is pruned.
        if (Json* pending = state.contains(kPending) ? &state[kPending] : nullptr; pending && pending->is_object()) {
            const size_t before = pending->size();
            Json kept = Json::object();
            for (const auto& [id, entry] : pending->items()) {
                if (ownedHere(fromStd(id))) {
                    kept[id] = entry;
                }
            }
            *pending = std::move(kept);
            // A queue of {x, y}, where y belongs to another owner, keeps {x}. Because the size
            // changed, the error and last success are removed.
            if (pending->size() != before) {
                state.erase(kError);
                state.erase(kLastSuccess);
            }
        }
        QStringList known;
        for (const QString& id : knownIdsOf(state)) {
            if (ownedHere(id)) {
                known.append(id);
            }
        }
        // Known ids are rewritten even when none were removed, which also drops repeats.
        state[kKnownIds] = idArray(known);
    }
    // A document that had no sync map does not gain an empty one.
    if (hadSyncMap) {
        document[kSyncStates] = syncMap;
    }

    Json vaultObject = Json::object();
    for (const auto& [owner, list] : vaults) {
        vaultObject[toStd(owner)] = toStd(accountListText(list));
    }
    // Only owners with at least one account get a vault entry. Owners with only a sync state get
    // none.
    document[kVaults] = vaultObject;
    document[kActiveOwner] = toStd(chosen);
    // The last owner is set only when the chosen owner is non-empty and none was recorded, so the
    // device vault never becomes the last owner.
    if (!chosen.isEmpty() && !text(document, kLastOwner)) {
        document[kLastOwner] = toStd(chosen);
    }
    const auto active = vaultIndex.constFind(chosen);
    // The active list is rewritten from the chosen owner's vault, or becomes an empty array when
    // that owner has no accounts.
    document[kAccountsList]
        = active == vaultIndex.constEnd() ? std::string("[]") : toStd(accountListText(vaults[*active].second));
    return true;
}

QList<Account> accounts(const Json& document)
{
    // A missing or null list reads as no accounts.
    const Json* list = member(document, kAccountsList);
    if (!list) {
        return {};
    }
    if (!list->is_string()) {
        badShape(kAccountsList);
    }
    return parseAccountList(textOf(*list), kAccountsList);
}

bool sameAccounts(const Json& first, const Json& second)
{
    const Json* firstList = member(first, kAccountsList);
    const Json* secondList = member(second, kAccountsList);
    // Compares the stored list texts, not parsed accounts, so a difference in formatting alone
    // counts as different. Two absent lists count as the same.
    return firstList == nullptr || secondList == nullptr ? firstList == secondList : *firstList == *secondList;
}

void writeAccounts(Json& document, const QList<Account>& accounts)
{
    // The same text goes to the active owner's vault. With no active owner, that is the
    // empty-named device vault.
    const std::string listText = toStd(accountListText(accounts));
    const std::string owner = toStd(text(document, kActiveOwner).value_or(QString()));
    document[kAccountsList] = listText;
    objectMember(document, kVaults)[owner] = listText;
}

void saveAccount(Json& document, const Account& account)
{
    QList<Account> list = accounts(document);
    // Every copy with the same id is removed, and the saved account moves to the end of the list.
    list.removeIf([&account](const Account& a) { return a.id() == account.id(); });
    list.append(account);
    writeAccounts(document, list);
    queueChange(document, account.id(), false);
}

int addAccounts(Json& document, const QList<Account>& accounts)
{
    QList<Account> list = VaultDocument::accounts(document);
    QSet<QString> keys;
    QSet<QString> ids;
    for (const Account& present : list) {
        // A candidate is skipped if its duplicateKey or id matches an existing account or an
        // earlier candidate in this call. Of two candidates with equal keys, only the first is
        // added.
        keys.insert(present.duplicateKey());
        ids.insert(present.id());
    }
    QList<QString> added;
    for (const Account& candidate : accounts) {
        const QString key = candidate.duplicateKey();
        if (keys.contains(key) || ids.contains(candidate.id())) {
            continue;
        }
        keys.insert(key);
        ids.insert(candidate.id());
        list.append(candidate);
        added.append(candidate.id());
    }
    // With nothing added, the document is left untouched and nothing is queued.
    if (added.isEmpty()) {
        return 0;
    }
    writeAccounts(document, list);
    for (const QString& id : added) {
        queueChange(document, id, false);
    }
    return int(added.size());
}

void deleteAccount(Json& document, const QString& id)
{
    QList<Account> list = accounts(document);
    // The deletion is queued even when the id was not in the list.
    list.removeIf([&id](const Account& a) { return a.id() == id; });
    writeAccounts(document, list);
    queueChange(document, id, true);
}

void signIn(Json& document, const QString& accessToken, const QString& email)
{
    const std::string key = toStd(email);
    // A missing or empty active owner means the device vault is in use.
    const bool deviceVaultActive = text(document, kActiveOwner).value_or(QString()).isEmpty();
    Json& vaults = objectMember(document, kVaults);
    // Only the first user ever to sign in on this device takes over the accounts made before.
    if (deviceVaultActive && !text(document, kLastOwner) && !vaults.contains(key)) {
        // The device vault's text, or an empty list, moves to the new owner's key and the
        // empty-named entry is removed.
        Json deviceVault = vaults.contains("") ? vaults[""] : Json("[]");
        vaults.erase("");
        vaults[key] = std::move(deviceVault);
    }
    // Any later user gets their own vault or an empty list, and the device's accounts stay under
    // the empty name.
    Json activeList = vaults.contains(key) ? vaults[key] : Json("[]");
    if (!activeList.is_string()) {
        badShape(kVaults);
    }
    document[kActiveOwner] = key;
    document[kAccountsList] = std::move(activeList);
    document[kLastOwner] = key;
    // A new epoch makes every snapshot taken before this sign-in fail isSnapshotCurrent(), so
    // results of earlier runs are rejected.
    document[kSyncEpoch] = toStd(newUuid());
    document[kAccessToken] = toStd(accessToken);
    document[kUserEmail] = key;
    // syncStateFor() creates a state with an empty queue and empty known ids for a first-time
    // user. For an existing user, only the error is cleared.
    syncStateFor(document, email).erase(kError);
}

void signOut(Json& document)
{
    // Only the token and email are removed. The active owner and last owner stay, so edits made
    // while signed out still queue for the last owner through changeOwner().
    document[kSyncEpoch] = toStd(newUuid());
    document.erase(kAccessToken);
    document.erase(kUserEmail);
}

void setSyncEnabled(Json& document, bool enabled)
{
    document[kSyncEpoch] = toStd(newUuid());
    // Stored as the string "true" or "false", which is the form isSyncEnabled() reads.
    document[kSyncEnabled] = enabled ? "true" : "false";
}

std::optional<QString> changeOwner(const Json& document)
{
    if (auto email = text(document, kUserEmail)) {
        return email;
    }
    return text(document, kLastOwner);
}

Json& syncStateFor(Json& document, const QString& owner)
{
    // A new state starts with an empty queue and an empty known-id list. Unlike
    // existingSyncState(), this adds the members it needs.
    Json& state = objectMember(document, kSyncStates)[toStd(owner)];
    if (state.is_null()) {
        state = Json::object();
        state[kPending] = Json::object();
        state[kKnownIds] = Json::array();
    } else if (!state.is_object()) {
        badShape(kSyncStates);
    }
    return state;
}

bool isSyncEnabled(const Json& document)
{
    const Json* value = member(document, kSyncEnabled);
    // A missing or null flag means enabled. Any value other than the exact string "true" means
    // disabled.
    return !value || (value->is_string() && value->get_ref<const std::string&>() == "true");
}

bool isSnapshotCurrent(const Json& document, const SyncSnapshot& snapshot)
{
    // Sign-in, sign-out and toggling sync each write a new epoch, so any of them makes older
    // snapshots stale even if the email and token match again.
    return isSyncEnabled(document) && text(document, kUserEmail) == snapshot.email
        && text(document, kAccessToken) == snapshot.accessToken && text(document, kSyncEpoch) == snapshot.epoch;
}

SyncSnapshot syncSnapshot(const Json& document)
{
    return syncSnapshot(document, [&document] { return accounts(document); });
}

SyncSnapshot syncSnapshot(const Json& document, const std::function<QList<Account>()>& parsedAccounts)
{
    SyncSnapshot snapshot;
    snapshot.email = text(document, kUserEmail);
    // Without an email there is no state to read, so the snapshot has no queue, last success or
    // error.
    const Json* state = snapshot.email ? existingSyncState(document, *snapshot.email) : nullptr;

    snapshot.enabled = isSyncEnabled(document);
    snapshot.accessToken = text(document, kAccessToken);
    snapshot.epoch = text(document, kSyncEpoch);
    if (!state) {
        return snapshot;
    }
    if (const Json* pending = pendingOf(*state); pending && !pending->empty()) {
        // The accounts are read only when a change is queued: the list is the document's largest part.
        QHash<QString, Account> byId;
        // A repeated account id maps to its last copy.
        for (const Account& account : parsedAccounts()) {
            byId.insert(account.id(), account);
        }
        for (const auto& [id, entry] : pending->items()) {
            if (!entry.is_object()) {
                badShape(kPending);
            }
            PendingChange change;
            change.id = fromStd(id);
            change.revision = text(entry, kRevision);
            const Json* deleted = member(entry, kDeleted);
            // Only a boolean true marks a deletion. A missing or non-boolean value reads as an
            // edit.
            change.deleted = deleted && deleted->is_boolean() && deleted->get<bool>();
            // An id no longer in the list, such as a deleted account, leaves account empty.
            if (const auto it = byId.constFind(change.id); it != byId.constEnd()) {
                change.account = *it;
            }
            snapshot.pending.append(std::move(change));
        }
    }
    if (const auto lastSuccess = text(*state, kLastSuccess)) {
        // An unparsable timestamp leaves lastSuccess empty instead of failing.
        snapshot.lastSuccess = parseIso(*lastSuccess);
    }
    snapshot.error = text(*state, kError);
    return snapshot;
}

// Tells, on a const document, whether enqueueUnsynced() would change anything. It returns the
// email when the state is missing or some account is neither known nor queued.
std::optional<QString> ownerNeedingEnqueue(const Json& document)
{
    const auto email = text(document, kUserEmail);
    if (!email || !isSyncEnabled(document)) {
        return std::nullopt;
    }
    const Json* state = existingSyncState(document, *email);
    if (!state) {
        return email;
    }
    const QStringList known = knownIdsOf(*state);
    const QSet<QString> knownSet(known.cbegin(), known.cend());
    for (const Account& account : accounts(document)) {
        if (!knownSet.contains(account.id()) && !isQueued(*state, account.id())) {
            return email;
        }
    }
    return std::nullopt;
}

bool enqueueUnsynced(Json& document, const QString& email)
{
    if (text(document, kUserEmail) != email || !isSyncEnabled(document)) {
        return false;
    }
    const QList<Account> list = accounts(document);
    // Creating the state counts as a change even when no account needs queuing, so the caller
    // saves the new state.
    const bool created = !existingSyncState(document, email);
    Json& state = syncStateFor(document, email);
    const QStringList known = knownIdsOf(state);
    const QSet<QString> knownSet(known.cbegin(), known.cend());
    Json& pending = objectMember(state, kPending);
    bool queued = false;
    for (const Account& account : list) {
        const std::string id = toStd(account.id());
        // Known or already-queued accounts are skipped, so a second call queues nothing.
        if (!knownSet.contains(account.id()) && !pending.contains(id)) {
            pending[id] = changeEntry(false);
            queued = true;
        }
    }
    return created || queued;
}

bool recordSyncError(Json& document, const SyncSnapshot& snapshot, const QString& kind)
{
    if (!snapshot.email || !isSnapshotCurrent(document, snapshot)) {
        return false;
    }
    // Stored in the signed-in user's state, where syncSnapshot() reads it back as error.
    syncStateFor(document, *snapshot.email)[kError] = toStd(kind);
    return true;
}

bool acknowledgeChange(Json& document, const SyncSnapshot& snapshot, const PendingChange& change)
{
    return acknowledgeChanges(document, snapshot, {change});
}

bool acknowledgeChanges(Json& document, const SyncSnapshot& snapshot, const QList<PendingChange>& changes)
{
    if (!snapshot.email || !isSnapshotCurrent(document, snapshot)) {
        return false;
    }
    Json& state = syncStateFor(document, *snapshot.email);
    Json& pending = objectMember(state, kPending);
    QStringList known = knownIdsOf(state);
    bool changed = false;
    for (const PendingChange& change : changes) {
        const std::string id = toStd(change.id);
        std::optional<QString> queuedRevision;
        // An id that is no longer queued leaves queuedRevision empty, which matches only a change
        // whose own revision is empty.
        if (const Json* entry = member(pending, id.c_str())) {
            if (!entry->is_object()) {
                badShape(kPending);
            }
            queuedRevision = text(*entry, kRevision);
        }
        // A newer edit arrived while this one was on its way: it stays queued and the ids stay as they are.
        if (queuedRevision != change.revision) {
            continue;
        }
        pending.erase(id);
        // An accepted deletion removes the id from known ids. An accepted edit adds it once.
        if (change.deleted) {
            known.removeAll(change.id);
        } else if (!known.contains(change.id)) {
            known.append(change.id);
        }
        changed = true;
    }
    if (changed) {
        // Rewritten only when at least one change was accepted, which also drops repeats.
        state[kKnownIds] = idArray(known);
    }
    return changed;
}

bool mergeServerAccounts(
    Json& document, const SyncSnapshot& snapshot, const QList<Account>& serverAccounts, qint64 nowMs)
{
    if (!snapshot.email || !isSnapshotCurrent(document, snapshot)) {
        return false;
    }
    const QString email = *snapshot.email;
    const Json& state = syncStateFor(document, email);
    const Json* statePending = pendingOf(state);
    // The queue is copied before any edit, so the later writes do not change what counts as
    // queued.
    const Json pending = statePending ? *statePending : Json::object();
    const QStringList known = knownIdsOf(state);
    const auto queued = [&pending](const QString& id) { return pending.contains(toStd(id)); };

    QStringList serverIds;
    QSet<QString> serverIdSet;
    // Server ids are deduplicated in first order and become the new known ids.
    for (const Account& account : serverAccounts) {
        if (!serverIdSet.contains(account.id())) {
            serverIdSet.insert(account.id());
            serverIds.append(account.id());
        }
    }

    // Local list by id: a repeated id keeps its first place and its last value.
    QStringList order;
    QHash<QString, Account> byId;
    for (const Account& account : accounts(document)) {
        if (!byId.contains(account.id())) {
            order.append(account.id());
        }
        byId.insert(account.id(), account);
    }
    // Deleted on the service by another device, unless changed here since.
    for (const QString& id : known) {
        if (!serverIdSet.contains(id) && !queued(id)) {
            byId.remove(id);
        }
    }
    // The service's copy wins wherever no local change is waiting to be sent.
    for (const Account& account : serverAccounts) {
        if (queued(account.id())) {
            continue;
        }
        // A server account that is new here is appended after the local ones.
        if (!byId.contains(account.id())) {
            order.append(account.id());
        }
        byId.insert(account.id(), account);
    }
    QList<Account> merged;
    QSet<QString> written;
    // Ids removed from byId are skipped, so deletions drop out and the rest keep their order.
    for (const QString& id : std::as_const(order)) {
        const auto it = byId.constFind(id);
        if (it != byId.constEnd() && !written.contains(id)) {
            written.insert(id);
            merged.append(*it);
        }
    }
    writeAccounts(document, merged);

    Json& updated = syncStateFor(document, email);
    // Known ids become exactly the server's ids, including ids that still have a local change
    // queued.
    updated[kKnownIds] = idArray(serverIds);
    updated.erase(kError);
    // lastSuccess is set only when the queue was empty at merge time. With changes waiting, the
    // previous value stays.
    if (pending.empty()) {
        updated[kLastSuccess] = toStd(isoUtc(nowMs));
    }
    return true;
}

QString isoUtc(qint64 msSinceEpoch)
{
    // Always UTC with milliseconds and a trailing Z, a form parseIso() reads back.
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

std::optional<QDateTime> parseIso(const QString& text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    // Converted to UTC whatever offset the text carried.
    return parsed.toUTC();
}

} // namespace quillkey::VaultDocument
