#pragma once

#include "platform/device_info.h"

#include <QHash>

namespace quillkey {

// Device information on Linux: the host's name with its domain, the cores and memory the kernel
// reports, the distribution from os-release, and the machine's identifiers from the DMI tables
// (readable by root only on most systems) or, failing that, the machine id (systemd's, or D-Bus's on
// systems without systemd).
class LinuxDeviceInfo : public DeviceInfo
{
public:
    // Where the system keeps what is read; tests point these at files of their own.
    struct Sources
    {
        QString osRelease = QStringLiteral("/etc/os-release");
        QString productUuid = QStringLiteral("/sys/class/dmi/id/product_uuid");
        QString boardSerial = QStringLiteral("/sys/class/dmi/id/board_serial");
        QString machineId = QStringLiteral("/etc/machine-id");
        QString dbusMachineId = QStringLiteral("/var/lib/dbus/machine-id");
    };

    LinuxDeviceInfo();
    explicit LinuxDeviceInfo(Sources sources);

    [[nodiscard]] QString hostName() override;
    [[nodiscard]] std::optional<QString> architecture() override;
    [[nodiscard]] int processorCount() override;
    [[nodiscard]] qint64 memoryBytes() override;
    [[nodiscard]] QString osName() override;
    [[nodiscard]] QString osDisplayVersion() override;
    [[nodiscard]] QString osBuild() override;
    [[nodiscard]] QString localeName() override;
    [[nodiscard]] int timezoneOffsetMinutes(qint64 atMsecsSinceEpoch) override;
    [[nodiscard]] QString appVersion() override;
    [[nodiscard]] QString appBuild() override;
    [[nodiscard]] QCoro::Task<HardwareIds> probeHardwareIds() override;

    // The fields of an os-release file (KEY=value, values optionally quoted, "#" comments).
    [[nodiscard]] static QHash<QString, QString> parseOsRelease(const QByteArray& text);

private:
    const QHash<QString, QString>& osRelease();

    Sources m_sources;
    std::optional<QHash<QString, QString>> m_osRelease;
    std::optional<QString> m_hostName;
};

} // namespace quillkey
