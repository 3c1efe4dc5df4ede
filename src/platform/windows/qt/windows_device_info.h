#pragma once

#include "platform/device_info.h"
#include "platform/windows/system_info.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <functional>

namespace quillkey {

// Device information on Windows: the registry's product name (with the "10" → "11" rule of
// Windows 11), display version and build number, the computer's DNS name, the processors, the
// installed memory, the user's locale and the time zone of the moment, all read without Qt by
// the win32 layer. The hardware identifiers come from the probe the app hands in (the wmic and
// PowerShell sequence of the device report), which runs the tools with runSystemTool.
class WindowsDeviceInfo : public DeviceInfo
{
public:
    using HardwareProbe = std::function<QCoro::Task<HardwareIds>()>;

    // Without a probe the hardware identifiers are empty. The version source is the system's
    // registry key unless a test names another.
    explicit WindowsDeviceInfo(HardwareProbe probe = {}, win32::VersionSource versionSource = {});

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

private:
    const win32::WindowsVersion& version();

    HardwareProbe m_probe;
    win32::VersionSource m_versionSource;
    std::optional<win32::WindowsVersion> m_version;
    std::optional<QString> m_hostName;
    std::optional<qint64> m_memory;
};

// Runs one of the device probe's system tools, "wmic" or "powershell", from the system folder
// (never found by name: a search would start in the app's and the current folder), off the UI
// thread, with no window, at most `limit`. Standard output when the tool exited with 0; empty on
// any other outcome, for any other tool name, or when it could not run.
[[nodiscard]] QCoro::Task<QByteArray> runSystemTool(
    QString tool, QStringList arguments, std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace quillkey
