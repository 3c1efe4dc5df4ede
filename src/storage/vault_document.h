#pragma once

#include "core/account.h"
#include "core/json.h"
#include "sync_snapshot.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The rules of the local document: its keys, the migration of old layouts to one vault per owner,
// the account lists and the sync bookkeeping. Pure functions on a document; VaultStore runs them
// inside its transactions. Every function that reads a stored value of the wrong shape throws
// FormatError.
namespace quillkey::VaultDocument {

inline constexpr const char* kAccountsList = "accounts_list_v1";
inline constexpr const char* kVaults = "account_vaults_v2";
inline constexpr const char* kActiveOwner = "active_vault_owner_v2";
inline constexpr const char* kMigrationBackup = "account_vault_migration_backup_v2";
inline constexpr const char* kSyncStates = "cloud_sync_state_v1";
inline constexpr const char* kSyncEnabled = "cloud_sync_enabled_v1";
inline constexpr const char* kSyncEpoch = "cloud_sync_epoch_v1";
inline constexpr const char* kLastOwner = "cloud_sync_last_owner_v1";
inline constexpr const char* kUserEmail = "auth_user_email_v1";
inline constexpr const char* kAccessToken = "auth_access_token_v1";
inline constexpr const char* kInstallationId = "installation_id_v1";
inline constexpr const char* kMachineId = "hardware_machine_id_v1";

// The member's value when it is a text, else none.
[[nodiscard]] std::optional<QString> text(const Json& document, const char* key);

// Moves a document of the single-list layout to one vault per owner, keeping a backup of what it
// replaced. Returns false, changing nothing, when the document already has vaults.
bool migrateToVaults(Json& document);

// The active vault's accounts in stored order.
[[nodiscard]] QList<Account> accounts(const Json& document);
// Whether two documents hold the same active account list (the same stored text).
[[nodiscard]] bool sameAccounts(const Json& first, const Json& second);
// Stores the list as the active vault (both the active list and the owner's vault entry).
void writeAccounts(Json& document, const QList<Account>& accounts);

// Adds the account at the end, replacing any with the same id, and queues the change.
void saveAccount(Json& document, const Account& account);
// Appends, in order, every account whose duplicate key and id are new to the active vault and to
// the accounts added before it, queueing each as saveAccount does. Returns how many were added.
int addAccounts(Json& document, const QList<Account>& accounts);
// Removes every account with the id and queues the deletion.
void deleteAccount(Json& document, const QString& id);
void signIn(Json& document, const QString& accessToken, const QString& email);
void signOut(Json& document);
void setSyncEnabled(Json& document, bool enabled);

// The vault whose sync queue receives a local change: the signed-in user, else the last one.
[[nodiscard]] std::optional<QString> changeOwner(const Json& document);
// The owner's sync state, created (with an empty queue and no known ids) when absent.
Json& syncStateFor(Json& document, const QString& owner);
[[nodiscard]] bool isSyncEnabled(const Json& document);
[[nodiscard]] bool isSnapshotCurrent(const Json& document, const SyncSnapshot& snapshot);
[[nodiscard]] SyncSnapshot syncSnapshot(const Json& document);
// The same with the document's accounts already parsed (by whoever keeps them); they are asked for
// only when a queued change needs its account.
[[nodiscard]] SyncSnapshot syncSnapshot(const Json& document, const std::function<QList<Account>()>& parsedAccounts);

// The signed-in user whose unsynced accounts need queueing, or none when nothing is to be done.
[[nodiscard]] std::optional<QString> ownerNeedingEnqueue(const Json& document);
// Queues every account of the active vault that is neither known to the service nor queued.
// Returns false, changing nothing, when the user or the switch changed since the check above.
bool enqueueUnsynced(Json& document, const QString& email);
// These return false, changing nothing, when the snapshot is no longer current.
bool recordSyncError(Json& document, const SyncSnapshot& snapshot, const QString& kind);
bool acknowledgeChange(Json& document, const SyncSnapshot& snapshot, const PendingChange& change);
// Each change as acknowledgeChange does, in order, in one go; false when none was removed.
bool acknowledgeChanges(Json& document, const SyncSnapshot& snapshot, const QList<PendingChange>& changes);
bool mergeServerAccounts(
    Json& document, const SyncSnapshot& snapshot, const QList<Account>& serverAccounts, qint64 nowMs);

// "2024-05-01T08:30:00.250Z": UTC with milliseconds.
[[nodiscard]] QString isoUtc(qint64 msSinceEpoch);
// ISO 8601 date and time; none when the text is not one.
[[nodiscard]] std::optional<QDateTime> parseIso(const QString& text);

} // namespace quillkey::VaultDocument
