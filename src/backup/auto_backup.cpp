/*
 * Keeps encrypted backups of the vault in step with its changes. Store change signals restart a
 * debounce timer whose timeout runs writeScheduled. load reads the key from the secure store, and
 * when there is one, catchUp compares the newest backup with the vault. The store's merge removal
 * guard calls beforeRemoval. Every path ends in write, which takes a ticket from the shared
 * SerialQueue so writes run one after another, gathers the accounts on the calling thread, and
 * hands sealing, writing, verifying and pruning to writeBackup on a worker thread. The shared
 * alive flag is checked after each await, so a coroutine that resumes after destruction touches no
 * member.
 */
#include "auto_backup.h"

#include "backup_folder.h"
#include "core/errors.h"
#include "core/json.h"
#include "platform/secure_store.h"
#include "storage/vault_store.h"
#include "transfer/quillkey_json.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

namespace quillkey {

namespace {

// A file that cannot be opened yields an empty array, which BackupCrypto::open rejects, so
// writeBackup removes the new file instead of keeping it.
QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// What a worker thread hands back: failures travel as values, the coroutine rethrows them.
struct WriteOutcome
{
    QString path;
    std::exception_ptr failure;
};

// Result of key derivation on a worker thread: either key or failure is set, and setPassword
// rethrows the failure back on the coroutine.
struct DerivedKey
{
    std::shared_ptr<const BackupKey> key;
    std::exception_ptr failure;
};

// The file work of one backup, on a worker thread: seal, write atomically, read back and open,
// and only then remove what is beyond the newest ten.
WriteOutcome writeBackup(const QString& folder, qint64 nowMs, const QByteArray& plaintext, const BackupKey& key,
    const AutoBackup::FileReader& readFile)
{
    WriteOutcome outcome;
    try {
        // Names sort by time: a clock that went back must not give a name older than the newest
        // backup, or the pruning would take the new one first.
        qint64 ms = nowMs;
        // The first listed name is taken as the newest backup.
        const QStringList existing = BackupFolder::list(folder);
        if (!existing.isEmpty()) {
            if (const auto newest = BackupFolder::timeOf(QFileInfo(existing.constFirst()).fileName())) {
                // For example, if the clock reads 1000 ms but the newest backup is named for 5000
                // ms, the new file is named for 5001.
                ms = std::max(ms, newest->toMSecsSinceEpoch() + 1);
            }
        }
        const QByteArray sealed = BackupCrypto::seal(plaintext, key);
        const QString path = BackupFolder::writeAtomically(folder, BackupFolder::fileName(ms), sealed);
        bool readsBack = false;
        try {
            // The file is read back through the replaceable reader and opened with the same key,
            // and the result must equal the plaintext byte for byte. Any exception while reading
            // or opening counts as a failed check.
            readsBack = BackupCrypto::open(readFile(path), key) == plaintext;
        } catch (const std::exception&) {
            readsBack = false;
        }
        if (!readsBack) {
            QFile::remove(path);
            throw StateError(QStringLiteral("新的备份读回后无法解密，已删除它并保留之前的备份。"));
        }
        // Pruning runs only after the check passes, so a bad write never costs an older good
        // backup.
        BackupFolder::prune(folder, BackupFolder::kKeep);
        outcome.path = path;
    } catch (...) {
        // Catching everything keeps exceptions from crossing QtConcurrent. write rethrows the
        // failure on the coroutine side.
        outcome.failure = std::current_exception();
    }
    return outcome;
}

} // namespace

AutoBackup::AutoBackup(VaultStore& store, SecureStore& secureStore, std::optional<QString> folder, Clock clock,
    SyncTimerFactory timers, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_secureStore(secureStore)
    , m_folder(std::move(folder))
    , m_clock(std::move(clock))
    , m_writes(std::make_shared<SerialQueue>(this))
    , m_debounce(timers())
    , m_readFile(readWholeFile)
{
    // writeScheduled is started and not awaited. It reports failures through m_lastFailure instead
    // of throwing.
    m_debounce->onTimeout = [this] { (void)writeScheduled(); };
    connect(&m_store, &VaultStore::changed, this, &AutoBackup::onStoreChanged);
    // The guard returns beforeRemoval's task so the store can await the backup before removing
    // accounts. The destructor clears the guard again.
    m_store.setMergeRemovalGuard([this](QList<Account> removed) { return beforeRemoval(std::move(removed)); });
}

AutoBackup::~AutoBackup()
{
    *m_alive = false;
    m_store.setMergeRemovalGuard({});
}

bool AutoBackup::isScheduled() const
{
    return m_debounce->isActive();
}

void AutoBackup::loadIfNeeded()
{
    // Returns while a load runs. Once loaded, it reloads only when backups are off and the last
    // load recorded a failure, so a failed secure store read is retried, but a plain off state is
    // not.
    if (m_loading || (m_loaded && (isOn() || m_lastFailure.isEmpty()))) {
        return;
    }
    (void)load();
}

QCoro::Task<> AutoBackup::load()
{
    // A copy of the shared flag outlives this object, so it can still be read after the await if
    // the service was destroyed meanwhile.
    const std::shared_ptr<bool> alive = m_alive;
    m_loading = true;
    std::optional<QString> record;
    QString failure;
    try {
        record = co_await m_secureStore.read(kKeyEntry);
    } catch (const std::exception& error) {
        failure = QStringLiteral("无法读取备份密钥：") + errorText(error);
    }
    if (!*alive) {
        co_return;
    }
    m_loading = false;
    std::unique_ptr<BackupKey> key;
    if (record) {
        // A blank or unreadable record gives no key, so backups stay off. A failed read leaves the
        // record empty as well but records the failure.
        if (auto stored = BackupKey::fromRecord(*record)) {
            key = std::make_unique<BackupKey>(*stored);
        }
    }
    if (m_folder) {
        const QStringList existing = BackupFolder::list(*m_folder);
        if (!existing.isEmpty()) {
            // Shows a backup from an earlier run before anything is written in this one.
            m_lastBackup = BackupFolder::timeOf(QFileInfo(existing.constFirst()).fileName());
        }
    }
    m_loaded = true;
    m_key = std::move(key);
    m_lastFailure = failure;
    Q_EMIT stateChanged();
    if (m_key) {
        co_await catchUp();
    }
}

QCoro::Task<> AutoBackup::catchUp()
{
    const std::shared_ptr<bool> alive = m_alive;
    QList<Account> accounts;
    try {
        accounts = co_await m_store.getAccounts();
    } catch (const std::exception&) {
        // No vault to compare with: the next change writes.
        co_return;
    }
    // turnOff may have cleared the key while the accounts were being fetched.
    if (!*alive || !m_key || !m_folder) {
        co_return;
    }
    const QStringList existing = BackupFolder::list(*m_folder);
    bool current = false;
    if (!existing.isEmpty()) {
        try {
            // The newest backup is decrypted with the current key and its accounts compared with
            // the vault's. Any failure to read, open or parse it, including a file sealed under
            // another key, counts as out of date and causes a write.
            const Json backup = parseJson(BackupCrypto::open(m_readFile(existing.constFirst()), *m_key));
            QList<Account> held;
            for (const Json& item : backup.at("accounts")) {
                held.append(Account::fromJson(item));
            }
            current = held == accounts;
        } catch (const std::exception&) {
            current = false;
        }
    }
    if (!current) {
        co_await writeScheduled();
    }
}

QCoro::Task<> AutoBackup::setPassword(QString password)
{
    // Passing the password as its own repeat leaves only the length rule able to fail.
    if (const auto problem = BackupKey::checkNewPassword(password, password)) {
        throw FormatError(*problem);
    }
    const std::shared_ptr<bool> alive = m_alive;
    // Argon2id takes a noticeable moment and 64 MiB: off the UI thread.
    QFuture<DerivedKey> deriving = QtConcurrent::run([password] {
        DerivedKey derived;
        try {
            derived.key = std::make_shared<const BackupKey>(BackupKey::derive(password));
        } catch (...) {
            derived.failure = std::current_exception();
        }
        return derived;
    });
    const DerivedKey derived = co_await deriving;
    if (derived.failure) {
        std::rethrow_exception(derived.failure);
    }
    // The key is stored before m_key is set, so if this write throws, the service's state stays as
    // it was.
    co_await m_secureStore.write(kKeyEntry, derived.key->toRecord());
    if (!*alive) {
        co_return;
    }
    m_key = std::make_unique<BackupKey>(*derived.key);
    m_loaded = true;
    m_lastFailure.clear();
    Q_EMIT stateChanged();
    // Backups are on from here; a first write that fails is reported like any later one.
    co_await writeScheduled();
}

QCoro::Task<> AutoBackup::turnOff()
{
    const std::shared_ptr<bool> alive = m_alive;
    // Clearing the stored entry comes first, so a store failure leaves backups on.
    co_await m_secureStore.write(kKeyEntry, QString());
    if (!*alive) {
        co_return;
    }
    // Stops a pending debounced write from running after backups are off.
    m_debounce->stop();
    m_key.reset();
    m_lastFailure.clear();
    Q_EMIT stateChanged();
}

QCoro::Task<QString> AutoBackup::backUpNow()
{
    // Unlike writeScheduled, the failure reaches the caller, and lastFailure is left untouched on
    // failure.
    co_return co_await write({});
}

QCoro::Task<> AutoBackup::beforeRemoval(QList<Account> removed)
{
    const std::shared_ptr<bool> alive = m_alive;
    // A merge can come before any change has loaded the key. Loading first makes sure backups that
    // are on are honoured, and that load may itself run catchUp.
    if (!m_loaded) {
        co_await load();
    }
    if (!*alive || !isOn()) {
        co_return;
    }
    (void)co_await write(std::move(removed));
}

void AutoBackup::onStoreChanged()
{
    if (isOn()) {
        // Each change starts the timer again, so a burst of edits ends in one write kDebounce
        // after the last.
        m_debounce->start(kDebounce, false);
        return;
    }
    // The first change of a run reads the key; when backups are on, the load writes one.
    if (!m_loaded) {
        // When the stored key turns backups on, load's catchUp writes the backup this change would
        // have caused.
        loadIfNeeded();
    }
}

QCoro::Task<> AutoBackup::writeScheduled()
{
    const std::shared_ptr<bool> alive = m_alive;
    QString failure;
    try {
        (void)co_await write({});
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    // The signal fires only when the failure text changes. After a success, write has already
    // cleared m_lastFailure and emitted the signal, so nothing fires twice.
    if (*alive && failure != m_lastFailure) {
        m_lastFailure = failure;
        Q_EMIT stateChanged();
    }
}

QCoro::Task<QString> AutoBackup::write(QList<Account> extra)
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<SerialQueue> queue = m_writes;
    // With tickets 1, 2 and 3 issued, ticket 3 waits until ticket 2 has ended. The queue is held
    // by shared_ptr so a turn can end after this object is gone.
    const quint64 ticket = queue->issue();
    co_await queue->waitUntilEnded(ticket - 1);
    const SerialQueue::Turn turn(*queue, ticket);

    // Checked only after the wait, because backups may have been turned off while earlier writes
    // ran.
    if (!*alive || !m_key) {
        throw StateError(QStringLiteral("自动备份未开启。"));
    }
    if (!m_folder) {
        throw StateError(QStringLiteral("无法找到应用数据文件夹。"));
    }
    QList<Account> accounts = co_await m_store.getAccounts();
    if (!*alive || !m_key) {
        throw StateError(QStringLiteral("自动备份未开启。"));
    }
    // Accounts about to be removed by a merge are still in the vault; any that are not go in too.
    QSet<QString> ids;
    for (const Account& account : std::as_const(accounts)) {
        ids.insert(account.id());
    }
    for (const Account& account : std::as_const(extra)) {
        if (!ids.contains(account.id())) {
            ids.insert(account.id());
            accounts.append(account);
        }
    }
    const QByteArray plaintext = QuillkeyJson::write(accounts, m_clock).toUtf8();
    // Everything the worker needs is copied here and captured by value, so the worker reads no
    // member of this object.
    const QString folder = *m_folder;
    const qint64 now = m_clock();
    const BackupKey key = *m_key;
    const FileReader reader = m_readFile;
    QFuture<WriteOutcome> writing = QtConcurrent::run(
        [folder, now, plaintext, key, reader] { return writeBackup(folder, now, plaintext, key, reader); });
    const WriteOutcome outcome = co_await writing;
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    if (*alive) {
        // Taken from the name actually written, which may be later than the clock after the
        // adjustment in writeBackup.
        m_lastBackup = BackupFolder::timeOf(QFileInfo(outcome.path).fileName());
        m_lastFailure.clear();
        Q_EMIT stateChanged();
    }
    co_return outcome.path;
}

} // namespace quillkey
