#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillkey::cloud {

inline constexpr std::size_t kMaxEmailLength = 254;
inline constexpr std::size_t kMinPasswordLength = 8;
inline constexpr std::size_t kMaxPasswordLength = 128;

// Trims ASCII white space at both ends.
[[nodiscard]] std::string trimmed(std::string_view text);
// Shape of an address: one "@", no white space or control characters, a dot in the domain,
// at most 254 bytes with a local part of at most 64.
[[nodiscard]] bool isValidEmail(std::string_view email);
// The key two spellings of one address share: ASCII letters lower-cased.
[[nodiscard]] std::string emailKey(std::string_view email);
// Length in UTF-16 code units of valid UTF-8 text (the app counts passwords that way).
[[nodiscard]] std::size_t utf16Length(std::string_view utf8);
[[nodiscard]] bool isValidPasswordLength(std::string_view password);
[[nodiscard]] bool isSixDigitCode(std::string_view code);

// Numeric dotted versions ("1.2.10"): components compared as numbers, missing ones count as 0.
[[nodiscard]] std::optional<std::vector<unsigned long>> parseVersion(std::string_view text);
// <0, 0, >0 like strcmp; both must be valid.
[[nodiscard]] int compareVersions(std::string_view a, std::string_view b);

} // namespace quillkey::cloud
