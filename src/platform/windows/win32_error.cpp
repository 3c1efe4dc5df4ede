/*
 * Builds Win32Error's log text, such as "ReadFile failed (Win32 error 5)", and converts between
 * UTF-8 and UTF-16 with the Win32 code page functions.
 */
#include "win32_error.h"

#include <windows.h>

namespace quillkey::win32 {

Win32Error::Win32Error(const std::string& operation, unsigned long code)
    : std::runtime_error(operation + " failed (Win32 error " + std::to_string(code) + ")")
    , m_code(code)
{ }

std::wstring widen(const std::string& utf8)
{
    // Empty input returns at once. Otherwise the first call measures the output length and the
    // second writes into a buffer of exactly that size.
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
    return text;
}

std::string narrow(const std::wstring& utf16)
{
    // The same two-pass conversion, in the other direction.
    if (utf16.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

} // namespace quillkey::win32
