/*
 * Reads JSON object members leniently for the import readers. It takes a string from the first of
 * several candidate keys, and an int from a JSON integer or a decimal string. A missing or
 * unusable member falls back instead of throwing.
 */
#include "json_members.h"

#include "strict_text.h"

#include <limits>

namespace quillkey::JsonMembers {

std::optional<QString> firstText(const Json& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) {
            continue;
        }
        // A value of only spaces is passed over like a missing member: with keys issuer, name,
        // {"issuer":"  ","name":"x"} gives "x".
        const QString text = fromStd(it->get_ref<const std::string&>()).trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

int integerOr(const Json& object, const char* key, int fallback)
{
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    // Unsigned and signed integers are range-checked separately, so 3000000000 exceeds int's
    // maximum and gives the fallback instead of a wrapped value.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(value)
                                                                                    : fallback;
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()
            ? static_cast<int>(value)
            : fallback;
    }
    if (it->is_string()) {
        return parseDecimalInteger(fromStd(it->get_ref<const std::string&>())).value_or(fallback);
    }
    return fallback;
}

} // namespace quillkey::JsonMembers
