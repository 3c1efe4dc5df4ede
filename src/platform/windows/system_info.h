#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillkey::win32 {

// Where the Windows version is read from. The system's key by default; tests point it at a key
// of their own under the current user.
struct VersionSource
{
    enum class Root { LocalMachine, CurrentUser };
    Root root = Root::LocalMachine;
    std::wstring subKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
};

// The registry's ProductName, DisplayVersion and CurrentBuildNumber, as written there ("" for a
// value that is missing or not text).
struct WindowsVersion
{
    std::wstring productName;
    std::wstring displayVersion;
    std::wstring buildNumber;
};

[[nodiscard]] WindowsVersion readWindowsVersion(const VersionSource& source = {});
// One text value of the registry, or none when the key or value is missing or is not text.
[[nodiscard]] std::optional<std::wstring> readRegistryText(
    VersionSource::Root root, const std::wstring& subKey, const std::wstring& name);

// The computer's fully qualified DNS name (the NetBIOS name when it has none).
[[nodiscard]] std::wstring computerDnsName();
// Logical processors in all processor groups.
[[nodiscard]] unsigned processorCount();
// The physically installed memory in whole mebibytes times 1,048,576, as the firmware tables
// report it; the memory the system manages when those cannot be read.
[[nodiscard]] std::uint64_t installedMemoryBytes();
// The user's locale name ("zh-CN").
[[nodiscard]] std::wstring localeName();
// The local time zone's offset from UTC at that moment, in whole minutes truncated toward zero;
// east of UTC positive. The zone's rules of that year apply (summer time).
[[nodiscard]] int timezoneOffsetMinutes(std::int64_t msecsSinceEpoch);
// An environment variable, or none when it is not set.
[[nodiscard]] std::optional<std::wstring> environmentVariable(const std::wstring& name);

} // namespace quillkey::win32
