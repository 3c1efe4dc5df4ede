#pragma once

#include "backup_crypto.h"
#include "core/account.h"
#include "platform/clock.h"
#include "storage/serial_queue.h"
#include "sync/sync_timer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillkey {

class SecureStore;
class VaultStore;

// Automatic encrypted backups of the active vault. Off until the user sets a backup password; the
// key derived from it (never the password) is kept in the secure store between runs. While on, a
// backup is written a moment after the last change of the vault, and before a sync merge removes
// local accounts. Each backup is the app's JSON backup of the vault, sealed (backup_crypto.h),
// written atomically to the backup folder and read back and opened before older backups beyond the
// newest ten are removed. Writes run one at a time, their file work on a worker thread.
class AutoBackup : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDebounce {2000};
    // The secure store entry of the key; an empty text there means backups are off.
    static inline const QString kKeyEntry = QStringLiteral("quillkey_backup_key_v1");

    // Reads a written file back; tests stand in for the disk.
    using FileReader = std::function<QByteArray(const QString& path)>;

    // `folder`: where backups go (made on the first write); none when the platform has no data folder.
    AutoBackup(VaultStore& store, SecureStore& secureStore, std::optional<QString> folder, Clock clock = systemClock(),
        SyncTimerFactory timers = qtSyncTimers(), QObject* parent = nullptr);
    ~AutoBackup() override;

    // Reads the stored key: backups are on when there is one. A store that cannot be read leaves
    // them off (and says so in lastFailure). When on, and the newest backup does not hold the
    // vault's accounts (a change within the last moments of the previous run), one is written now.
    // Never throws.
    QCoro::Task<> load();
    // load() unless the key was read already (or is being read); a failed read is tried again.
    void loadIfNeeded();
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    [[nodiscard]] bool isOn() const { return m_key != nullptr; }
    [[nodiscard]] const std::optional<QString>& folder() const { return m_folder; }
    // The newest backup in the folder (also one of an earlier run), or none.
    [[nodiscard]] const std::optional<QDateTime>& lastBackupTime() const { return m_lastBackup; }
    // Why the last automatic write failed; empty after a success.
    [[nodiscard]] const QString& lastFailure() const { return m_lastFailure; }
    // Whether a write is waiting for the vault to settle.
    [[nodiscard]] bool isScheduled() const;

    // Derives the key from the password (off the UI thread), stores it and writes a first backup.
    // Throws only when the key cannot be made or stored (backups stay as they were); a failing
    // first write shows in lastFailure, and the next change tries again.
    QCoro::Task<> setPassword(QString password);
    // Forgets the key; backups already written stay where they are. Throws when the store fails.
    QCoro::Task<> turnOff();
    // One backup now. Returns its path. Throws StateError when backups are off, or the failure.
    QCoro::Task<QString> backUpNow();
    // Before a sync merge removes these local accounts: a backup of the vault with them, when
    // backups are on. Throws when it cannot be written, so the merge does not go ahead.
    QCoro::Task<> beforeRemoval(QList<Account> removed);

    void setFileReader(FileReader reader) { m_readFile = std::move(reader); }

Q_SIGNALS:
    // On or off, a backup written, a failure or its end.
    void stateChanged();

private:
    QCoro::Task<QString> write(QList<Account> extra);
    QCoro::Task<> catchUp();
    QCoro::Task<> writeScheduled();
    void onStoreChanged();

    VaultStore& m_store;
    SecureStore& m_secureStore;
    std::optional<QString> m_folder;
    Clock m_clock;
    // Shared with the writes in flight, whose turns end after the service may have gone.
    std::shared_ptr<SerialQueue> m_writes;
    std::unique_ptr<SyncTimer> m_debounce;
    std::unique_ptr<BackupKey> m_key;
    FileReader m_readFile;
    QString m_lastFailure;
    std::optional<QDateTime> m_lastBackup;
    bool m_loaded = false;
    bool m_loading = false;
    // Cleared when the service goes, so a write still on a worker thread touches nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillkey
