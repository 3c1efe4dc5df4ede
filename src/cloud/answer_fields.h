#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace quillkey {

// Strict readers for members of the service's answers. A member that is absent or null gives
// nothing; a member of the wrong type makes the whole answer malformed (FormatError): 42.0 or "42"
// where an integer is expected, "true" where a boolean is.
namespace answer {

// Text form: a string unchanged, a number or boolean as its JSON text. Objects and arrays are malformed.
[[nodiscard]] std::optional<QString> text(const Json& object, const char* key);
[[nodiscard]] std::optional<qint64> integer(const Json& object, const char* key);
[[nodiscard]] std::optional<bool> boolean(const Json& object, const char* key);
// An object member; absent or null gives an empty object.
[[nodiscard]] Json object(const Json& object, const char* key);

// A wait or lifetime in seconds as the screens count it: an integer, clamped to 0…86,400.
[[nodiscard]] std::optional<int> seconds(const Json& object, const char* key);
[[nodiscard]] int clampSeconds(qint64 seconds);

// The message of every malformed answer.
[[nodiscard]] QString malformedMessage();

} // namespace answer

} // namespace quillkey
