#pragma once

#include <string>
#include <string_view>

namespace quillkey {

// Windows 11 still reports a product name with "10" in it; from build 22000 on, every "10" in the
// name reads "11" (left to right, without overlap). Plain C++ so that the device information of
// the Windows backend and the device report share one rule.
template<typename Char>
[[nodiscard]] std::basic_string<Char> windowsProductName(
    std::basic_string_view<Char> productName, long long buildNumber)
{
    std::basic_string<Char> name(productName);
    if (buildNumber < 22000) {
        return name;
    }
    const Char ten[] = {Char('1'), Char('0')};
    const std::basic_string_view<Char> from(ten, 2);
    for (std::size_t at = name.find(from); at != std::basic_string<Char>::npos; at = name.find(from, at + 2)) {
        name[at + 1] = Char('1');
    }
    return name;
}

// The build number as Windows writes it ("22631"); 0 when it is not a plain decimal number.
template<typename Char> [[nodiscard]] long long windowsBuildNumber(std::basic_string_view<Char> text)
{
    if (text.empty() || text.size() > 9) {
        return 0;
    }
    long long value = 0;
    for (const Char c : text) {
        if (c < Char('0') || c > Char('9')) {
            return 0;
        }
        value = value * 10 + (c - Char('0'));
    }
    return value;
}

} // namespace quillkey
