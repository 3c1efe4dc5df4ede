#include "platform/vault_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quillkey;

class TestVaultLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneHolderAtATime();
    void deadHolderIsTakenOver();
};

void TestVaultLock::oneHolderAtATime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("not/yet/there/vault.lock"));

    auto app = std::make_unique<VaultLock>(path);
    QVERIFY(app->tryLock());
    QVERIFY(app->isLocked());

    VaultLock cli(path);
    QVERIFY(!cli.tryLock());
    QVERIFY(!cli.isLocked());

    app->unlock();
    QVERIFY(cli.tryLock());
    cli.unlock();

    // The holder going away releases the lock.
    QVERIFY(app->tryLock());
    app.reset();
    QVERIFY(cli.tryLock());
}

void TestVaultLock::deadHolderIsTakenOver()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("vault.lock"));

    const auto writeLockFile = [&path](qint64 pid, const QByteArray& appName) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(pid) + '\n' + appName + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
    };

    // A live holder keeps it...
    writeLockFile(QCoreApplication::applicationPid(), QCoreApplication::applicationName().toUtf8());
    VaultLock lock(path);
    QVERIFY(!lock.tryLock());

    // ...one of this machine that has ended does not.
    QProcess process;
    process.start(QStringLiteral("true"), {});
    QVERIFY(process.waitForFinished(10000));
    const qint64 deadPid = process.processId() > 0 ? process.processId() : 999999;
    writeLockFile(deadPid, "quillkey");
    QVERIFY(lock.tryLock());
}

QTEST_GUILESS_MAIN(TestVaultLock)
#include "tst_vault_lock.moc"
