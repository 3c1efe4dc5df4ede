/*
 * Checks the Windows system readers against values the test sets itself and against the running
 * machine. TestKey makes a uniquely named key under HKCU\Software, writes values of chosen types,
 * and hands readWindowsVersion a VersionSource for it, removing the key when it goes out of scope.
 * The pure product-name and build-number rules are tried on a table of cases. Machine facts are
 * compared with the direct Win32 calls, and time-zone offsets are checked only when TZ names the
 * expected zone.
 */
#include "check.h"
#include "platform/windows/product_name.h"
#include "platform/windows/system_info.h"
#include "platform/windows/win32_error.h"
#include "support.h"

#include <cwctype>
#include <windows.h>

namespace win32 = quillkey::win32;
using win32::VersionSource;

namespace {

// A key of the test's own under HKCU\Software, deleted with its values at the end.
class TestKey
{
public:
    TestKey()
        : m_subKey(L"Software\\quillkey-tests\\" + quillkey::test::uniqueName(L"version"))
    {
        // Failing here ends the test, since every later call would use a null key handle.
        if (RegCreateKeyExW(
                HKEY_CURRENT_USER, m_subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr)
            != ERROR_SUCCESS) {
            quillkey::check::fail(__FILE__, __LINE__, "cannot create the test key");
        }
    }
    // The handle is closed before the tree and the key itself are deleted.
    ~TestKey()
    {
        RegCloseKey(m_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_subKey.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, m_subKey.c_str());
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    void setText(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ)
    {
        // The size is in bytes and counts the terminating null.
        RegSetValueExW(m_key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    void setNumber(const wchar_t* name, DWORD value)
    {
        RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    [[nodiscard]] VersionSource source() const { return {VersionSource::Root::CurrentUser, m_subKey}; }
    [[nodiscard]] const std::wstring& subKey() const { return m_subKey; }

private:
    std::wstring m_subKey;
    HKEY m_key = nullptr;
};

bool keyExists(const std::wstring& subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

} // namespace

QK_TEST(system, versionFromTheRegistry)
{
    std::wstring written;
    {
        TestKey key;
        written = key.subKey();
        key.setText(L"ProductName", L"Windows 10 Pro");
        key.setText(L"DisplayVersion", L"23H2");
        key.setText(L"CurrentBuildNumber", L"22631");
        const win32::WindowsVersion version = win32::readWindowsVersion(key.source());
        CHECK_EQ(version.productName, std::wstring(L"Windows 10 Pro"));
        CHECK_EQ(version.displayVersion, std::wstring(L"23H2"));
        CHECK_EQ(version.buildNumber, std::wstring(L"22631"));
    }
    // The key is checked after its scope closes, which shows the destructor removed it.
    CHECK(!keyExists(written));
}

QK_TEST(system, missingOrOddValuesReadAsEmpty)
{
    TestKey key;
    // An old Windows 10 has no DisplayVersion; a value of another type is not taken as text.
    key.setNumber(L"CurrentBuildNumber", 19041);
    const std::wstring longName(700, L'x');
    key.setText(L"ProductName", longName);
    // A double-null-terminated string stored as REG_MULTI_SZ, so the value holds text but has the
    // wrong type and must read as empty.
    key.setText(L"DisplayVersion", std::wstring(L"23H2\0", 5), REG_MULTI_SZ);
    const win32::WindowsVersion version = win32::readWindowsVersion(key.source());
    CHECK_EQ(version.productName, longName);
    CHECK_EQ(version.buildNumber, std::wstring());
    CHECK_EQ(version.displayVersion, std::wstring());

    // A subkey that does not exist yields three empty fields rather than an error.
    const win32::WindowsVersion nothing
        = win32::readWindowsVersion({VersionSource::Root::CurrentUser, key.subKey() + L"\\absent"});
    CHECK(nothing.productName.empty() && nothing.displayVersion.empty() && nothing.buildNumber.empty());
}

QK_TEST(system, theSystemsOwnVersion)
{
    const win32::WindowsVersion version = win32::readWindowsVersion();
    CHECK(!version.productName.empty());
    CHECK_MSG(quillkey::windowsBuildNumber<wchar_t>(version.buildNumber) > 0, win32::narrow(version.buildNumber));
}

QK_TEST(system, productNameRule)
{
    const struct
    {
        const wchar_t* name;
        long long build;
        const wchar_t* expected;
    } cases[] = {
        {L"Windows 10 Pro", 22000, L"Windows 11 Pro"},
        {L"Windows 10 Pro", 21999, L"Windows 10 Pro"},
        {L"Windows 10 Enterprise", 26100, L"Windows 11 Enterprise"},
        {L"Windows 10 Home 1010", 22631, L"Windows 11 Home 1111"},
        {L"Windows 100", 22631, L"Windows 110"},
        {L"Windows 11 Pro", 22631, L"Windows 11 Pro"},
        {L"", 22631, L""},
        {L"Windows Server 2019", 17763, L"Windows Server 2019"},
    };
    for (const auto& rule : cases) {
        CHECK_EQ(quillkey::windowsProductName<wchar_t>(rule.name, rule.build), std::wstring(rule.expected));
    }
    CHECK(quillkey::windowsProductName<char16_t>(u"Windows 10 Pro", 22000) == u"Windows 11 Pro");
    // Only a string of digits parses; empty text, letters as in "22H2", or a sign as in "-1" give
    // 0.
    for (const auto& [text, build] : {std::pair {L"22631", 22631LL}, std::pair {L"", 0LL}, std::pair {L"22H2", 0LL},
             std::pair {L"-1", 0LL}, std::pair {L"19045", 19045LL}}) {
        CHECK_EQ(quillkey::windowsBuildNumber<wchar_t>(text), build);
    }
}

QK_TEST(system, machineFacts)
{
    const std::wstring host = win32::computerDnsName();
    CHECK(!host.empty());
    wchar_t netbios[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    CHECK(GetComputerNameW(netbios, &size));
    // The short name is the DNS name's first label, in whatever letter case.
    CHECK_EQ(CompareStringOrdinal(host.c_str(), static_cast<int>(std::min<std::size_t>(host.size(), size)), netbios,
                 static_cast<int>(size), TRUE),
        CSTR_EQUAL);

    SYSTEM_INFO info {};
    GetNativeSystemInfo(&info);
    CHECK_EQ(win32::processorCount(), static_cast<unsigned>(info.dwNumberOfProcessors));

    const std::uint64_t memory = win32::installedMemoryBytes();
    CHECK(memory > 0);
    // Installed memory must be a whole number of mebibytes.
    CHECK_EQ(memory % (1024 * 1024), std::uint64_t(0));

    const std::wstring locale = win32::localeName();
    CHECK_MSG(locale.size() >= 2 && std::iswalpha(locale[0]), win32::narrow(locale));

    SetEnvironmentVariableW(L"QUILLKEY_TEST_VARIABLE", L"AMD64");
    CHECK_EQ(win32::environmentVariable(L"QUILLKEY_TEST_VARIABLE").value_or(L"<none>"), std::wstring(L"AMD64"));
    // Passing nullptr deletes the variable, which must then read as absent rather than empty.
    SetEnvironmentVariableW(L"QUILLKEY_TEST_VARIABLE", nullptr);
    CHECK(!win32::environmentVariable(L"QUILLKEY_TEST_VARIABLE").has_value());
}

QK_TEST(system, timeZoneOffsetAtAMoment)
{
    // The run names its zone (scripts/test-windows runs this with TZ=Europe/Berlin): winter and
    // summer time give different offsets for the same zone.
    const auto zone = win32::environmentVariable(L"TZ");
    if (!zone || *zone != L"Europe/Berlin") {
        SKIP("run with TZ=Europe/Berlin to check the offsets");
    }
    // Takes milliseconds since the Unix epoch and returns minutes east of UTC, as +60 in winter
    // and +120 in summer show.
    CHECK_EQ(win32::timezoneOffsetMinutes(1705312800000LL), 60); // 2024-01-15 10:00 UTC
    CHECK_EQ(win32::timezoneOffsetMinutes(1721037600000LL), 120); // 2024-07-15 10:00 UTC
    CHECK_EQ(win32::timezoneOffsetMinutes(1711846800000LL), 120); // 2024-03-31 01:00 UTC, just after the change
    CHECK_EQ(win32::timezoneOffsetMinutes(1711846799000LL), 60); // one second before it
}
