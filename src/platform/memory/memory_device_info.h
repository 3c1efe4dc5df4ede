#pragma once

#include "platform/device_info.h"

#include <QList>
#include <QObject>

namespace quillkey {

// Device information chosen by a test. The hardware probe answers from a script, one entry per
// probe (the last entry repeats), on a later turn of the event loop as a real probe would.
class MemoryDeviceInfo : public DeviceInfo
{
public:
    QString host = QStringLiteral("desk-01.example.test");
    std::optional<QString> cpuArchitecture = QStringLiteral("AMD64");
    int processors = 8;
    qint64 memory = qint64(16384) * 1048576;
    QString os = QStringLiteral("Windows 11 Pro");
    QString osDisplay = QStringLiteral("23H2");
    QString build = QStringLiteral("22631");
    QString locale = QStringLiteral("zh-CN");
    int offsetMinutes = 480;
    QString version = QStringLiteral("1.0.0");
    QString buildNumber = QStringLiteral("1");
    QList<HardwareIds> probeAnswers;

    [[nodiscard]] QString hostName() override { return host; }
    [[nodiscard]] std::optional<QString> architecture() override { return cpuArchitecture; }
    [[nodiscard]] int processorCount() override { return processors; }
    [[nodiscard]] qint64 memoryBytes() override { return memory; }
    [[nodiscard]] QString osName() override { return os; }
    [[nodiscard]] QString osDisplayVersion() override { return osDisplay; }
    [[nodiscard]] QString osBuild() override { return build; }
    [[nodiscard]] QString localeName() override { return locale; }
    [[nodiscard]] int timezoneOffsetMinutes(qint64 atMsecsSinceEpoch) override;
    [[nodiscard]] QString appVersion() override { return version; }
    [[nodiscard]] QString appBuild() override { return buildNumber; }
    [[nodiscard]] QCoro::Task<HardwareIds> probeHardwareIds() override;

    [[nodiscard]] int probeCount() const { return m_probes; }
    // The moment of the last offset asked for.
    [[nodiscard]] qint64 lastOffsetMoment() const { return m_lastMoment; }

private:
    int m_probes = 0;
    // Probes still waiting for their turn end with this object.
    QObject m_lifetime;
    qint64 m_lastMoment = -1;
};

} // namespace quillkey
