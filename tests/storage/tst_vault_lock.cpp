#include "platform/linux/vault_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillkey;

class TestVaultLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneHolderAtATime();
    void filesLeftBehindBlockNobody_data();
    void filesLeftBehindBlockNobody();
    void killedHolderReleasesTheLock();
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

void TestVaultLock::filesLeftBehindBlockNobody_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("extraFile");

    // A holder killed between creating the file and writing to it.
    QTest::newRow("empty lock file") << QByteArray() << QString();
    // The file names a process that is alive (this one), but that process holds no lock.
    QTest::newRow("pid of a living process") << QByteArray::number(QCoreApplication::applicationPid()) + "\nquillkey\n"
            + QSysInfo::machineHostName().toUtf8()
            + '\n' << QString();
    QTest::newRow("empty removal lock next to it") << QByteArray() << QStringLiteral("vault.lock.rmlock");
}

void TestVaultLock::filesLeftBehindBlockNobody()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, extraFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("vault.lock"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (!extraFile.isEmpty()) {
        QFile extra(dir.filePath(extraFile));
        QVERIFY(extra.open(QIODevice::WriteOnly));
    }

    VaultLock lock(path);
    QVERIFY(lock.tryLock());
}

void TestVaultLock::killedHolderReleasesTheLock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("vault.lock"));
    const QByteArray native = QFile::encodeName(path);

    // Another process takes the lock the way VaultLock does and is then killed. The child only
    // makes system calls, which is all that is safe after fork().
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t holder = ::fork();
    QVERIFY(holder >= 0);
    if (holder == 0) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
        [[maybe_unused]] const auto written = ::write(ready[1], &ok, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    pollfd waitReady {ready[0], POLLIN, 0};
    const bool answered = ::poll(&waitReady, 1, 10000) == 1;
    char ok = '0';
    const bool read = answered && ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);

    VaultLock lock(path);
    // While the holder lives the lock stays with it.
    const bool blockedWhileAlive = !lock.tryLock();
    ::kill(holder, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(holder, &status, 0), holder);
    QVERIFY(read);
    QCOMPARE(ok, '1');
    QVERIFY(blockedWhileAlive);
    QVERIFY(lock.tryLock());
}

QTEST_GUILESS_MAIN(TestVaultLock)
#include "tst_vault_lock.moc"
