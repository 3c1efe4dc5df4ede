/*
 * Reads system facts straight from Win32 for the device information: registry text for the Windows
 * version, the computer name, processors, installed memory, locale, the UTC offset of a given
 * moment and environment variables. Each function stands alone. A value that cannot be read comes
 * back as an empty string, nullopt, 0 or a fallback. The functions that need a buffer first ask
 * the system for the size, then read into a buffer of that size.
 */
#include "system_info.h"

#include <windows.h>

namespace quillkey::win32 {

namespace {

HKEY rootKey(VersionSource::Root root)
{
    return root == VersionSource::Root::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000LL;

FILETIME fileTimeOf(std::int64_t ticks)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return time;
}

std::int64_t ticksOf(const FILETIME& time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

} // namespace

std::optional<std::wstring> readRegistryText(
    VersionSource::Root root, const std::wstring& subKey, const std::wstring& name)
{
    // The value may change size between the two calls; a few rounds settle it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = 0;
        LSTATUS status
            = RegGetValueW(rootKey(root), subKey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // The first call reports bytes including the terminating NUL. "Windows 10 Pro" gives 30
        // bytes, so a buffer of 16 characters, one of them spare, is offered.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status = RegGetValueW(rootKey(root), subKey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
        if (status == ERROR_MORE_DATA) {
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // RegGetValueW ends the text with a NUL and counts it.
        text.resize(bytes / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') {
            text.pop_back();
        }
        return text;
    }
    return std::nullopt;
}

WindowsVersion readWindowsVersion(const VersionSource& source)
{
    WindowsVersion version;
    version.productName = readRegistryText(source.root, source.subKey, L"ProductName").value_or(L"");
    version.displayVersion = readRegistryText(source.root, source.subKey, L"DisplayVersion").value_or(L"");
    version.buildNumber = readRegistryText(source.root, source.subKey, L"CurrentBuildNumber").value_or(L"");
    return version;
}

std::wstring computerDnsName()
{
    for (const COMPUTER_NAME_FORMAT format : {ComputerNameDnsFullyQualified, ComputerNameNetBIOS}) {
        DWORD size = 0;
        // This call only asks for the size, which includes the NUL. The second call sets size to
        // the characters written without it, hence the resize.
        GetComputerNameExW(format, nullptr, &size);
        if (size == 0) {
            continue;
        }
        std::wstring name(size, L'\0');
        if (GetComputerNameExW(format, name.data(), &size)) {
            name.resize(size);
            if (!name.empty()) {
                return name;
            }
        }
    }
    return {};
}

unsigned processorCount()
{
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (count > 0) {
        return count;
    }
    SYSTEM_INFO info {};
    GetNativeSystemInfo(&info);
    // When both calls report nothing, one processor is assumed, so callers never see zero.
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::uint64_t installedMemoryBytes()
{
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    ULONGLONG kibibytes = 0;
    if (GetPhysicallyInstalledSystemMemory(&kibibytes) && kibibytes > 0) {
        // The result is rounded down to whole mebibytes: 8,388,000 KiB is 8191 MiB, so
        // 8,588,886,016 bytes.
        return kibibytes / 1024 * mebibyte;
    }
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) {
        // The fallback total is likewise cut down to whole mebibytes.
        return status.ullTotalPhys / mebibyte * mebibyte;
    }
    return 0;
}

std::wstring localeName()
{
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    // The returned length counts the NUL, so 1 or less means no name.
    return length > 1 ? std::wstring(name, static_cast<std::size_t>(length - 1)) : std::wstring();
}

int timezoneOffsetMinutes(std::int64_t msecsSinceEpoch)
{
    // Milliseconds times 10,000 give 100-ns ticks, which are moved from the 1970 origin to the
    // 1601 origin that FILETIME counts from.
    const std::int64_t ticks = msecsSinceEpoch * 10000 + kEpochDifference;
    const FILETIME utcFile = fileTimeOf(ticks);
    SYSTEMTIME utc {};
    SYSTEMTIME local {};
    FILETIME localFile {};
    if (!FileTimeToSystemTime(&utcFile, &utc)) {
        return 0;
    }
    // The current zone with the rules of the moment's year, where the system keeps such rules.
    DYNAMIC_TIME_ZONE_INFORMATION dynamic {};
    TIME_ZONE_INFORMATION ofThatYear {};
    const bool haveYear = GetDynamicTimeZoneInformation(&dynamic) != TIME_ZONE_ID_INVALID
        && GetTimeZoneInformationForYear(utc.wYear, &dynamic, &ofThatYear);
    // Without that year's rules, a null zone makes the conversion use the currently active time
    // zone. The offset is local minus UTC ticks in 600,000,000-tick minutes: at UTC+8 the
    // difference is 288,000,000,000 ticks, giving 480.
    if (!SystemTimeToTzSpecificLocalTime(haveYear ? &ofThatYear : nullptr, &utc, &local)
        || !SystemTimeToFileTime(&local, &localFile)) {
        return 0;
    }
    // Whole minutes toward zero; SYSTEMTIME keeps milliseconds, so both sides agree below that.
    return static_cast<int>((ticksOf(localFile) - ticks) / (60LL * 10000000LL));
}

std::optional<std::wstring> environmentVariable(const std::wstring& name)
{
    // Last error is cleared so that a zero size can tell an unset variable from one set to an
    // empty value; the empty one comes back as an empty string.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) {
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::wstring>(L"");
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    // On success the length excludes the NUL and is below size. A larger length, as when the
    // variable grew between the calls, leaves the value empty.
    value.resize(length < size ? length : 0);
    return value;
}

} // namespace quillkey::win32
