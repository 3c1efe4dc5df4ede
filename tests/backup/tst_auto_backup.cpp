#include "backup/auto_backup.h"
#include "backup/backup_folder.h"
#include "core/errors.h"
#include "manual_timers.h"
#include "platform/memory/memory_secure_store.h"
#include "storage/secure_document_storage.h"
#include "storage/vault_store.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "transfer/encrypted_backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;
using namespace quillkey::test;

namespace {

const QString kPassword = QStringLiteral("雨后 backup-pass");
// 2025-12-16 07:30:00 UTC.
constexpr qint64 kStart = 1765870200000;

Account account(const QString& id)
{
    return Account(id, QStringLiteral("user-") + id, QStringLiteral("Issuer"), QStringLiteral("JBSWY3DPEHPK3PXP"));
}

QStringList idsOf(const QList<Account>& accounts)
{
    QStringList ids;
    for (const Account& a : accounts) {
        ids.append(a.id());
    }
    return ids;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The accounts a backup file holds, opened with the password as a restore would.
QStringList backedUpIds(const QString& path, const QString& password = kPassword)
{
    return idsOf(EncryptedBackup::readWithPassword(bytesOf(path), password).accounts);
}

QString nameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// An in-memory vault on a fake clock, with automatic backups into a temporary folder.
struct Device
{
    Device() { backup = makeBackup(); }

    [[nodiscard]] std::unique_ptr<AutoBackup> makeBackup()
    {
        return std::make_unique<AutoBackup>(store, secure, folder, clock.clock(), timers.factory());
    }
    [[nodiscard]] QStringList files() const { return BackupFolder::list(folder); }
    void save(const QString& id) { awaitTask(store.saveAccount(account(id))); }

    MemorySecureStore secure;
    FakeClock clock {kStart};
    QTemporaryDir dir;
    VaultStore store {
        SecureDocumentStorage(secure, [path = dir.path()] { return std::optional<QString>(path); }), clock.clock()};
    ManualTimers timers {clock};
    QString folder = QDir(dir.path()).filePath(QStringLiteral("backups"));
    std::unique_ptr<AutoBackup> backup;
};

QString failureOf(QCoro::Task<QString> task)
{
    try {
        (void)awaitTask(std::move(task), 30000);
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestAutoBackup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Nothing is written until a password is set; then the key (not the password) is stored and a
    // first backup of the vault is written at once.
    void offUntilPasswordIsSet()
    {
        Device d;
        awaitTask(d.backup->load());
        QVERIFY(d.backup->isLoaded());
        QVERIFY(!d.backup->isOn());
        d.save(QStringLiteral("a"));
        QVERIFY(!d.backup->isScheduled());
        QCOMPARE(failureOf(d.backup->backUpNow()), QStringLiteral("自动备份未开启。"));
        QVERIFY(d.files().isEmpty());

        QSignalSpy changed(d.backup.get(), &AutoBackup::stateChanged);
        awaitTask(d.backup->setPassword(kPassword), 30000);
        QVERIFY(d.backup->isOn());
        QVERIFY(changed.count() >= 2); // on, then the first backup
        const auto record = d.secure.value(AutoBackup::kKeyEntry);
        QVERIFY(record && !record->isEmpty());
        QVERIFY(!record->contains(kPassword));
        QVERIFY(!record->contains(QStringLiteral("backup-pass")));

        const QStringList files = d.files();
        QCOMPARE(files.size(), 1);
        QCOMPARE(nameOf(files.constFirst()), QStringLiteral("quillkey-backup-20251216-073000-000.qkbackup"));
        QCOMPARE(backedUpIds(files.constFirst()), QStringList {QStringLiteral("a")});
        QCOMPARE(d.backup->lastBackupTime()->toMSecsSinceEpoch(), kStart);
        QVERIFY(d.backup->lastFailure().isEmpty());
        // No temporary file is left beside it.
        QCOMPARE(QDir(d.folder).entryList(QDir::Files).size(), 1);
        // Encrypted or not, it is its owner's alone.
        const QFileDevice::Permissions others
            = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QCOMPARE(QFileInfo(d.files().constFirst()).permissions() & others, QFileDevice::Permissions());
    }

    // A burst of changes gives one backup, two seconds after the last of them.
    void writesTwoSecondsAfterTheLastChange()
    {
        Device d;
        awaitTask(d.backup->load());
        awaitTask(d.backup->setPassword(kPassword), 30000);
        QCOMPARE(d.files().size(), 1);

        d.save(QStringLiteral("b"));
        d.timers.advance(std::chrono::milliseconds(1500));
        d.save(QStringLiteral("c"));
        QVERIFY(d.backup->isScheduled());
        d.timers.advance(std::chrono::milliseconds(1999));
        QCoreApplication::processEvents();
        QCOMPARE(d.files().size(), 1);
        d.timers.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(d.files().size(), 2, 10000);
        QVERIFY(!d.backup->isScheduled());
        QCOMPARE(backedUpIds(d.files().constFirst()), (QStringList {QStringLiteral("b"), QStringLiteral("c")}));

        // A deletion is a change like any other.
        awaitTask(d.store.deleteAccount(QStringLiteral("b")));
        d.timers.advance(AutoBackup::kDebounce);
        QTRY_COMPARE_WITH_TIMEOUT(d.files().size(), 3, 10000);
        QCOMPARE(backedUpIds(d.files().constFirst()), QStringList {QStringLiteral("c")});
    }

    // The key stays in the secure store between runs, so backups go on after a restart; turned off,
    // the key is gone, nothing more is written and the files stay.
    void keyKeptBetweenRunsUntilTurnedOff()
    {
        Device d;
        awaitTask(d.backup->load());
        awaitTask(d.backup->setPassword(kPassword), 30000);
        const QString first = d.files().constFirst();
        d.backup.reset();

        d.clock.advanceMs(60000);
        d.backup = d.makeBackup();
        QVERIFY(!d.backup->isOn());
        awaitTask(d.backup->load());
        QVERIFY(d.backup->isOn());
        QCOMPARE(nameOf(BackupFolder::fileName(d.backup->lastBackupTime()->toMSecsSinceEpoch())), nameOf(first));
        d.save(QStringLiteral("after-restart"));
        d.timers.advance(AutoBackup::kDebounce);
        QTRY_COMPARE_WITH_TIMEOUT(d.files().size(), 2, 10000);
        QCOMPARE(backedUpIds(d.files().constFirst()), QStringList {QStringLiteral("after-restart")});

        awaitTask(d.backup->turnOff());
        QVERIFY(!d.backup->isOn());
        const auto entry = d.secure.value(AutoBackup::kKeyEntry);
        QVERIFY(entry && entry->isEmpty());
        d.save(QStringLiteral("while-off"));
        QVERIFY(!d.backup->isScheduled());
        QCOMPARE(d.files().size(), 2);

        d.backup = d.makeBackup();
        awaitTask(d.backup->load());
        QVERIFY(!d.backup->isOn());
    }

    // The newest ten are kept; the names follow the clock, to the millisecond.
    void keepsTheNewestTen()
    {
        Device d;
        d.save(QStringLiteral("a"));
        awaitTask(d.backup->load());
        awaitTask(d.backup->setPassword(kPassword), 30000);
        QStringList written {d.files().constFirst()};
        for (int i = 0; i < 11; ++i) {
            d.clock.advanceMs(1001);
            written.prepend(awaitTask(d.backup->backUpNow(), 30000));
        }
        QCOMPARE(written.size(), 12);
        QCOMPARE(d.files(), written.first(10));
        QVERIFY(!QFile::exists(written.at(10)));
        QVERIFY(!QFile::exists(written.at(11)));
        QCOMPARE(nameOf(d.files().constFirst()), QStringLiteral("quillkey-backup-20251216-073011-011.qkbackup"));
        // Files the program did not name are never touched.
        QFile other(QDir(d.folder).filePath(QStringLiteral("notes.txt")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        (void)awaitTask(d.backup->backUpNow(), 30000);
        QVERIFY(QFile::exists(other.fileName()));
        QCOMPARE(d.files().size(), 10);
    }

    // A new backup that does not read back and open is removed, and none of the older ten goes.
    void removesNothingBeforeTheNewOneReadsBack()
    {
        Device d;
        d.save(QStringLiteral("a"));
        awaitTask(d.backup->load());
        awaitTask(d.backup->setPassword(kPassword), 30000);
        for (int i = 0; i < 9; ++i) {
            d.clock.advanceMs(1000);
            (void)awaitTask(d.backup->backUpNow(), 30000);
        }
        const QStringList ten = d.files();
        QCOMPARE(ten.size(), 10);

        // The disk gives back something else than what was written.
        QStringList readBack;
        d.backup->setFileReader([&readBack](const QString& path) {
            readBack.append(path);
            QByteArray bytes = bytesOf(path);
            bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == 'A' ? 'B' : 'A';
            return bytes;
        });
        d.clock.advanceMs(1000);
        QCOMPARE(
            failureOf(d.backup->backUpNow()), QStringLiteral("新的备份读回后无法解密，已删除它并保留之前的备份。"));
        QCOMPARE(readBack.size(), 1);
        QVERIFY(!ten.contains(readBack.constFirst()));
        QVERIFY(!QFile::exists(readBack.constFirst()));
        QCOMPARE(d.files(), ten);

        // An automatic write that fails says why, and the next good one clears it.
        d.save(QStringLiteral("b"));
        d.timers.advance(AutoBackup::kDebounce);
        QTRY_VERIFY_WITH_TIMEOUT(!d.backup->lastFailure().isEmpty(), 10000);
        QCOMPARE(d.files(), ten);
        d.backup->setFileReader(bytesOf);
        d.save(QStringLiteral("c"));
        d.timers.advance(AutoBackup::kDebounce);
        QTRY_VERIFY_WITH_TIMEOUT(d.backup->lastFailure().isEmpty(), 10000);
        QCOMPARE(d.files().size(), 10);
        QCOMPARE(d.files().mid(1), ten.first(9));
        QCOMPARE(backedUpIds(d.files().constFirst()),
            (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }

    // A clock set back never names a backup older than the newest one, or pruning would take it.
    void clockSetBackStillNamesTheNewestLast()
    {
        Device d;
        awaitTask(d.backup->load());
        awaitTask(d.backup->setPassword(kPassword), 30000);
        d.clock.setMs(kStart - 86400000);
        d.save(QStringLiteral("late"));
        const QString path = awaitTask(d.backup->backUpNow(), 30000);
        QCOMPARE(d.files().constFirst(), path);
        QCOMPARE(nameOf(path), QStringLiteral("quillkey-backup-20251216-073000-001.qkbackup"));
    }

    // Failures a user must hear about: a folder that cannot be made, a key that cannot be read.
    void failuresAreReported()
    {
        Device d;
        // A file where the folder should be.
        QFile blocker(d.folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        awaitTask(d.backup->load());
        awaitTask(d.backup->setPassword(kPassword), 30000);
        QVERIFY(d.backup->isOn());
        QVERIFY2(d.backup->lastFailure().startsWith(QStringLiteral("无法写入备份：无法创建文件夹 ")),
            qPrintable(d.backup->lastFailure()));

        Device locked;
        locked.secure.setValue(AutoBackup::kKeyEntry, QStringLiteral("{}"));
        locked.secure.failRead(1);
        awaitTask(locked.backup->load());
        QVERIFY(locked.backup->isLoaded());
        QVERIFY(!locked.backup->isOn());
        QVERIFY(locked.backup->lastFailure().startsWith(QStringLiteral("无法读取备份密钥：")));

        // A key that cannot be stored leaves backups off.
        Device refused;
        awaitTask(refused.backup->load());
        refused.secure.failWrite(1);
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(refused.backup->setPassword(kPassword), 30000));
        QVERIFY(!refused.backup->isOn());
        QVERIFY(refused.files().isEmpty());
        // And a password too short is refused before anything is derived.
        try {
            awaitTask(refused.backup->setPassword(QStringLiteral("short")));
            QFAIL("took a short password");
        } catch (const FormatError& error) {
            QCOMPARE(error.message(), QStringLiteral("备份密码至少需要 8 个字符。"));
        }
    }
};

QTEST_GUILESS_MAIN(TestAutoBackup)
#include "tst_auto_backup.moc"
