#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace quillkey {

// The raw hardware identifiers the device identity is derived from, as read (cleaned, possibly
// empty or junk: judging them is the caller's business).
struct HardwareIds
{
    QString smbiosUuid;
    QString boardSerial;

    friend bool operator==(const HardwareIds&, const HardwareIds&) = default;
};

// What the device report says about the machine it runs on. A backend reads the system once per
// process and keeps what it read; only the time zone offset and the hardware probe are asked anew.
class DeviceInfo
{
public:
    virtual ~DeviceInfo() = default;

    // The computer's fully qualified name as the system reports it.
    [[nodiscard]] virtual QString hostName() = 0;
    // The processor architecture, or none when the system does not say.
    [[nodiscard]] virtual std::optional<QString> architecture() = 0;
    [[nodiscard]] virtual int processorCount() = 0;
    // Physically installed memory, in whole mebibytes times 1,048,576.
    [[nodiscard]] virtual qint64 memoryBytes() = 0;
    // The operating system's product name (never empty), its display version and build number.
    [[nodiscard]] virtual QString osName() = 0;
    [[nodiscard]] virtual QString osDisplayVersion() = 0;
    [[nodiscard]] virtual QString osBuild() = 0;
    // The system locale's name as the system writes it.
    [[nodiscard]] virtual QString localeName() = 0;
    // The local time zone's offset from UTC at that moment (ms since the epoch), in whole minutes,
    // truncated toward zero; east of UTC positive.
    [[nodiscard]] virtual int timezoneOffsetMinutes(qint64 atMsecsSinceEpoch) = 0;
    // The running program's version text and build number.
    [[nodiscard]] virtual QString appVersion() = 0;
    [[nodiscard]] virtual QString appBuild() = 0;

    // Reads the hardware identifiers anew; may run system tools. Never fails: what cannot be read
    // is empty.
    [[nodiscard]] virtual QCoro::Task<HardwareIds> probeHardwareIds() = 0;
};

} // namespace quillkey
