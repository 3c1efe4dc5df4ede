#include "json.h"

#include "errors.h"

#include <simdjson.h>

namespace quillkey {

namespace {

// A value read by simdjson as the same Json nlohmann's own parser makes of the text: members in
// their order (a repeated key keeps its first place and its last value), integers from zero up
// unsigned and below zero signed (so "-0" is an unsigned zero, nlohmann's a signed one: the same
// value and text), other numbers as doubles. The parser's depth limit bounds the recursion.
Json toJson(simdjson::dom::element element)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::OBJECT: {
        // Room for every member at once (simdjson knows the count): an account's seven members
        // would otherwise move through four allocations.
        const simdjson::dom::object members(element);
        Json object = Json::object();
        object.get_ref<Json::object_t&>().reserve(members.size());
        for (const simdjson::dom::key_value_pair member : members) {
            object[std::string(member.key)] = toJson(member.value);
        }
        return object;
    }
    case element_type::ARRAY: {
        const simdjson::dom::array items(element);
        Json array = Json::array();
        array.get_ref<Json::array_t&>().reserve(items.size());
        for (const simdjson::dom::element item : items) {
            array.push_back(toJson(item));
        }
        return array;
    }
    case element_type::STRING:
        return std::string(std::string_view(element));
    case element_type::INT64: {
        const int64_t value = int64_t(element);
        return value >= 0 ? Json(static_cast<Json::number_unsigned_t>(value)) : Json(value);
    }
    case element_type::UINT64:
        return Json(static_cast<Json::number_unsigned_t>(uint64_t(element)));
    case element_type::DOUBLE:
        return Json(double(element));
    case element_type::BOOL:
        return Json(bool(element));
    case element_type::NULL_VALUE:
        break;
    }
    return Json(nullptr);
}

} // namespace

// nlohmann's parser recurses per nesting level; refuse deep input before it gets there.
void checkJsonDepth(QByteArrayView utf8)
{
    int level = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : utf8) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++level > kMaxJsonDepth) {
                throw FormatError(QStringLiteral("JSON 嵌套层级过深。"));
            }
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
}

Json parseJson(const QByteArray& utf8)
{
    // simdjson reads the text several times faster (a vault of 1,000 accounts is parsed twice at
    // every start: the document, then the account list inside it), within the same nesting limit.
    // Whatever it refuses goes to the nesting check and nlohmann's parser, whose answer (a value,
    // or the error and its message) stays the one given.
    {
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.allocate(static_cast<size_t>(utf8.size()), kMaxJsonDepth) == simdjson::SUCCESS
            && parser.parse(utf8.constData(), static_cast<size_t>(utf8.size())).get(root) == simdjson::SUCCESS) {
            return toJson(root);
        }
    }
    checkJsonDepth(utf8);
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::exception& e) {
        throw FormatError(QString::fromUtf8(e.what()));
    }
}

Json parseJson(const QString& text)
{
    return parseJson(text.toUtf8());
}

QByteArray dumpJson(const Json& value, int indent)
{
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString dumpJsonText(const Json& value, int indent)
{
    return QString::fromUtf8(dumpJson(value, indent));
}

} // namespace quillkey
