/*
 * Answers the DeviceInfo questions on Windows by calling the win32 layer and turning its wide
 * strings into QString. The registry version, the host name and the installed memory are read on
 * first use and kept in optionals, so later calls return those same values. Architecture,
 * processor count, locale and time zone are read anew on each call. Hardware identifiers come from
 * the probe handed to the constructor. runSystemTool moves one tool run onto a worker thread and
 * keeps its output only when the tool exited with 0.
 */
#include "windows_device_info.h"

#include "platform/windows/probe_process.h"
#include "platform/windows/product_name.h"
#include "worker_thread.h"

#ifndef QUILLKEY_APP_VERSION
// Builds that do not define the version or build number report these placeholders from appVersion
// and appBuild.
#define QUILLKEY_APP_VERSION "0.0.0"
#endif
#ifndef QUILLKEY_APP_BUILD
#define QUILLKEY_APP_BUILD "0"
#endif

namespace quillkey {

namespace {

QString fromWide(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

} // namespace

WindowsDeviceInfo::WindowsDeviceInfo(HardwareProbe probe, win32::VersionSource versionSource)
    : m_probe(std::move(probe))
    , m_versionSource(std::move(versionSource))
{ }

const win32::WindowsVersion& WindowsDeviceInfo::version()
{
    if (!m_version) {
        m_version = win32::readWindowsVersion(m_versionSource);
    }
    return *m_version;
}

QString WindowsDeviceInfo::hostName()
{
    if (!m_hostName) {
        m_hostName = fromWide(win32::computerDnsName());
    }
    return *m_hostName;
}

std::optional<QString> WindowsDeviceInfo::architecture()
{
    // A 32-bit process on 64-bit Windows sees the machine's architecture only in the first one.
    for (const wchar_t* name : {L"PROCESSOR_ARCHITEW6432", L"PROCESSOR_ARCHITECTURE"}) {
        if (const auto value = win32::environmentVariable(name)) {
            return fromWide(*value);
        }
    }
    return std::nullopt;
}

int WindowsDeviceInfo::processorCount()
{
    return static_cast<int>(win32::processorCount());
}

qint64 WindowsDeviceInfo::memoryBytes()
{
    if (!m_memory) {
        m_memory = static_cast<qint64>(win32::installedMemoryBytes());
    }
    return *m_memory;
}

QString WindowsDeviceInfo::osName()
{
    const win32::WindowsVersion& current = version();
    // A product name of "Windows 10 Pro" with build "22631" reads "Windows 11 Pro". A build text
    // that is not a plain number gives 0, which is below 22000, so the name stays as the registry
    // wrote it.
    const std::wstring name
        = windowsProductName<wchar_t>(current.productName, windowsBuildNumber<wchar_t>(current.buildNumber));
    return name.empty() ? QStringLiteral("Windows") : fromWide(name);
}

QString WindowsDeviceInfo::osDisplayVersion()
{
    return fromWide(version().displayVersion);
}

QString WindowsDeviceInfo::osBuild()
{
    return fromWide(version().buildNumber);
}

QString WindowsDeviceInfo::localeName()
{
    return fromWide(win32::localeName());
}

int WindowsDeviceInfo::timezoneOffsetMinutes(qint64 atMsecsSinceEpoch)
{
    return win32::timezoneOffsetMinutes(atMsecsSinceEpoch);
}

QString WindowsDeviceInfo::appVersion()
{
    return QStringLiteral(QUILLKEY_APP_VERSION);
}

QString WindowsDeviceInfo::appBuild()
{
    return QStringLiteral(QUILLKEY_APP_BUILD);
}

QCoro::Task<HardwareIds> WindowsDeviceInfo::probeHardwareIds()
{
    // A default-constructed probe is empty, and it yields empty identifiers instead of being
    // called.
    if (!m_probe) {
        co_return HardwareIds {};
    }
    co_return co_await m_probe();
}

QCoro::Task<QByteArray> runSystemTool(QString tool, QStringList arguments, std::chrono::milliseconds limit)
{
    const std::optional<std::wstring> executable = win32::systemToolPath(tool.toStdWString());
    if (!executable) {
        co_return QByteArray();
    }
    win32::ProcessRequest request;
    request.executable = *executable;
    request.limit = limit;
    for (const QString& argument : std::as_const(arguments)) {
        request.arguments.push_back(argument.toStdWString());
    }
    // The request is captured by value, so the worker thread works on its own copy while this
    // coroutine waits.
    const win32::ProcessResult result
        = co_await windows::onWorkerThread<win32::ProcessResult>([request] { return win32::runProcess(request); });
    // Standard error is read (so the tool never blocks on it) and dropped.
    if (!result.succeeded()) {
        co_return QByteArray();
    }
    co_return QByteArray(result.standardOutput.data(), static_cast<qsizetype>(result.standardOutput.size()));
}

} // namespace quillkey
