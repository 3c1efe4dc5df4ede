/*
 * Byte-wise checks of user input: address shape and its case-folded key, password length in UTF-16
 * units, six-digit codes, and numeric dotted versions compared part by part. Only ASCII is
 * interpreted; other bytes pass through unchanged.
 */
#include "validation.h"

#include <algorithm>
#include <stdexcept>

namespace quillkey::cloud {

namespace {

// Only the six ASCII space characters, independent of locale.
bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::string trimmed(std::string_view text)
{
    while (!text.empty() && isAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

bool isValidEmail(std::string_view email)
{
    if (email.empty() || email.size() > kMaxEmailLength) {
        return false;
    }
    for (const char c : email) {
        const auto byte = static_cast<unsigned char>(c);
        // Rejects space, control bytes and DEL; bytes of 0x80 and above pass, so UTF-8 addresses
        // keep their shape.
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    const auto at = email.find('@');
    // at > 64 means a local part longer than 64 bytes; a second '@' anywhere also fails.
    if (at == std::string_view::npos || at == 0 || at > 64 || email.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    const auto domain = email.substr(at + 1);
    const auto dot = domain.rfind('.');
    // At least one character before and after a dot of the domain.
    return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size() && domain.front() != '.';
}

// Only A to Z are lowered, so non-ASCII letters keep their case in the key.
std::string emailKey(std::string_view email)
{
    std::string key(email);
    for (auto& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

// Counts lead bytes and skips continuation bytes: a 2-byte sequence counts 1, a sequence whose
// lead byte is 0xF0 or more counts 2. Invalid UTF-8 is not rejected.
std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) {
            continue; // continuation byte
        }
        // A four-byte sequence is a code point above U+FFFF: a surrogate pair in UTF-16.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool isValidPasswordLength(std::string_view password)
{
    const auto length = utf16Length(password);
    // Both bounds are inclusive: 8 and 128 units pass.
    return length >= kMinPasswordLength && length <= kMaxPasswordLength;
}

bool isSixDigitCode(std::string_view code)
{
    if (code.size() != 6) {
        return false;
    }
    for (const char c : code) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<unsigned long>> parseVersion(std::string_view text)
{
    // Limits keep values small: at most 64 bytes, each part 1 to 9 digits so it stays under 10^9,
    // at most 8 parts. "1..2", ".1" and "1." fail on an empty part.
    if (text.empty() || text.size() > 64) {
        return std::nullopt;
    }
    std::vector<unsigned long> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 9) {
            return std::nullopt;
        }
        unsigned long value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() > 8) {
        return std::nullopt;
    }
    return parts;
}

// Missing parts count as 0, so "1.2" equals "1.2.0", and "1.2.10" is newer than "1.2.9"; an
// invalid side throws std::invalid_argument.
int compareVersions(std::string_view a, std::string_view b)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    if (!left || !right) {
        throw std::invalid_argument("not a numeric dotted version");
    }
    const auto count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto x = i < left->size() ? (*left)[i] : 0UL;
        const auto y = i < right->size() ? (*right)[i] : 0UL;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

} // namespace quillkey::cloud
