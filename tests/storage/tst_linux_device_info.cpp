/*
 * Tests LinuxDeviceInfo, first on the running machine by recomputing each value from /proc and
 * QSysInfo. Then it uses Sources, which points each file the info reads at a temporary directory.
 * The os-release rows check quoting and escapes. The hardware-id rows check the fallback from DMI
 * files to machine ids. The time-zone rows set TZ for the process and restore it before comparing.
 */
#include "platform/linux/linux_device_info.h"
#include "support/await_task.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace quillkey;
using namespace quillkey::test;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // True only when the file opened and every byte was written; callers wrap it in QVERIFY.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// MemTotal of /proc/meminfo, in kB.
qint64 memTotalKiB()
{
    // Returns -1 when the file cannot be read or has no MemTotal line; the multiline option lets ^
    // anchor at the start of every line.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QRegularExpression total(QStringLiteral("^MemTotal:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const auto match = total.match(QString::fromLatin1(meminfo.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The logical processors /proc/cpuinfo lists (the online ones).
int onlineProcessors()
{
    // Counts lines that begin with processor, one per logical processor; -1 only when the file
    // cannot be opened.
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QRegularExpression processor(QStringLiteral("^processor\\s*:"), QRegularExpression::MultilineOption);
    int count = 0;
    for (auto matches = processor.globalMatch(QString::fromLatin1(cpuinfo.readAll())); matches.hasNext();
         matches.next()) {
        ++count;
    }
    return count;
}

} // namespace

// The Linux backend of the device information, read from this machine.
class TestLinuxDeviceInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void thisMachine()
    {
        LinuxDeviceInfo info;
        const QString host = info.hostName();
        // The host name may be the bare machine name or a longer dotted name that begins with it.
        QVERIFY(host == QSysInfo::machineHostName() || host.startsWith(QSysInfo::machineHostName() + u'.'));
        QCOMPARE(info.architecture(), std::optional<QString>(QSysInfo::currentCpuArchitecture()));
        QCOMPARE(info.processorCount(), onlineProcessors());
        // Whole mebibytes of what the kernel counts as installed.
        const qint64 kib = memTotalKiB();
        QVERIFY(kib > 0);
        // Rounded down to whole MiB: for example 16384005 kB gives 16000 MiB, that is 16777216000
        // bytes, with the 5 kB remainder dropped.
        QCOMPARE(info.memoryBytes(), kib / 1024 * 1048576);
        QVERIFY(!info.osName().isEmpty());
        QCOMPARE(info.osBuild(), QSysInfo::kernelVersion());
        // At least two dot-separated groups of digits, such as 1.2 or 1.2.3; a bare 1 or a suffix
        // like -rc fails.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]+(\\.[0-9]+)+$")).match(info.appVersion()).hasMatch());
        QVERIFY(!info.appBuild().isEmpty());
        // DMI tables when readable, else a machine id (systemd's, or D-Bus's, which these tests need anyway).
        const HardwareIds ids = awaitTask(info.probeHardwareIds());
        // Requires only one of the two ids, since which sources are readable depends on the
        // machine.
        QVERIFY(!ids.smbiosUuid.isEmpty() || !ids.boardSerial.isEmpty());
    }

    void osRelease_data()
    {
        // An empty file means nothing is written, and the no-file row expects the name Linux and
        // an empty version.
        QTest::addColumn<QByteArray>("file"); // empty: none
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        // NAME and VERSION are taken even though PRETTY_NAME and VERSION_ID are also present.
        QTest::newRow("quoted") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
                                              "GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n")
                                << QStringLiteral("Debian GNU/Linux") << QStringLiteral("12 (bookworm)");
        // A comment line is skipped, unquoted values are taken as they stand, and VERSION_ID
        // serves as the version when VERSION is absent.
        QTest::newRow("bare values, comments, only VERSION_ID")
            << QByteArray("# made by hand\nNAME=Arch\nVERSION_ID=rolling\n") << QStringLiteral("Arch")
            << QStringLiteral("rolling");
        // Single quotes keep inner double quotes literally; inside double quotes a backslash
        // escapes a quote or a dollar sign.
        QTest::newRow("escapes") << QByteArray("NAME='Tiny \"Linux\"'\nVERSION=\"1 \\\"a\\\" \\$x\"\n")
                                 << QStringLiteral("Tiny \"Linux\"") << QStringLiteral("1 \"a\" $x");
        QTest::newRow("no file") << QByteArray() << QStringLiteral("Linux") << QString();
    }
    void osRelease()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(QString, version);
        QTemporaryDir dir;
        LinuxDeviceInfo::Sources sources;
        // The path is set even when nothing is written, so the no-file row reads a missing file in
        // an empty directory.
        sources.osRelease = dir.filePath(QStringLiteral("os-release"));
        if (!file.isEmpty()) {
            QVERIFY(writeFile(sources.osRelease, file));
        }
        LinuxDeviceInfo info(sources);
        QCOMPARE(info.osName(), name);
        QCOMPARE(info.osDisplayVersion(), version);
    }

    void hardwareIds_data()
    {
        QTest::addColumn<QByteArray>("productUuid"); // empty: unreadable
        QTest::addColumn<QByteArray>("boardSerial");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("systemd"); // false: only D-Bus's machine id
        // The trailing newline is removed from DMI values, and the serial-only row shows
        // surrounding spaces trimmed too.
        QTest::newRow("dmi readable") << QByteArray("4c4c4544-0042-3510-8052-b4c04f384833\n")
                                      << QByteArray("PF2XK9QZ\n")
                                      << QStringLiteral("4c4c4544-0042-3510-8052-b4c04f384833")
                                      << QStringLiteral("PF2XK9QZ") << true;
        QTest::newRow("serial only") << QByteArray() << QByteArray(" PF2XK9QZ \n") << QString()
                                     << QStringLiteral("PF2XK9QZ") << true;
        // With no DMI files the uuid falls back to the systemd machine id and the serial stays
        // empty; without that file the D-Bus machine id is used.
        QTest::newRow("dmi for root only")
            << QByteArray() << QByteArray() << QStringLiteral("5f2c1a9e0b7d4c3e8a6f1b2d3c4e5f60") << QString() << true;
        QTest::newRow("no systemd") << QByteArray() << QByteArray()
                                    << QStringLiteral("7a1b2c3d4e5f60718293a4b5c6d7e8f9") << QString() << false;
    }
    void hardwareIds()
    {
        QFETCH(QByteArray, productUuid);
        QFETCH(QByteArray, boardSerial);
        QFETCH(QString, uuid);
        QFETCH(QString, serial);
        QFETCH(bool, systemd);
        QTemporaryDir dir;
        LinuxDeviceInfo::Sources sources;
        sources.productUuid = dir.filePath(QStringLiteral("product_uuid"));
        sources.boardSerial = dir.filePath(QStringLiteral("board_serial"));
        sources.machineId = dir.filePath(QStringLiteral("machine-id"));
        sources.dbusMachineId = dir.filePath(QStringLiteral("dbus-machine-id"));
        if (systemd) {
            QVERIFY(writeFile(sources.machineId, "5f2c1a9e0b7d4c3e8a6f1b2d3c4e5f60\n"));
        }
        // The D-Bus id is written in every row, so the rows test which source takes precedence
        // rather than whether any exists.
        QVERIFY(writeFile(sources.dbusMachineId, "7a1b2c3d4e5f60718293a4b5c6d7e8f9\n"));
        if (!productUuid.isEmpty()) {
            QVERIFY(writeFile(sources.productUuid, productUuid));
        }
        if (!boardSerial.isEmpty()) {
            QVERIFY(writeFile(sources.boardSerial, boardSerial));
        }
        LinuxDeviceInfo info(sources);
        const HardwareIds ids = awaitTask(info.probeHardwareIds());
        QCOMPARE(ids.smbiosUuid, uuid);
        QCOMPARE(ids.boardSerial, serial);
    }

    void timezoneOffset_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<int>("minutes");
        // Fixed UTC instants, so the expected offsets do not depend on when the test runs.
        const QDateTime winter(QDate(2024, 1, 15), QTime(12, 0), Qt::UTC);
        const QDateTime summer(QDate(2024, 7, 15), QTime(12, 0), Qt::UTC);
        // 330 minutes is +5:30; the St. John's rows are -3:30 standard time, -210, and -2:30 in
        // summer, -150.
        QTest::newRow("east, half hour") << QByteArray("Asia/Kolkata") << winter << 330;
        QTest::newRow("west, winter") << QByteArray("America/St_Johns") << winter << -210;
        QTest::newRow("west, summer time") << QByteArray("America/St_Johns") << summer << -150;
        // Monrovia kept -0:44:30 until 1972: truncated toward zero, not rounded down.
        QTest::newRow("seconds in the offset")
            << QByteArray("Africa/Monrovia") << QDateTime(QDate(1970, 6, 1), QTime(12, 0), Qt::UTC) << -44;
    }
    void timezoneOffset()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, moment);
        QFETCH(int, minutes);
        // isNull tells an unset TZ from an empty one, so the restore below puts back exactly what
        // was there.
        const QByteArray previous = qgetenv("TZ");
        // qputenv alone does not change the C library's zone; the tzset that follows makes it
        // reread TZ before the offset is computed.
        qputenv("TZ", zone);
        ::tzset();
        LinuxDeviceInfo info;
        const int offset = info.timezoneOffsetMinutes(moment.toMSecsSinceEpoch());
        // The environment is restored before QCOMPARE, since a failing compare returns immediately
        // and would leave TZ changed for later rows.
        if (previous.isNull()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", previous);
        }
        ::tzset();
        QCOMPARE(offset, minutes);
    }
};

QTEST_GUILESS_MAIN(TestLinuxDeviceInfo)
#include "tst_linux_device_info.moc"
