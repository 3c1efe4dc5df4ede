#include "linux_device_info.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSysInfo>

#include <array>
#include <sys/sysinfo.h>
#include <unistd.h>

#ifndef QUILLKEY_APP_VERSION
#define QUILLKEY_APP_VERSION "0.0.0"
#endif
#ifndef QUILLKEY_APP_BUILD
#define QUILLKEY_APP_BUILD "0"
#endif

namespace quillkey {

namespace {

// A small system file's first line, or "" when it cannot be read (DMI files are often root-only).
QString firstLineOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}

} // namespace

LinuxDeviceInfo::LinuxDeviceInfo()
    : LinuxDeviceInfo(Sources {})
{ }

LinuxDeviceInfo::LinuxDeviceInfo(Sources sources)
    : m_sources(std::move(sources))
{ }

QString LinuxDeviceInfo::hostName()
{
    if (!m_hostName) {
        // The name plus the NIS/DNS domain the kernel knows; no name lookup, which could stall.
        QString name = QSysInfo::machineHostName();
        std::array<char, 256> domain {};
        if (!name.contains(u'.') && ::getdomainname(domain.data(), domain.size() - 1) == 0) {
            const QString suffix = QString::fromLocal8Bit(domain.data());
            if (!suffix.isEmpty() && suffix != u"(none)") {
                name += u'.' + suffix;
            }
        }
        m_hostName = name;
    }
    return *m_hostName;
}

std::optional<QString> LinuxDeviceInfo::architecture()
{
    const QString architecture = QSysInfo::currentCpuArchitecture();
    return architecture.isEmpty() ? std::nullopt : std::optional<QString>(architecture);
}

int LinuxDeviceInfo::processorCount()
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

qint64 LinuxDeviceInfo::memoryBytes()
{
    constexpr qint64 mebibyte = 1048576;
    struct sysinfo info
    {
    };
    if (::sysinfo(&info) != 0) {
        return 0;
    }
    const qint64 total = static_cast<qint64>(info.totalram) * static_cast<qint64>(info.mem_unit);
    return total / mebibyte * mebibyte;
}

QHash<QString, QString> LinuxDeviceInfo::parseOsRelease(const QByteArray& text)
{
    QHash<QString, QString> fields;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype equals = line.indexOf('=');
        if (line.isEmpty() || line.startsWith('#') || equals <= 0) {
            continue;
        }
        QByteArray value = line.mid(equals + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        // Shell escapes inside double quotes.
        value.replace("\\\"", "\"").replace("\\$", "$").replace("\\`", "`").replace("\\\\", "\\");
        fields.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(value));
    }
    return fields;
}

const QHash<QString, QString>& LinuxDeviceInfo::osRelease()
{
    if (!m_osRelease) {
        QFile file(m_sources.osRelease);
        m_osRelease = file.open(QIODevice::ReadOnly) ? parseOsRelease(file.read(65536)) : QHash<QString, QString> {};
    }
    return *m_osRelease;
}

QString LinuxDeviceInfo::osName()
{
    const QString name = osRelease().value(QStringLiteral("NAME"));
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString LinuxDeviceInfo::osDisplayVersion()
{
    const auto& fields = osRelease();
    const QString version = fields.value(QStringLiteral("VERSION"));
    return version.isEmpty() ? fields.value(QStringLiteral("VERSION_ID")) : version;
}

QString LinuxDeviceInfo::osBuild()
{
    return QSysInfo::kernelVersion();
}

QString LinuxDeviceInfo::localeName()
{
    return QLocale::system().name();
}

int LinuxDeviceInfo::timezoneOffsetMinutes(qint64 atMsecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(atMsecsSinceEpoch).offsetFromUtc() / 60;
}

QString LinuxDeviceInfo::appVersion()
{
    return QStringLiteral(QUILLKEY_APP_VERSION);
}

QString LinuxDeviceInfo::appBuild()
{
    return QStringLiteral(QUILLKEY_APP_BUILD);
}

QCoro::Task<HardwareIds> LinuxDeviceInfo::probeHardwareIds()
{
    HardwareIds ids {firstLineOf(m_sources.productUuid), firstLineOf(m_sources.boardSerial)};
    // Without access to the DMI tables the machine id stands in: it is as stable as an installation
    // of the system, which is the best an unprivileged program can see.
    if (ids.smbiosUuid.isEmpty() && ids.boardSerial.isEmpty()) {
        ids.smbiosUuid = firstLineOf(m_sources.machineId);
    }
    // Without systemd (containers, minimal installs) D-Bus keeps the machine's id; where both exist
    // they are the same.
    if (ids.smbiosUuid.isEmpty() && ids.boardSerial.isEmpty()) {
        ids.smbiosUuid = firstLineOf(m_sources.dbusMachineId);
    }
    co_return ids;
}

} // namespace quillkey
