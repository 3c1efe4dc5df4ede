#pragma once

#include <stdexcept>
#include <string>

namespace quillkey::win32 {

// A failed system call: what was being done and the Win32 error code it reported (0 when the
// system gave none). what() is ASCII, for logs; callers put their own words in front for people.
class Win32Error : public std::runtime_error
{
public:
    Win32Error(const std::string& operation, unsigned long code);
    [[nodiscard]] unsigned long code() const { return m_code; }

private:
    unsigned long m_code;
};

// UTF-8 and UTF-16 (wchar_t on Windows) conversions; malformed input becomes U+FFFD.
[[nodiscard]] std::wstring widen(const std::string& utf8);
[[nodiscard]] std::string narrow(const std::wstring& utf16);

} // namespace quillkey::win32
