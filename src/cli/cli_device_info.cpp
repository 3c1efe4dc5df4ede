/*
 * Picks this machine's device information backend when the program is built. Windows builds give
 * WindowsDeviceInfo a probe that runs system tools through runWindowsProbe; every other build uses
 * LinuxDeviceInfo.
 */
#include "cli_device_info.h"

#if defined(Q_OS_WIN)
#include "cloud/device_identity.h"
#include "platform/windows/qt/windows_device_info.h"
#else
#include "platform/linux/linux_device_info.h"
#endif

namespace quillkey::cli {

#if defined(Q_OS_WIN)
namespace {

// Runs one system tool with its arguments and turns the raw bytes it prints into text.
QCoro::Task<QString> runWindowsProbe(QString tool, QStringList arguments)
{
    const QByteArray output = co_await runSystemTool(std::move(tool), std::move(arguments));
    co_return decodeProbeOutput(output);
}

} // namespace

std::unique_ptr<DeviceInfo> platformDeviceInfo()
{
    return std::make_unique<WindowsDeviceInfo>([] { return probeWithWindowsTools(&runWindowsProbe); });
}
#else
std::unique_ptr<DeviceInfo> platformDeviceInfo()
{
    return std::make_unique<LinuxDeviceInfo>();
}
#endif

} // namespace quillkey::cli
