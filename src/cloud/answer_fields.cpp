/*
 * Implements the strict readers for service answers, all built on member(). member() treats a
 * non-object, a missing key and a JSON null alike as absent. Each typed reader accepts only its
 * own JSON types and throws FormatError with the shared malformed message otherwise. seconds()
 * adds clamping on top of integer().
 */
#include "cloud/answer_fields.h"

#include "core/errors.h"

#include <algorithm>

namespace quillkey::answer {

namespace {

const Json* member(const Json& object, const char* key)
{
    // Reading from an array or scalar answer yields absent instead of an error.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

[[noreturn]] void malformed()
{
    throw FormatError(malformedMessage());
}

} // namespace

QString malformedMessage()
{
    return QStringLiteral("服务器返回的数据格式无效");
}

std::optional<QString> text(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return fromStd(value->get<std::string>());
    }
    if (value->is_number() || value->is_boolean()) {
        return fromStd(value->dump());
    }
    // malformed() never returns, so control cannot run off the end of these functions.
    malformed();
}

std::optional<qint64> integer(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // An unsigned value above INT64_MAX, such as 9223372036854775808, cannot be held in a
        // qint64, so it is treated as malformed.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
            malformed();
        }
        return value->get<qint64>();
    }
    malformed();
}

std::optional<bool> boolean(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    malformed();
}

Json object(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (value == nullptr) {
        return Json::object();
    }
    if (value->is_object()) {
        return *value;
    }
    malformed();
}

int clampSeconds(qint64 seconds)
{
    // Out-of-range values are clamped: -5 becomes 0 and 90000 becomes 86400.
    return static_cast<int>(std::clamp<qint64>(seconds, 0, 86'400));
}

std::optional<int> seconds(const Json& object, const char* key)
{
    const auto value = integer(object, key);
    if (!value) {
        return std::nullopt;
    }
    return clampSeconds(*value);
}

} // namespace quillkey::answer
