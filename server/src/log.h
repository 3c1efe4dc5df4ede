#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace quillkey::cloud {

using Json = nlohmann::ordered_json;

enum class LogLevel { Info, Warning, Error };

// One JSON object per line on standard error: {"ts", "level", "event", ...fields}.
// Callers never pass passwords, codes, tokens, keys or request bodies.
void logEvent(LogLevel level, std::string_view event, const Json& fields = Json::object());

// Request lines can be switched off for load measurements; events are always written.
void setRequestLogging(bool on);
[[nodiscard]] bool requestLogging();

// "alice@example.com" → "a***@example.com": enough to follow a case, not a list of customers.
[[nodiscard]] std::string maskEmail(std::string_view email);

} // namespace quillkey::cloud
