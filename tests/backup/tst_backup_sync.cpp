#include "backup/auto_backup.h"
#include "backup/backup_folder.h"
#include "cloud_user.h"
#include "local_cloud.h"
#include "support/await_task.h"
#include "sync_device.h"
#include "transfer/encrypted_backup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;
using Ending = SyncOutcome::Ending;

namespace {

const QString kPassword = QStringLiteral("merge-guard-pass");

QStringList backedUpIds(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return idsOf(EncryptedBackup::readWithPassword(file.readAll(), kPassword).accounts);
}

} // namespace

// Accounts that a sync merge removes locally (deleted on the service by another device) are in a
// backup before they go; against a real quillkey-cloud.
class TestBackupSync : public QObject
{
    Q_OBJECT

private:
    LocalCloud m_cloud;
    std::unique_ptr<CloudUser> m_user;

    // A device and its backups; the backups go first, as in the app.
    struct Synced
    {
        std::unique_ptr<SyncDevice> device;
        std::unique_ptr<AutoBackup> backup;
    };

    // A signed-in device whose three accounts the service knows, with automatic backups on or off.
    Synced syncedDevice(bool backups, const QString& folder)
    {
        Synced synced {std::make_unique<SyncDevice>(m_cloud.endpoint()), nullptr};
        SyncDevice* device = synced.device.get();
        for (const char* id : {"keep-1", "gone", "keep-2"}) {
            awaitTask(device->store.saveAccount(testAccount(QString::fromUtf8(id))));
        }
        awaitTask(device->store.signIn(m_user->token(), m_user->email()));
        synced.backup = std::make_unique<AutoBackup>(
            device->store, device->secure, folder, device->clock.clock(), device->timers.factory());
        awaitTask(synced.backup->load());
        if (backups) {
            awaitTask(synced.backup->setPassword(kPassword), 30000);
        }
        const SyncOutcome first = awaitTask(device->engine.synchronise(), 60000);
        if (first.ending != Ending::Completed) {
            qWarning("the first sync did not complete");
        }
        return synced;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QVERIFY2(m_cloud.start(&why), qPrintable(why));
        m_user = std::make_unique<CloudUser>(m_cloud, QStringLiteral("backup-owner@example.com"));
        awaitTask(m_user->signUp(), 60000);
    }

    void init() { awaitTask(m_user->removeAll(), 60000); }

    void removedAccountsAreBackedUpFirst()
    {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("backups"));
        const Synced synced = syncedDevice(true, folder);
        SyncDevice* device = synced.device.get();
        QCOMPARE(awaitTask(m_user->list()).size(), 3);
        const QStringList before = BackupFolder::list(folder);

        // Another device deletes one; this device's next merge removes it here.
        awaitTask(m_user->remove(QStringLiteral("gone")));
        QCOMPARE(awaitTask(device->engine.synchronise(), 60000).ending, Ending::Completed);
        QCOMPARE(idsOf(awaitTask(device->store.getAccounts())), ids({"keep-1", "keep-2"}));

        const QStringList after = BackupFolder::list(folder);
        QCOMPARE(after.size(), before.size() + 1);
        QCOMPARE(backedUpIds(after.constFirst()), ids({"keep-1", "gone", "keep-2"}));
    }

    // When that backup cannot be written, the merge does not happen: the account stays here.
    void noMergeWithoutTheBackup()
    {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("backups"));
        const Synced synced = syncedDevice(true, folder);
        SyncDevice* device = synced.device.get();
        awaitTask(m_user->remove(QStringLiteral("gone")));

        // The folder is replaced by a file: nothing can be written there any more.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QCOMPARE(awaitTask(device->engine.synchronise(), 60000).ending, Ending::Failed);
        QCOMPARE(idsOf(awaitTask(device->store.getAccounts())), ids({"keep-1", "gone", "keep-2"}));
    }

    // With backups off the merge goes ahead and writes nothing.
    void backupsOffWriteNothing()
    {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("backups"));
        const Synced synced = syncedDevice(false, folder);
        SyncDevice* device = synced.device.get();
        awaitTask(m_user->remove(QStringLiteral("gone")));
        QCOMPARE(awaitTask(device->engine.synchronise(), 60000).ending, Ending::Completed);
        QCOMPARE(idsOf(awaitTask(device->store.getAccounts())), ids({"keep-1", "keep-2"}));
        QVERIFY(BackupFolder::list(folder).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBackupSync)
#include "tst_backup_sync.moc"
