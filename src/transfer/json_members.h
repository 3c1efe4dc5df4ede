#pragma once

#include "core/json.h"

#include <QString>

#include <initializer_list>
#include <optional>

// Lenient member access shared by the JSON import readers.
namespace quillkey::JsonMembers {

// The first of the members, in the order given, whose value is a string that is not empty after
// trimming; taken trimmed. None when there is no such member.
[[nodiscard]] std::optional<QString> firstText(const Json& object, std::initializer_list<const char*> keys);
// The member when it is a JSON integer, or the decimal integer in it when it is a string that holds
// one; otherwise (absent, fraction, out of range, other type) the fallback.
[[nodiscard]] int integerOr(const Json& object, const char* key, int fallback);

} // namespace quillkey::JsonMembers
